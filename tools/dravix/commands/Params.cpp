/*
 * Prints the table that ParamText builds from a freshly constructed processor, so the ranges
 * listed are those of the processor's own parameters; the opt-out of the shared tables comes
 * before that processor is constructed.
 */
#include "commands/Params.h"
#include "cli/CommandError.h"
#include "render/ParamText.h"
#include "Processor/VelmoraProcessor.h"
#include "share/SharedTables.h"

#include <iostream>

namespace ParamsCommand
{
const char* const usage = "usage: dravix params\n  lists the parameters, which --set ID=VALUE takes, with their ranges\n";

int run (const juce::StringArray& args)
{
    if (args.size() > 1)
        throw CommandError (CommandError::usage, "params takes nothing more");
    kel::optOutOfSharedTables(); // a listing claims no slot in the shared store
    VelmoraProcessor processor;
    std::cout << ParamText::table (processor);
    return 0;
}
} // namespace ParamsCommand
