// winget.exe as the list tests need it on any system, a program rather than a script so that
// Windows (and Wine) runs it too: prints the file FAKE_WINGET_OUT names to its standard
// output and FAKE_WINGET_ERR to its standard error, byte for byte, and ends with the exit code
// FAKE_WINGET_EXIT gives (decimal or 0x hexadecimal, winget's 32-bit codes included).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void print_file(const char* variable, std::FILE* stream) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  print_file("FAKE_WINGET_OUT", stdout);
  print_file("FAKE_WINGET_ERR", stderr);
  const char* code = std::getenv("FAKE_WINGET_EXIT");
  return code ? static_cast<int>(std::strtoul(code, nullptr, 0)) : 0;
}
