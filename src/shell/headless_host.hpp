#pragma once
// The command table over line-delimited JSON: one request a line on the input, one reply
// a line on the output, events as lines of their own. For tests, end-to-end runs in a
// browser, benchmarks and debugging.

#include <istream>
#include <ostream>

namespace ondra::shell {

// Serves requests until the input ends and every started task has answered; returns the
// process exit code.
int run_headless_host(std::istream& input, std::ostream& output);

}  // namespace ondra::shell
