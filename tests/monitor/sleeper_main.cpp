// A harmless child for the ending tests: holds some memory so that its group ranks among the
// largest, optionally ignores the graceful end, and leaves by itself after two minutes.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  if (argc > 2 && std::string_view(argv[2]) == "ignore-term") std::signal(SIGTERM, SIG_IGN);
  std::vector<char> held(megabytes * 1024 * 1024);
  std::memset(held.data(), 1, held.size());
  for (int i = 0; i < 120; ++i) ::sleep(1);
  return held[0] == 1 ? 0 : 1;
}
