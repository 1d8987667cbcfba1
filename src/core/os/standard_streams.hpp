#pragma once
// The program's standard input and output as bytes, for the headless host's lines.

namespace ondra::core::os {

// On Windows the C runtime opens them in text mode, where a 0x1A byte reads as the end of
// the input and every line feed written becomes a carriage return and a line feed: set to
// binary, each request line reaches the host as it was sent, a stray 0x1A is refused as any
// bad line is, and each answer ends in a line feed alone. Elsewhere streams are bytes already.
void use_binary_standard_streams();

}  // namespace ondra::core::os
