// A program's uninstaller as the tests register it: removes the Uninstall entry named by a
// location id from the emulated registry (the seed file of ONDRA_EMULATED_REGISTRY), as a
// real uninstaller removes its own key, then exits with the code asked for; or one that is
// still busy after a while.
//   fake_uninstaller [--remove <location id>] [--sleep-ms <milliseconds>] [--exit <code>]
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "uninstall/registry.hpp"

int main(int argc, char** argv) {
  int exit_code = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--exit") {
      exit_code = std::atoi(argv[i + 1]);
    } else if (option == "--sleep-ms") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[i + 1])));
    } else if (option == "--remove") {
      const auto location = ondra::uninstall::parse_registry_location(argv[i + 1]);
      if (!location) return 90;
      const auto code = ondra::uninstall::delete_registry_tree(ondra::platform::system_registry(), location->hive,
                                                               location->path, location->view);
      if (code != 0) return 91;
    }
  }
  return exit_code;
}
