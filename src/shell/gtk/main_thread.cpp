#include <functional>

#include "shell/gtk/window_slot.hpp"

namespace ondra::shell::gtk {

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// Inside the event loop the work runs at once. Everything else is queued on the default main
// context, which only the main thread's loop runs: work handed over before the loop has
// started waits for it, so it never runs on the caller's thread beside the main thread's own
// set-up (GLib's invoke would run it there, as nobody owns the context yet).
void on_main_thread(std::function<void()> work) {
  GMainContext* main_context = g_main_context_default();
  if (g_main_context_is_owner(main_context)) return work();
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), drop_posted);
  g_source_attach(source, main_context);
  g_source_unref(source);
}

}  // namespace ondra::shell::gtk
