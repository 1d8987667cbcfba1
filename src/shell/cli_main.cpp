#include <iostream>

#include "shell/headless_host.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  return ondra::shell::run_headless_host(std::cin, std::cout);
}
