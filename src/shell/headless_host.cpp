#include "shell/headless_host.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "shell/command_table.hpp"
#include "shell/usage_app_handle.hpp"

namespace ondra::shell {

using core::Json;

namespace {

// Serialises whole lines from the main thread, task workers and event senders. Once the
// host has returned, the stream may be gone: later lines are dropped, not written.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(&out) {}
  bool write(const Json& line) { return write_text(core::dump_compact(line)); }
  bool write_text(std::string_view text) { return write_parts({text}); }
  // One line from pieces, so a large value is written from where it lies, never copied.
  bool write_parts(std::initializer_list<std::string_view> parts) {
    std::lock_guard lock(mutex_);
    if (out_ == nullptr) return false;
    for (const std::string_view part : parts) out_->write(part.data(), static_cast<std::streamsize>(part.size()));
    *out_ << '\n';
    out_->flush();
    return static_cast<bool>(*out_);
  }
  void close() {
    std::lock_guard lock(mutex_);
    out_ = nullptr;
  }

 private:
  std::ostream* out_;
  std::mutex mutex_;
};

class HeadlessApp final : public AppHandle {
 public:
  explicit HeadlessApp(std::shared_ptr<LineWriter> writer) : writer_(std::move(writer)) {}
  WindowHost& windows() override { return windows_; }
  TrayHost& tray() override { return tray_; }
  bool emit_event(std::string_view name, const Json& payload) override {
    return writer_->write(Json{{"event", name}, {"payload", payload}});
  }
  void exit_app(int code) override {
    std::fflush(nullptr);
    std::_Exit(code);
  }

 private:
  std::shared_ptr<LineWriter> writer_;
  // Both windows are pages in a browser: always open and in the foreground.
  ScreenlessWindows windows_{true};
  ScreenlessTray tray_{true};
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

// The writer and the count are shared with the reply functions, which task workers may
// still hold for a moment after the last reply.
void serve_line(const std::string& line, const std::shared_ptr<LineWriter>& writer_ptr,
                const std::shared_ptr<PendingReplies>& pending_ptr, const AppHandlePtr& app) {
  LineWriter& writer = *writer_ptr;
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
  pending_ptr->add();
  request.reply = [writer_ptr, pending_ptr, id](bool ok, Json value) {
    writer_ptr->write(Json{{"id", id}, {"ok", ok}, {"value", std::move(value)}});
    pending_ptr->done();
  };
  request.reply_text = [writer_ptr, pending_ptr, id](core::JsonText value) {
    const std::string head = "{\"id\":" + core::dump_compact(id) + ",\"ok\":true,\"value\":";
    writer_ptr->write_parts({head, value.view(), "}"});
    pending_ptr->done();
  };
  const std::string name = request.command;
  if (!dispatch_command(std::move(request))) {
    writer.write(Json{{"id", id}, {"ok", false}, {"value", command_not_found_text(name)}});
    pending_ptr->done();
  }
}

enum class LineRead { line, too_long, end };

// The next request line, without its line feed. A line longer than the request cap is read on
// to its end and dropped, never kept, so the host answers it with its refusal and goes on.
LineRead read_request_line(std::streambuf& input, std::string& line) {
  line.clear();
  bool read_any = false;
  bool too_long = false;
  for (;;) {
    const int c = input.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (!read_any) return LineRead::end;
      break;
    }
    read_any = true;
    if (c == '\n') break;
    if (line.size() < kMostRequestBytes)
      line.push_back(static_cast<char>(c));
    else
      too_long = true;
  }
  if (too_long) line.clear();
  return too_long ? LineRead::too_long : LineRead::line;
}

}  // namespace

int run_headless_host(std::istream& input, std::ostream& output) {
  // A read from an input tied to the output would flush the output outside the writer's
  // lock while workers write to it.
  std::ostream* const tied = input.tie(nullptr);
  auto writer = std::make_shared<LineWriter>(output);
  auto pending = std::make_shared<PendingReplies>();
  auto app = std::make_shared<HeadlessApp>(writer);
  set_usage_app_handle(app);  // the usage worker's events are printed like the others
  std::string line;
  for (LineRead read; (read = read_request_line(*input.rdbuf(), line)) != LineRead::end;) {
    if (read == LineRead::too_long) {
      writer->write(Json{{"id", nullptr}, {"ok", false}, {"value", request_too_long_text()}});
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    serve_line(line, writer, pending, app);
  }
  pending->wait();
  // Every request has its answer; a child still running (a probe's tool given up on, an
  // upgrade's installer left behind) would outlive the host otherwise.
  core::end_running_children();
  writer->close();
  input.tie(tied);
  return 0;
}

}  // namespace ondra::shell
