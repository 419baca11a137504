#include "cli/DecoderMessages.h"

#include <cstdio>
#include <iostream>

namespace DecoderMessages
{
void silence()
{
    // std::cerr is tied to the stream it was made with; this makes sure it was made first.
    std::cerr.flush();
    if (FILE* nowhere = std::fopen ("/dev/null", "we"); nowhere != nullptr)
        stderr = nowhere;
}
} // namespace DecoderMessages
