#include "usage/probes/codex_probe.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/os/program_lookup.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/directory_listing.hpp"
#include "usage/probe_toolkit.hpp"
#include "usage/probes/codex_rate_limits.hpp"

namespace ondra::usage {

using core::Json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOfficialSource = "ChatGPT oficial · /backend-api/wham/usage";
constexpr std::string_view kLogSource = "Último registro local do Codex";
constexpr std::string_view kAppServerSource = "Codex app-server";
constexpr std::string_view kAppServerReadSource = "Codex app-server · account/rateLimits/read";
constexpr std::string_view kNoQuotas = "A conta respondeu, mas não expôs cotas de assinatura.";

constexpr std::size_t kMaxLogFilesCounted = 2500;
constexpr int kMaxLogDepth = 3;
// A folder is listed whole before its entries are sorted, newest first, and counted: a file
// system that lists by name (NTFS) or by hash would otherwise hand the walk its oldest logs.
// This bounds what one listing holds in memory; no sessions folder comes near it.
constexpr std::uint64_t kMostListedEntries = 100'000;
constexpr std::size_t kMaxLogFilesRead = 24;
// A session log is read up to this size; the rate-limit lines of a longer one lie beyond.
constexpr std::uint64_t kMaxLogBytes = 64ull * 1024 * 1024;
// A session log's line is kept up to this size; a longer one (a tool's whole output, or a
// damaged log of one endless line) is read on and dropped, never held whole.
constexpr std::uint64_t kMaxLogLineBytes = 1024 * 1024;
// No reply of the app-server comes near this; a longer line ends the reading.
constexpr std::size_t kMaxReplyLineBytes = 16 * 1024 * 1024;
constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;

// ---- official source ----

std::optional<ProviderUsage> read_official(const ProbeContext& context, const std::string& home) {
  auto document = read_json_file((fs::path(home) / "auth.json").string());
  if (!document) return std::nullopt;
  const Json* tokens = &*document;
  if (document->is_object() && document->contains("tokens")) tokens = &(*document)["tokens"];
  if (!tokens->is_object()) return std::nullopt;
  auto token = trimmed_text(first_member(*tokens, {"access_token", "accessToken"}));
  if (!token || has_control_character(*token)) return std::nullopt;  // never sent; the source is skipped
  auto account = trimmed_text(first_member(*tokens, {"account_id", "accountId"}));
  auto client = context.http_client();
  if (!client) return std::nullopt;
  platform::HttpRequest request{
      "GET",
      context.endpoints.codex + "/backend-api/wham/usage",
      {{"Authorization", "Bearer " + *token}, {"User-Agent", "codex"}, {"Accept", "application/json"}},
      ""};
  if (account) request.headers.push_back({"ChatGPT-Account-Id", *account});
  auto answer = (*client)->send(request);
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  auto body = read_json_document(answer->body);
  if (!body) return std::nullopt;
  return parse_codex_rate_limits(*body, kOfficialSource, CodexAnswerTimes::at(context.now_unix_ms()));
}

// ---- session-log source ----

struct LogFile {
  std::string path;
  std::uint64_t last_write_file_time = 0;
};

struct LogWalk {
  LogWalk(platform::DirectoryReader& directories, std::chrono::milliseconds walk_budget)
      : reader(directories), budget(walk_budget) {}
  platform::DirectoryReader& reader;
  std::chrono::milliseconds budget;
  core::Instant started = core::monotonic_now();
  std::size_t files_counted = 0;
  std::vector<LogFile> logs;

  bool out_of_time() const { return core::monotonic_now() - started >= budget; }
  bool exhausted() const { return files_counted >= kMaxLogFilesCounted || out_of_time(); }
  // A listing stops only at the walk's deadline (or the memory bound), never at the number of
  // files the walk may still count: those are chosen after sorting. The sessions folders are
  // listed through a link in their place (Codex's home moved to another disk); below them
  // links are never followed.
  platform::ListingBudget listing_budget(int depth) const {
    auto spent = [this] { return out_of_time(); };
    return depth == 0 ? platform::ListingBudget::of_root(kMostListedEntries, spent)
                      : platform::ListingBudget::of_walk(kMostListedEntries, spent);
  }
};

void collect_session_logs(const std::string& folder, int depth, LogWalk& walk) {
  if (depth > kMaxLogDepth || walk.exhausted()) return;
  std::vector<platform::DirectoryEntry> entries;
  if (!walk.reader.list_directory(folder, entries, walk.listing_budget(depth))) return;
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.metadata.last_write_file_time > b.metadata.last_write_file_time;
  });
  for (const auto& entry : entries) {
    if (walk.exhausted()) return;
    if (entry.metadata.is_name_surrogate()) continue;
    const std::string path = (fs::path(folder) / entry.name).string();
    if (entry.metadata.is_directory()) {
      collect_session_logs(path, depth + 1, walk);
      continue;
    }
    if (++walk.files_counted % 15 == 0) std::this_thread::yield();
    if (fs::path(entry.name).extension() == ".jsonl") walk.logs.push_back({path, entry.metadata.last_write_file_time});
  }
}

enum class LogRead { candidate, nothing, unopenable };

// The log's own time: its last write, read as Unix milliseconds (0 before 1970).
std::int64_t written_at_unix_ms(const LogFile& log) {
  if (log.last_write_file_time < kUnixEpochAsFileTime) return 0;
  return static_cast<std::int64_t>(core::unix_ms_from_file_time(log.last_write_file_time));
}

// The candidate of one log: the reading of its last line that carries a rate-limit value. A
// relative reset counts from the log's own time; a log dated ahead of the clock (written by
// another machine, or before the clock was set back) counts as written now and is sampled now,
// so it never stamps the history ahead of the clock.
LogRead read_log_file(const LogFile& log, std::int64_t now_ms, std::optional<ProviderUsage>& candidate) {
  const std::int64_t written_at = written_at_unix_ms(log);
  const CodexAnswerTimes times{now_ms, std::min(written_at, now_ms)};
  bool found = false;
  const auto read = core::read_lines(log.path, {kMaxLogLineBytes, kMaxLogBytes}, [&](std::string_view line, bool cut) {
    if (cut) return true;                              // no rate-limit line comes near the cap
    if (core::utf8_lossy(line) != line) return false;  // a line that is not UTF-8 ends the file
    if (line.find("\"rate_limits\"") == std::string_view::npos) return true;
    auto document = read_json_document(line);
    const Json* payload = document ? first_member(*document, {"payload"}) : nullptr;
    const Json* limits = payload ? first_member(*payload, {"rate_limits"}) : nullptr;
    if (!limits) return true;
    candidate = parse_codex_rate_limits(*limits, kLogSource, times);
    found = true;
    return true;
  });
  if (!read) return LogRead::unopenable;
  if (!found || !candidate) return LogRead::nothing;
  if (log.last_write_file_time < kUnixEpochAsFileTime)
    candidate->sampled_at_unix_ms.reset();
  else
    candidate->sampled_at_unix_ms = std::min(written_at, now_ms);
  return LogRead::candidate;
}

std::optional<ProviderUsage> read_session_logs(const ProbeContext& context, const std::string& home) {
  LogWalk walk(context.directories ? *context.directories : platform::system_directory_reader(),
               context.bounds.log_walk);
  collect_session_logs((fs::path(home) / "sessions").string(), 0, walk);
  collect_session_logs((fs::path(home) / "archived_sessions").string(), 0, walk);
  std::stable_sort(walk.logs.begin(), walk.logs.end(),
                   [](const LogFile& a, const LogFile& b) { return a.last_write_file_time > b.last_write_file_time; });
  const std::int64_t now = context.now_unix_ms();
  for (std::size_t i = 0; i < walk.logs.size() && i < kMaxLogFilesRead; ++i) {
    std::optional<ProviderUsage> candidate;
    switch (read_log_file(walk.logs[i], now, candidate)) {
      case LogRead::candidate:
        return candidate;
      case LogRead::unopenable:
        return std::nullopt;
      case LogRead::nothing:
        break;
    }
  }
  return std::nullopt;
}

// ---- app-server source ----

bool names_file(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

#ifndef _WIN32
// Where the system's program search would find `name`, in PATH's absolute folders only (an
// empty or relative element names the current folder); stands in for where.exe where it is
// missing (Windows always has where.exe).
std::optional<std::string> find_on_search_path(const ProbeContext& context, const std::string& name) {
  auto path = context.environment("PATH");
  if (!path) return std::nullopt;
  for (const std::string& folder : core::os::tool_search_folders(*path)) {
    const std::string candidate = (fs::path(folder) / name).string();
    if (names_file(candidate)) return candidate;
  }
  return std::nullopt;
}
#endif

std::optional<std::string> codex_executable(const ProbeContext& context) {
  if (auto local = context.environment("LOCALAPPDATA")) {
    const std::string bundled = (fs::path(*local) / "OpenAI" / "Codex" / "bin" / "codex.exe").string();
    if (names_file(bundled)) return bundled;
  }
  if (context.bounds.stopped()) return std::nullopt;
  auto where = run_probe_tool(core::hidden_command("where.exe", {"codex"}), context.bounds);
  if (!where) {
#ifdef _WIN32
    return std::nullopt;
#else
    return find_on_search_path(context, "codex");
#endif
  }
  if (where->timed_out || !where->succeeded()) return std::nullopt;
  const std::string listing = core::utf8_lossy(where->stdout_bytes);
  for (std::string_view line : split_lines(listing)) {
    const std::string candidate(core::trim(line));
    if (names_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// What the line reader hands to the probe: every JSON value the app-server printed, then
// the end of its output.
class ReplyChannel {
 public:
  void send(Json value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    ready_.notify_one();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }
  enum class Take { value, nothing_yet, closed };
  Take take(Json& value, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return !values_.empty() || closed_; });
    if (!values_.empty()) {
      value = std::move(values_.front());
      values_.pop_front();
      return Take::value;
    }
    return closed_ ? Take::closed : Take::nothing_yet;
  }
  // The probe has gone; the reader stops at its next slice.
  void drop_receiver() { receiver_gone_ = true; }
  bool receiver_gone() const { return receiver_gone_; }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Json> values_;
  bool closed_ = false;
  std::atomic<bool> receiver_gone_{false};
};

// One line of the app-server's output; false when it is not UTF-8, which ends the reading.
bool hand_over_line(std::string line, ReplyChannel& channel) {
  if (line.ends_with('\r')) line.pop_back();
  if (core::utf8_lossy(line) != line) return false;
  if (auto value = read_json_document(line)) channel.send(std::move(*value));
  return true;
}

void read_app_server_lines(std::shared_ptr<core::InteractiveChild> child, std::shared_ptr<ReplyChannel> channel) {
  std::string pending;
  bool readable = true;
  while (readable && !channel->receiver_gone()) {
    const auto outcome = child->read(pending, std::chrono::milliseconds(250));
    for (std::size_t newline; readable && (newline = pending.find('\n')) != std::string::npos;) {
      readable = hand_over_line(pending.substr(0, newline), *channel);
      pending.erase(0, newline + 1);
    }
    if (outcome == core::InteractiveChild::ReadOutcome::ended) {
      if (readable && !pending.empty()) hand_over_line(std::move(pending), *channel);
      break;
    }
    if (pending.size() > kMaxReplyLineBytes) break;
  }
  channel->close();
}

struct Reply {
  std::optional<Json> result;
  std::string failure;
};

Reply await_app_server_reply(ReplyChannel& channel, std::int64_t id, std::chrono::milliseconds bound) {
  const auto deadline = core::monotonic_now() + bound;
  for (;;) {
    const auto now = core::monotonic_now();
    if (now >= deadline) return {std::nullopt, "tempo limite ao consultar o app-server"};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    Json value;
    switch (channel.take(value, std::min(left, std::chrono::milliseconds(250)))) {
      case ReplyChannel::Take::closed:
        return {std::nullopt, "o app-server encerrou antes de responder"};
      case ReplyChannel::Take::nothing_yet:
        continue;
      case ReplyChannel::Take::value:
        break;
    }
    if (!value.is_object()) continue;
    auto id_it = value.find("id");
    if (id_it == value.end() || !id_it->is_number_integer() || id_it->get<std::int64_t>() != id) continue;
    if (value.contains("error")) return {std::nullopt, "o app-server recusou a consulta"};
    if (value.contains("result")) return {value["result"], ""};
    return {std::nullopt, "resposta sem resultado"};
  }
}

std::string request_line(int id, const char* method, Json params) {
  Json request = Json::object();
  request["id"] = id;
  request["method"] = method;
  request["params"] = std::move(params);
  return core::dump_compact(request) + "\n";
}

Reply converse(core::InteractiveChild& child, ReplyChannel& channel, const ChildBounds& bounds) {
  Json client_info = Json::object();
  client_info["name"] = "ondra";
  client_info["version"] = "1.0.0";
  Json params = Json::object();
  params["clientInfo"] = std::move(client_info);
  if (!child.write(request_line(1, "initialize", std::move(params)))) return {std::nullopt, "falha ao inicializar"};
  if (auto initialized = await_app_server_reply(channel, 1, bounds.app_server_initialize); !initialized.result)
    return initialized;
  if (!child.write(request_line(2, "account/rateLimits/read", nullptr))) return {std::nullopt, "falha ao solicitar"};
  return await_app_server_reply(channel, 2, bounds.app_server_read);
}

ProviderUsage app_server_failure(std::string_view reason) {
  const ProviderRow& row = *find_provider("codex");
  return blank_provider_usage(row.id, row.provider, row.subtitle, kAppServerSource, reason);
}

ProviderUsage read_app_server(const ProbeContext& context) {
  auto executable = codex_executable(context);
  if (!executable) return app_server_failure("Leitura não confirmada: CLI não encontrada.");
  auto started =
      core::InteractiveChild::start(core::hidden_command(*executable, {"-c", R"(service_tier="flex")", "app-server"}));
  if (!started) return app_server_failure("Leitura não confirmada: não foi possível iniciar o app-server.");
  std::shared_ptr<core::InteractiveChild> child = std::move(*started);
  // A probe given up ends its app-server (and what that started) at once.
  std::shared_ptr<void> ended_on_stop;
  if (context.bounds.stop) ended_on_stop = context.bounds.stop->on_stop([child] { child->terminate(); });
  auto channel = std::make_shared<ReplyChannel>();
  std::thread(read_app_server_lines, child, channel).detach();
  Reply reply = converse(*child, *channel, context.bounds);
  ended_on_stop.reset();  // from here the probe ends and reaps the child itself
  child->terminate();
  child->close_input();
  child->wait_for_exit(context.bounds.app_server_exit);
  channel->drop_receiver();
  if (!reply.result) return app_server_failure("Leitura não confirmada: " + reply.failure + ".");
  if (auto usage =
          parse_codex_rate_limits(*reply.result, kAppServerReadSource, CodexAnswerTimes::at(context.now_unix_ms())))
    return *usage;
  return app_server_failure(kNoQuotas);
}

}  // namespace

std::optional<std::string> codex_home(const ProbeContext& context) {
  if (auto home = context.environment("CODEX_HOME"); home && !home->empty()) return home;
  if (auto profile = context.environment("USERPROFILE")) return (fs::path(*profile) / ".codex").string();
#ifndef _WIN32
  // Here the user's profile folder is HOME, where the Codex tool keeps its folder too.
  if (auto home = context.environment("HOME")) return (fs::path(*home) / ".codex").string();
#endif
  return std::nullopt;
}

ProviderUsage read_codex_usage(const ProbeContext& context) {
  if (auto home = codex_home(context)) {
    if (auto usage = read_official(context, *home)) return std::move(*usage);
    if (auto usage = read_session_logs(context, *home)) return std::move(*usage);
  }
  return read_app_server(context);
}

}  // namespace ondra::usage
