// The desktop program.

#include "core/runtime.hpp"
#include "shell/gtk/desktop_program.hpp"

// The exit code goes to end_process rather than being returned from main.
int main(int argc, char** argv) {
  const int code = ondra::shell::gtk::run_desktop_program(argc, argv);
  ondra::core::end_process(code);
}
