// A program's uninstaller as the tests register it: removes the Uninstall entry named by a
// location id from the emulated registry (the seed file of ONDRA_EMULATED_REGISTRY), as a
// real uninstaller removes its own key, then exits with the code asked for; or one that is
// still busy after a while; or one that leaves a helper of its own running, holding the
// standard handles it inherited, as setup programs do; or one that asks the user on its
// standard output and reads the answer from its standard input, as console uninstallers do
// (--ask: "<file>.asked" is made once it has asked, and <file> holds what it read).
//   fake_uninstaller [--pid-file <path>] [--helper <pid file of the helper>] [--ask <file>]
//                    [--remove <location id>] [--sleep-ms <milliseconds>] [--exit <code>]
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "core/os/child_processes.hpp"
#include "platform/own_executable.hpp"
#include "platform/process_id.hpp"
#include "uninstall/registry.hpp"

int main(int argc, char** argv) {
  int exit_code = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--exit") {
      exit_code = std::atoi(argv[i + 1]);
    } else if (option == "--sleep-ms") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[i + 1])));
    } else if (option == "--pid-file") {
      std::ofstream(argv[i + 1]) << ondra::platform::current_process_id() << '\n';
    } else if (option == "--helper") {
      const auto self = ondra::platform::own_executable_path();
      if (!self) return 92;
      auto helper = ondra::core::os::start_child(
          ondra::core::hidden_command(*self, {"--pid-file", argv[i + 1], "--sleep-ms", "120000"}),
          ondra::core::os::ChildKind::visible);
      if (!helper) return 93;
      (*helper)->detach();
    } else if (option == "--ask") {
      const std::string file = argv[i + 1];
      std::cout << "Deseja mesmo remover o programa? [s/N] " << std::flush;
      std::cerr << "desinstalador: aguardando a resposta" << std::endl;
      std::ofstream(file + ".asked") << "asked\n";
      std::string answer;
      const bool read = static_cast<bool>(std::getline(std::cin, answer));
      std::ofstream(file) << (read ? "lido: " + answer : std::string("fim da entrada")) << '\n';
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
