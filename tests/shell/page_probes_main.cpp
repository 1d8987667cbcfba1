// The desktop program with probes run inside its pages once they load, for the desktop test:
// whether the page's style policy is in force and how the bridge answers a malformed message;
// with ONDRA_SHELL_PROBE_DOWNLOAD set to a file name, the main page also offers a small file
// of that name for download.
// The results are trace lines ("style-policy main enforced", ...) beside the program's own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "shell/gtk/desktop_program.hpp"
#include "shell/gtk/window_slot.hpp"

namespace {

using namespace ondra::shell::gtk;

void trace_result(std::string* what, JSCValue* value, GError* error) {
  std::string line = *what;
  if (error) {
    line += " failed: " + std::string(error->message);
    g_error_free(error);
  } else if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    line += " " + std::string(text);
    g_free(text);
  } else {
    line += " done";
  }
  if (value) g_object_unref(value);
  trace(line);
  delete what;
}

void on_async_finished(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  trace_result(static_cast<std::string*>(data), value, error);
}

void run_async(WindowSlot& slot, const std::string& body, const std::string& what) {
  webkit_web_view_call_async_javascript_function(slot.view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, &on_async_finished,
                                                 new std::string(what + " " + slot.config.label));
}

// The page's own way of offering a file: a blob behind a link with a download name, the
// blob's address let go right after the click.
void offer_download(WindowSlot& slot) {
  const char* name = std::getenv("ONDRA_SHELL_PROBE_DOWNLOAD");
  if (!name || !*name || slot.config.label != "main") return;
  const std::string quoted_name = ondra::core::Json(std::string(name)).dump();
  run_in_page(slot,
              "(() => { const url = URL.createObjectURL(new Blob(['{\"probe\": true}\\n'], {type: "
              "'application/json'})); const a = document.createElement('a'); a.href = url; a.download = " +
                  quoted_name +
                  "; document.body.append(a); a.click(); a.remove(); setTimeout(() => URL.revokeObjectURL(url), 0);"
                  " return 'clicked'; })()",
              "download-probe");
}

void probe_page(WindowSlot& slot) {
  run_in_page(slot, "(document.querySelector('style[nonce]') || {}).nonce || ''", "style-nonce");
  // A style element without the nonce must be refused when the page's policy is in force.
  run_in_page(slot,
              "(() => { const s = document.createElement('style'); s.textContent = 'html{--ondra-probe:1}';"
              " document.head.appendChild(s); const v = getComputedStyle(document.documentElement)"
              ".getPropertyValue('--ondra-probe'); s.remove(); return v ? 'not-enforced' : 'enforced'; })()",
              "style-policy");
  // A malformed bridge message is answered with a refusal; the program goes on. Answers come
  // as JSON text, so an object's keys, read back in the page, keep the back end's order.
  run_async(slot,
            "const post = (m) => window.webkit.messageHandlers.ondra.postMessage(m);"
            " const shape = (r) => typeof r === 'string' ? 'text ' + r : 'object ' + JSON.stringify(r);"
            " const info = await post({kind: 'command', cmd: 'get_debug_audit_info', args: {}});"
            " return shape(await post({kind: 5})) + ' keys ' +"
            " (typeof info === 'string' ? Object.keys(JSON.parse(info).value).join(',') : 'none');",
            "bridge-probe");
  offer_download(slot);
}

}  // namespace

int main(int argc, char** argv) {
  const int code = run_desktop_program(argc, argv, [](GtkShell& shell) { shell.on_page_loaded(probe_page); });
  ondra::core::end_process(code);
}
