/*
 * Runs the headless host over binary standard streams, then ends the process with the host's code.
 */
#include <iostream>

#include "core/os/standard_streams.hpp"
#include "core/runtime.hpp"
#include "shell/headless_host.hpp"

int main() {
  ondra::core::os::use_binary_standard_streams();
  std::ios::sync_with_stdio(false);
  const int code = ondra::shell::run_headless_host(std::cin, std::cout);
  std::cout.flush();
  ondra::core::end_process(code);
}
