#include "shell/headless_host.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "shell/command_table.hpp"

namespace ondra::shell {

using core::Json;

namespace {

// Serialises whole lines from the main thread, task workers and event senders.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const Json& line) {
    const std::string text = core::dump_compact(line);
    std::lock_guard lock(mutex_);
    out_ << text << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

class HeadlessApp final : public AppHandle {
 public:
  explicit HeadlessApp(LineWriter& writer) : writer_(writer) {}
  WindowHost& windows() override { return windows_; }
  bool emit_event(std::string_view name, const Json& payload) override {
    writer_.write(Json{{"event", name}, {"payload", payload}});
    return true;
  }
  void exit_app(int code) override {
    std::fflush(nullptr);
    std::_Exit(code);
  }

 private:
  LineWriter& writer_;
  // Both windows are pages in a browser: always open and in the foreground.
  ScreenlessWindows windows_{true};
};

// Counts replies still owed, so the host does not end before its tasks have answered.
class PendingReplies {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) all_done_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_done_;
  long count_ = 0;
};

void serve_line(const std::string& line, LineWriter& writer, PendingReplies& pending, const AppHandlePtr& app) {
  auto parsed = core::parse_json(line);
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    writer.write(
        Json{{"id", nullptr}, {"ok", false}, {"value", "invalid request line: expected {\"id\", \"cmd\", \"args\"}"}});
    return;
  }
  const Json& request_json = *parsed;
  Json id = request_json.value("id", Json(nullptr));
  // The calling window is one of the program's two; anything else would reach the window
  // commands as a label no window has.
  const Json window = request_json.value("window", Json(std::string(kMainWindow)));
  const std::string* label = window.is_string() ? &window.get_ref<const std::string&>() : nullptr;
  if (!label || (*label != kMainWindow && *label != kFlyoutWindow)) {
    writer.write(
        Json{{"id", id}, {"ok", false}, {"value", "invalid request line: \"window\" is \"main\" or \"tray-flyout\""}});
    return;
  }
  Request request;
  request.command = request_json["cmd"].get<std::string>();
  request.args = request_json.value("args", Json(nullptr));
  request.window = *label;
  request.app = app;
  pending.add();
  request.reply = [&writer, &pending, id](bool ok, Json value) {
    writer.write(Json{{"id", id}, {"ok", ok}, {"value", std::move(value)}});
    pending.done();
  };
  const std::string name = request.command;
  if (!dispatch_command(std::move(request))) {
    writer.write(Json{{"id", id}, {"ok", false}, {"value", command_not_found_text(name)}});
    pending.done();
  }
}

}  // namespace

int run_headless_host(std::istream& input, std::ostream& output) {
  // Shared by tasks that may still be running when this function returns.
  static LineWriter* writer = new LineWriter(output);
  static PendingReplies* pending = new PendingReplies();
  auto app = std::make_shared<HeadlessApp>(*writer);
  std::string line;
  while (std::getline(input, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    serve_line(line, *writer, *pending, app);
  }
  pending->wait();
  return 0;
}

}  // namespace ondra::shell
