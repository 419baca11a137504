#pragma once

// The decoders behind libsndfile (mpg123 among them) print their complaints about a damaged
// file on C's stderr stream; dravix says what went wrong itself, in one line. glibc lets that
// stream be pointed elsewhere while the descriptor stays: dravix's own messages (std::cerr keeps
// the stream it began with), and crash and sanitizer reports, which write to the descriptor,
// still reach the terminal.
namespace DecoderMessages
{
// From now on, for the rest of the process.
void silence();
} // namespace DecoderMessages
