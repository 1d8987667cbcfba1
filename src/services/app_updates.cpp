#include "services/app_updates.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "core/files.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"

namespace ondra::services {

using namespace std::chrono_literals;

namespace {

constexpr auto kWingetPoll = 120ms;
constexpr auto kCacheLifetime = 1800s;
constexpr std::size_t kHeaderColumns = 5;
constexpr std::size_t kMaxIdChars = 200;
constexpr std::size_t kEventLineLimit = 300;
constexpr std::size_t kAnswerLimit = 4000;
constexpr std::size_t kKeptBytesPerStream = 4000;
constexpr std::string_view kMarker = "\n(saída truncada)";
const std::string kNoExitCode = "o processo terminou sem código de saída";

// Calls `visit` with each line of `text`, split at "\n", a "\r" before it removed.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    auto line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    start = end + 1;
  }
}

std::string field(const std::u32string& line, std::size_t from, std::size_t to) {
  from = std::min(from, line.size());
  to = std::min(to, line.size());
  return std::string(core::trim(core::utf32_to_utf8(std::u32string_view(line).substr(from, to - from))));
}

bool is_package_row(const PendingUpdate& row) {
  const auto id = core::utf8_to_utf32(row.id);
  const bool id_ok = id.find(U'.') != std::u32string::npos && std::none_of(id.begin(), id.end(), core::is_white_space);
  return id_ok && !row.name.empty() && !row.available_version.empty() &&
         (row.source == "winget" || row.source == "msstore" || row.source == "source");
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The last line that starts with digits and names upgrades decides; its number must fit.
bool has_count_line(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto line = core::trim(*it);
    if (line.empty() || !is_ascii_digit(line.front())) continue;
    if (line.find("atualiza") == std::string_view::npos && line.find("upgrade") == std::string_view::npos &&
        line.find("actualiza") == std::string_view::npos)
      continue;
    const auto digits = std::find_if_not(line.begin(), line.end(), is_ascii_digit) - line.begin();
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + digits, count);
    return error == std::errc() && end == line.data() + digits;
  }
  return false;
}

std::string first_non_blank_line(std::string_view text) {
  std::string found;
  for_each_line(text, [&](std::string_view line) {
    if (found.empty()) found = core::trim(line);
  });
  return found;
}

std::string last_non_blank_line(std::string_view text) {
  std::string found;
  for_each_line(text, [&](std::string_view line) {
    if (!core::trim(line).empty()) found = core::trim(line);
  });
  return found;
}

PendingUpdatesReport unavailable_updates(std::string reason, std::uint64_t now_unix_ms) {
  PendingUpdatesReport report;
  report.unavailable_reason = std::move(reason);
  report.collected_at_unix_ms = now_unix_ms;
  return report;
}

struct UpdatesCache {
  std::mutex mutex;
  std::optional<PendingUpdatesReport> report;
  core::Instant stored_at;
};

UpdatesCache& cache() {
  static UpdatesCache slot;
  return slot;
}

std::optional<std::filesystem::path> existing_file(const char* variable, std::initializer_list<const char*> parts) {
  const auto base = platform::environment_variable(variable);
  if (!base) return std::nullopt;
  std::filesystem::path path = core::path_from_utf8(*base);
  for (const char* part : parts) path /= part;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return std::nullopt;
  return path;
}

void emit_upgrade_progress(const UpgradeProgressSink& sink, const std::string& id, std::string_view phase,
                           std::string_view line) {
  if (sink) sink(UpgradeProgress{id, std::string(phase), truncate_with_marker(line, kEventLineLimit)});
}

// One output stream of a running upgrade, cut into lines as its bytes arrive: each non-empty
// line goes to the page, and the first ~4000 bytes of them are kept for the answer. A line in
// another code page is decoded with replacement characters, so it never stops the reading.
class UpgradeOutputLines {
 public:
  UpgradeOutputLines(const std::string& id, const UpgradeProgressSink& sink) : id_(id), sink_(sink) {}

  void add(std::string_view bytes) {
    for (std::size_t newline; (newline = bytes.find('\n')) != std::string_view::npos;) {
      pending_.append(bytes.substr(0, newline));
      take_line();
      bytes.remove_prefix(newline + 1);
    }
    pending_.append(bytes);
  }

  // The last line, when the stream did not end with a line feed.
  void finish() {
    if (!pending_.empty()) take_line();
  }

  const std::string& kept() const { return kept_; }

 private:
  void take_line() {
    if (pending_.ends_with('\r')) pending_.pop_back();
    const std::string decoded = core::utf8_lossy(pending_);
    pending_.clear();
    const auto line = core::trim(decoded);
    if (line.empty()) return;
    if (kept_.size() < kKeptBytesPerStream) kept_.append(line).append("\n");
    emit_upgrade_progress(sink_, id_, "log", line);
  }

  const std::string& id_;
  const UpgradeProgressSink& sink_;
  std::string pending_;
  std::string kept_;
};

}  // namespace

core::Json to_json(const PendingUpdate& u) {
  core::Json j = core::Json::object();
  j["id"] = u.id;
  j["name"] = u.name;
  j["currentVersion"] = u.current_version;
  j["availableVersion"] = u.available_version;
  j["source"] = u.source;
  return j;
}

core::Json to_json(const PendingUpdatesReport& report) {
  core::Json updates = core::Json::array();
  for (const auto& update : report.updates) updates.push_back(to_json(update));
  core::Json j = core::Json::object();
  j["updates"] = std::move(updates);
  j["totalCount"] = report.total_count;
  j["unavailableReason"] = core::json_optional(report.unavailable_reason);
  j["collectedAtUnixMs"] = report.collected_at_unix_ms;
  return j;
}

core::Json to_json(const UpgradeProgress& progress) {
  core::Json j = core::Json::object();
  j["id"] = progress.id;
  j["phase"] = progress.phase;
  j["line"] = progress.line;
  return j;
}

std::optional<std::filesystem::path> locate_winget() {
  if (auto local = existing_file("LOCALAPPDATA", {"Microsoft", "WindowsApps", "winget.exe"})) return local;
  return existing_file("ProgramFiles", {"WindowsApps", "winget.exe"});
}

std::vector<std::size_t> winget_column_starts(std::u32string_view line) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] != U' ' && (i == 0 || line[i - 1] == U' ')) starts.push_back(i);
  return starts;
}

std::vector<PendingUpdate> parse_winget_upgrade_table(std::string_view text) {
  std::vector<PendingUpdate> rows;
  std::optional<std::vector<std::size_t>> header;
  for_each_line(text, [&](std::string_view raw) {
    const std::u32string line = core::utf8_to_utf32(raw);
    if (!header) {
      if (auto starts = winget_column_starts(line); starts.size() == kHeaderColumns) header = std::move(starts);
      return;
    }
    const auto trimmed = core::trim(raw);
    if (trimmed.empty() || trimmed.starts_with('-')) return;
    const auto& s = *header;
    PendingUpdate row{field(line, s[1], s[2]), field(line, s[0], s[1]), field(line, s[2], s[3]),
                      field(line, s[3], s[4]), field(line, s[4], line.size())};
    if (is_package_row(row)) rows.push_back(std::move(row));
  });
  return rows;
}

PendingUpdatesReport read_winget_upgrades(const core::ChildOutput& run, std::uint64_t now_unix_ms) {
  if (run.timed_out)
    return unavailable_updates("O winget excedeu o tempo limite ao consultar as atualizações", now_unix_ms);
  const std::string out = core::utf8_lossy(run.stdout_bytes);
  const std::string err = core::utf8_lossy(run.stderr_bytes);
  const std::string text = out + "\n" + err;
  auto rows = parse_winget_upgrade_table(text);
  // A run that failed answers with rows or not at all: its error text may well hold a word
  // such as "atualização" without being a list.
  const bool failed = run.exit_code != 0;
  const bool readable =
      !rows.empty() || (!failed && (text.find("atualiza") != std::string::npos || has_count_line(text)));
  if (!readable) {
    std::string reason = "O winget não retornou uma lista legível";
    std::string detail = first_non_blank_line(core::trim(err));
    if (detail.empty() && failed) detail = last_non_blank_line(out);
    if (!detail.empty()) reason += ": " + detail;
    return unavailable_updates(std::move(reason), now_unix_ms);
  }
  PendingUpdatesReport report;
  report.total_count = static_cast<std::uint32_t>(rows.size());
  report.updates = std::move(rows);
  report.collected_at_unix_ms = now_unix_ms;
  return report;
}

PendingUpdatesReport list_winget_upgrades(std::chrono::milliseconds deadline) {
  const auto winget = locate_winget();
  if (!winget) return unavailable_updates(std::string(kWingetNotFound), core::now_unix_ms());
  auto run = core::run_hidden_with_deadline(
      core::hidden_command(winget->string(),
                           {"list", "--upgrade-available", "--accept-source-agreements", "--disable-interactivity"}),
      deadline, kWingetPoll);
  if (!run) return unavailable_updates("Não foi possível executar o winget: " + run.error(), core::now_unix_ms());
  return read_winget_upgrades(*run, core::now_unix_ms());
}

std::optional<PendingUpdatesReport> pending_updates_cache_get(core::Instant now) {
  auto& slot = cache();
  std::lock_guard lock(slot.mutex);
  if (!slot.report) return std::nullopt;
  // A clock that stands before the store cannot measure the age: the report counts as fresh.
  if (now >= slot.stored_at && now - slot.stored_at >= kCacheLifetime) return std::nullopt;
  return slot.report;
}

void pending_updates_cache_put(const PendingUpdatesReport& report, core::Instant stored_at) {
  auto& slot = cache();
  std::lock_guard lock(slot.mutex);
  slot.report = report;
  slot.stored_at = stored_at;
}

void pending_updates_cache_clear() {
  auto& slot = cache();
  std::lock_guard lock(slot.mutex);
  slot.report.reset();
}

PendingUpdatesReport list_pending_updates(bool force_refresh) {
  if (!force_refresh) {
    if (auto cached = pending_updates_cache_get(core::monotonic_now())) return std::move(*cached);
  }
  auto listed = core::run_blocking([] { return list_winget_upgrades(); });
  PendingUpdatesReport report =
      listed ? std::move(*listed)
             : unavailable_updates("A verificação de atualizações foi interrompida", core::now_unix_ms());
  pending_updates_cache_put(report, core::monotonic_now());
  return report;
}

std::string truncate_with_marker(std::string_view text, std::size_t limit) {
  const std::string kept = core::first_chars(text, limit);
  if (kept.size() == text.size()) return std::string(text);
  return kept + std::string(kMarker);
}

core::Result<std::string> validate_package_id(std::string_view id) {
  const std::string trimmed(core::trim(id));
  if (trimmed.empty()) return core::fail("O identificador do pacote está vazio");
  if (core::utf8_to_utf32(trimmed).size() > kMaxIdChars)
    return core::fail("O identificador do pacote excede " + std::to_string(kMaxIdChars) + " caracteres");
  if (trimmed.find_first_of("\"'") != std::string::npos)
    return core::fail("O identificador do pacote contém aspas, que não são permitidas");
  return trimmed;
}

core::Result<std::string> run_winget_upgrade(std::vector<std::string> args, const std::string& event_id,
                                             const UpgradeProgressSink& sink, std::chrono::milliseconds deadline) {
  const auto winget = locate_winget();
  if (!winget) return core::fail(std::string(kWingetNotFound));
  for (const char* flag : {"--accept-source-agreements", "--accept-package-agreements", "--disable-interactivity"})
    args.emplace_back(flag);

  UpgradeOutputLines out(event_id, sink), err(event_id, sink);
  core::OutputObserver observer;
  observer.started = [&] { emit_upgrade_progress(sink, event_id, "started", "Instalação iniciada pelo winget"); };
  observer.output = [&](core::OutputStream stream, std::string_view bytes) {
    (stream == core::OutputStream::standard_output ? out : err).add(bytes);
  };
  auto run = core::run_hidden_streaming(core::hidden_command(winget->string(), std::move(args)), deadline, kWingetPoll,
                                        observer);
  if (!run) return core::fail("Não foi possível executar o winget: " + run.error());
  out.finish();
  err.finish();

  if (run->timed_out) {
    emit_upgrade_progress(sink, event_id, "timeout", "Tempo limite de 15 minutos excedido");
    return core::fail("A atualização excedeu o tempo limite de 15 minutos e foi cancelada");
  }
  if (!run->exit_code) return core::fail("Falha ao ler a saída do winget: " + kNoExitCode);
  const std::string collected = out.kept() + err.kept();
  if (*run->exit_code == 0) {
    emit_upgrade_progress(sink, event_id, "finished", "Concluído");
    return truncate_with_marker(collected, kAnswerLimit);
  }
  const std::string trimmed(core::trim(collected));
  if (!trimmed.empty()) {
    emit_upgrade_progress(sink, event_id, "failed", last_non_blank_line(trimmed));
    return core::fail(trimmed);
  }
  const std::string code = std::to_string(*run->exit_code);
  emit_upgrade_progress(sink, event_id, "failed", "O winget falhou (código " + code + ")");
  return core::fail("O winget falhou ao atualizar o pacote (código " + code + ")");
}

core::Result<std::string> upgrade_winget_package(std::string_view id, const UpgradeProgressSink& sink) {
  auto valid = validate_package_id(id);
  if (!valid) return core::fail(valid.error());
  const std::string package = std::move(*valid);
  auto answer = core::run_blocking([&] {
    return run_winget_upgrade({"upgrade", "--id", package, "--exact"}, package, sink);
  });
  if (!answer) return core::fail("A atualização foi interrompida");
  return std::move(*answer);
}

core::Result<std::string> upgrade_all_winget_packages(const UpgradeProgressSink& sink) {
  auto answer = core::run_blocking([&] { return run_winget_upgrade({"upgrade", "--all"}, "*", sink); });
  if (!answer) return core::fail("A atualização foi interrompida");
  return std::move(*answer);
}

}  // namespace ondra::services
