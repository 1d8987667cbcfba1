#pragma once
// The desktop program from its arguments to its exit code: one instance per user session, the
// configuration built on a thread of its own, both windows created hidden, the set-up hook,
// then the event loop.

#include <functional>

#include "shell/gtk/gtk_shell.hpp"

namespace ondra::shell::gtk {

// Called with the shell once its windows exist, before the event loop (tests attach their
// page probes here).
using PrepareShell = std::function<void(GtkShell&)>;

// Answers the exit code; a later start that hands over to the running instance answers 0.
int run_desktop_program(int argc, char** argv, const PrepareShell& prepare = {});

}  // namespace ondra::shell::gtk
