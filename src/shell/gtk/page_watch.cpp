// A window never depends on its page to be seen or closed: each page's start is watched and a
// page that does not start is started again; a page past its reload limit gives way to a
// message of the window's own; a question to a page that does not take it in time is answered
// without it; and the user is asked natively what a stopped page cannot ask.

#include <chrono>
#include <memory>
#include <string>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_slot.hpp"
#include "shell/launch_arguments.hpp"
#include "shell/window_rules.hpp"

namespace ondra::shell::gtk {

namespace {

constexpr const char* kPageChild = "page";
constexpr const char* kStoppedChild = "stopped";
constexpr const char* kRestartedText = "O Ondra foi reiniciado porque a sua página não pôde iniciar.";

void stop_watch(WindowSlot& slot) {
  if (slot.start_watch) g_source_remove(slot.start_watch);
  slot.start_watch = 0;
}

std::string page_address(const WindowConfig& config) { return std::string(kPageOrigin) + "/" + config.page; }

gboolean reload_after_watch(gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  load_own_page(slot);
  return G_SOURCE_REMOVE;
}

// The page made no step of its start in time: its web process is ended (both pages share it;
// the other page hears of it as of any end and comes back on its own) and the page loaded
// again, or, past the reload limit, the window shows its message. A process that never gave
// WebKit its id (stuck at launch) is let go rather than ended: WebKit cannot name it.
gboolean on_start_overdue(gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  slot.start_watch = 0;
  slot.page_listening = false;
  trace_window(slot, "page did not start");
  const bool again = on_page_process_ended(*slot.shell, slot.config.label, std::chrono::steady_clock::now());
  slot.ended_by_watch = true;
  webkit_web_view_terminate_web_process(slot.view);
  slot.ended_by_watch = false;  // WebKit tells of the end at once, or not at all
  if (!again) {
    show_page_stopped(slot);
    return G_SOURCE_REMOVE;
  }
  g_idle_add(reload_after_watch, &slot);
  return G_SOURCE_REMOVE;
}

void watch_next_step(WindowSlot& slot) {
  stop_watch(slot);
  const auto seconds = static_cast<guint>(kPageStartStepBound.count());
  slot.start_watch = g_timeout_add_seconds(seconds, on_start_overdue, &slot);
}

void on_load_again_clicked(GtkButton*, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  trace_window(slot, "page loading again at the user's word");
  load_own_page(slot);
}

GtkWidget* stopped_message(WindowSlot& slot) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* text = gtk_label_new(std::string(kPageStoppedText).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  GtkWidget* button = gtk_button_new_with_label(std::string(kLoadPageAgainLabel).c_str());
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  g_signal_connect(button, "clicked", G_CALLBACK(on_load_again_clicked), &slot);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_widget_show_all(box);
  return box;
}

void on_notice_response(GtkInfoBar* bar, gint, gpointer) { gtk_widget_hide(GTK_WIDGET(bar)); }

GtkWidget* restart_notice() {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  GtkWidget* text = gtk_label_new(kRestartedText);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_widget_show(text);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  g_signal_connect(bar, "response", G_CALLBACK(on_notice_response), nullptr);
  return bar;
}

// One question to a page: settled once, by the page's answer or by the bound.
struct PageQuestion {
  std::function<void()> unanswered;
  guint bound = 0;
  bool settled = false;
};
using QuestionPtr = std::shared_ptr<PageQuestion>;

void settle(const QuestionPtr& question, bool answered) {
  if (question->settled) return;
  question->settled = true;
  if (question->bound) g_source_remove(question->bound);
  question->bound = 0;
  if (answered) return;
  if (tracing()) trace("page did not take the question");
  question->unanswered();
}

gboolean on_question_overdue(gpointer data) {
  const QuestionPtr& question = *static_cast<QuestionPtr*>(data);
  question->bound = 0;
  settle(question, false);
  return G_SOURCE_REMOVE;
}

void on_question_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<QuestionPtr> question(static_cast<QuestionPtr*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  bool taken = false;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    taken = std::string_view(text) == "taken";
    g_free(text);
  }
  if (error) g_error_free(error);
  if (value) g_object_unref(value);
  // Any answer but "taken" (no page to ask, or a failed evaluation) is a no: the close goes
  // on at once rather than at the bound.
  settle(*question, taken);
}

struct QuitQuestion {
  std::function<void()> quit;
};

void on_quit_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<QuitQuestion> question(static_cast<QuitQuestion*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (tracing()) trace(response == GTK_RESPONSE_ACCEPT ? "quit confirmed" : "quit cancelled");
  if (response == GTK_RESPONSE_ACCEPT) question->quit();
}

}  // namespace

void build_window_content(WindowSlot& slot) {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  slot.content = GTK_STACK(gtk_stack_new());
  gtk_stack_add_named(slot.content, GTK_WIDGET(slot.view), kPageChild);
  gtk_stack_add_named(slot.content, stopped_message(slot), kStoppedChild);
  gtk_widget_show(GTK_WIDGET(slot.view));
  gtk_stack_set_visible_child_name(slot.content, kPageChild);
  if (slot.config.label == kMainWindow && restarted()) {
    slot.notice = restart_notice();
    gtk_box_pack_start(GTK_BOX(column), slot.notice, FALSE, FALSE, 0);
    gtk_widget_show(slot.notice);
    trace_window(slot, "says the program restarted");
  }
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(slot.content), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(slot.content));
  gtk_widget_show(column);
  gtk_container_add(GTK_CONTAINER(slot.window), column);
}

void load_own_page(WindowSlot& slot) {
  slot.page_stopped = false;
  gtk_stack_set_visible_child_name(slot.content, kPageChild);
  watch_next_step(slot);
  webkit_web_view_load_uri(slot.view, page_address(slot.config).c_str());
}

void page_start_step(WindowSlot& slot, bool done) {
  if (!slot.start_watch) return;  // not starting (a page that has started loads nothing new)
  if (done) {
    stop_watch(slot);
    trace_window(slot, "page started");
    return;
  }
  watch_next_step(slot);
}

void show_page_stopped(WindowSlot& slot) {
  stop_watch(slot);
  slot.page_stopped = true;
  slot.page_listening = false;
  gtk_stack_set_visible_child_name(slot.content, kStoppedChild);
  trace_window(slot, "page stopped");
  if (slot.show_when_loaded) {
    slot.show_when_loaded = false;
    gtk_widget_show(GTK_WIDGET(slot.window));
    gtk_window_present(slot.window);
  }
  on_page_stopped(*slot.shell, slot.config.label, launch_arguments());
}

void GtkShell::page_ready(std::string_view label) {
  if (WindowSlot* found = slot(label)) page_start_step(*found, true);
}

void GtkShell::ask_page(std::string_view label, std::string_view name, const core::Json& payload,
                        std::chrono::milliseconds bound, std::function<void()> unanswered) {
  WindowSlot* target = slot(label);
  for (const auto& other : slots())
    if (other.get() != target && window_reads_event(other->config.label, name))
      run_in_page(*other, "window.__ondraEventText && " + event_call(name, payload), "event " + std::string(name));
  if (!target || !target->page_listening || !shows_own_page(target->view)) {
    if (tracing()) trace("page did not take the question");
    unanswered();
    return;
  }
  auto question = std::make_shared<PageQuestion>();
  question->unanswered = std::move(unanswered);
  question->bound =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()), on_question_overdue,
                         new QuestionPtr(question), [](gpointer data) { delete static_cast<QuestionPtr*>(data); });
  const std::string script = "window.__ondraEventText ? (" + event_call(name, payload) + ", 'taken') : 'absent'";
  webkit_web_view_evaluate_javascript(target->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, &on_question_delivered, new QuestionPtr(question));
}

void GtkShell::confirm_quit(std::string_view title, std::string_view text, std::function<void()> quit) {
  WindowSlot* main = slot(kMainWindow);
  GtkWindow* parent = main && gtk_widget_get_visible(GTK_WIDGET(main->window)) ? main->window : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", std::string(title).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", std::string(text).c_str());
  // The page's own words for the two ways out, not the desktop's language.
  gtk_dialog_add_button(GTK_DIALOG(dialog), "FECHAR MESMO", GTK_RESPONSE_ACCEPT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "CANCELAR", GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(dialog), "Ondra — Finalizar");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  g_signal_connect(dialog, "response", G_CALLBACK(on_quit_response), new QuitQuestion{std::move(quit)});
  if (tracing()) trace("quit asked natively");
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace ondra::shell::gtk
