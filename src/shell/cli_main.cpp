#include <iostream>

#include "core/runtime.hpp"
#include "shell/headless_host.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  const int code = ondra::shell::run_headless_host(std::cin, std::cout);
  std::cout.flush();
  ondra::core::end_process(code);
}
