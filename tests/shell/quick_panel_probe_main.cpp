// The desktop program with one probe in its quick panel's page, for the quick panel's desktop
// test: once the page has loaded, the script in the file named by ONDRA_QUICK_PANEL_PROBE
// runs there as the body of an async function (given `theme`, the value of
// ONDRA_QUICK_PANEL_THEME), and what it answers is traced as "quick-panel-probe <answer>".

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "shell/gtk/desktop_program.hpp"
#include "shell/gtk/window_slot.hpp"

namespace {

using namespace ondra::shell::gtk;

void on_finished(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string line = "quick-panel-probe ";
  if (error) {
    line += "failed: " + std::string(error->message);
    g_error_free(error);
  } else if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    line += text;
    g_free(text);
  } else {
    line += "no answer";
  }
  if (value) g_object_unref(value);
  trace(line);
}

void probe_quick_panel(WindowSlot& slot) {
  const char* path = std::getenv("ONDRA_QUICK_PANEL_PROBE");
  if (!path || !*path || slot.config.label != "tray-flyout") return;
  std::ifstream file(path);
  std::stringstream body;
  body << file.rdbuf();
  const char* theme = std::getenv("ONDRA_QUICK_PANEL_THEME");
  const std::string script =
      "const theme = " + ondra::core::Json(std::string(theme && *theme ? theme : "light")).dump() + ";\n" + body.str();
  webkit_web_view_call_async_javascript_function(slot.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, &on_finished, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const int code = run_desktop_program(argc, argv, [](GtkShell& shell) { shell.on_page_loaded(probe_quick_panel); });
  ondra::core::end_process(code);
}
