#include "services/app_updates.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>

#include "core/code_pages.hpp"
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

// Calls `visit` with each line of `text` (split at "\n") as a console shows it: the text after
// its last carriage return, since winget redraws its spinner, and then the header after it, by
// returning to the line's start.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const auto last_return = line.rfind('\r'); last_return != std::string_view::npos)
      line.remove_prefix(last_return + 1);
    visit(line);
    start = end + 1;
  }
}

// A line of winget's table with the cell at which each of its characters starts.
struct CellLine {
  std::u32string chars;
  std::vector<std::size_t> cells;

  explicit CellLine(std::string_view utf8) : chars(core::utf8_to_utf32(utf8)) {
    cells.reserve(chars.size());
    std::size_t cell = 0;
    for (const char32_t c : chars) {
      cells.push_back(cell);
      cell += display_cells(c);
    }
  }

  // The characters that start within the cells [from, to), trimmed.
  std::string field(std::size_t from, std::size_t to) const {
    const auto begin = std::lower_bound(cells.begin(), cells.end(), from) - cells.begin();
    const auto end = std::lower_bound(cells.begin(), cells.end(), std::max(from, to)) - cells.begin();
    return std::string(core::trim(core::utf32_to_utf8(std::u32string_view(chars).substr(begin, end - begin))));
  }
};

bool is_dashed_rule(std::string_view line) {
  const auto trimmed = core::trim(line);
  return trimmed.size() >= 3 && trimmed.find_first_not_of('-') == std::string_view::npos;
}

bool is_package_row(const PendingUpdate& row) {
  const auto id = core::utf8_to_utf32(row.id);
  // Microsoft Store ids (9NBLGGH4NNS1) carry no dot; winget's own always do.
  const bool id_ok = !id.empty() && (row.source == "msstore" || id.find(U'.') != std::u32string::npos) &&
                     std::none_of(id.begin(), id.end(), core::is_white_space);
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

constexpr auto npos = std::string::npos;

// What winget prints, with a non-zero exit code, when no installed package has an upgrade.
constexpr std::string_view kNothingToUpgrade[] = {"Nenhuma atualização aplicável encontrada",
                                                  "No applicable update found",
                                                  "No installed package found matching input criteria"};

std::string partly_read(std::size_t read, std::uint64_t announced) {
  return "A lista do winget foi lida só em parte: " + std::to_string(read) + " de " + std::to_string(announced) +
         (announced == 1 ? " atualização anunciada" : " atualizações anunciadas");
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

// A frame that only draws winget's spinner (after trimming: "-", "\\", "|" or "/").
bool is_spinner_frame(std::string_view text) {
  return !text.empty() && text.find_first_not_of("-\\|/") == std::string_view::npos;
}

// One output stream of a running upgrade, cut as its bytes arrive at "\n" and at "\r": winget
// redraws its spinner and its download bar by returning to the line's start, so each frame
// goes to the page as it is drawn. Frames that only draw the spinner are dropped. Only lines
// ended by "\n" (not frames overwritten by the next) are kept, in their first ~4000 bytes, for
// the answer, so the download bar's frames do not crowd out the final message. Each piece is
// decoded whole, in the console's code page when it is not UTF-8, so it never stops the reading.
class UpgradeOutputLines {
 public:
  UpgradeOutputLines(const std::string& id, const UpgradeProgressSink& sink) : id_(id), sink_(sink) {}

  void add(std::string_view bytes) {
    for (const char byte : bytes) {
      if (return_pending_) {
        // A "\r" followed by "\n" ends a line; followed by anything else it ended a frame.
        return_pending_ = false;
        if (byte != '\n') take(false);
      }
      if (byte == '\n') {
        take(true);
      } else if (byte == '\r') {
        return_pending_ = true;
      } else {
        pending_.push_back(byte);
      }
    }
  }

  // The last line, when the stream did not end with a line feed.
  void finish() {
    return_pending_ = false;
    if (!pending_.empty()) take(true);
  }

  const std::string& kept() const { return kept_; }

 private:
  void take(bool whole_line) {
    const std::string decoded = core::tool_output_text(pending_);
    pending_.clear();
    const auto line = core::trim(decoded);
    if (line.empty() || is_spinner_frame(line)) return;
    if (whole_line && kept_.size() < kKeptBytesPerStream) kept_.append(line).append("\n");
    emit_upgrade_progress(sink_, id_, "log", line);
  }

  const std::string& id_;
  const UpgradeProgressSink& sink_;
  std::string pending_;
  std::string kept_;
  bool return_pending_ = false;
};

// The package ids whose upgrade is running in this process.
struct UpgradesInFlight {
  std::mutex mutex;
  std::set<std::string> ids;
};

UpgradesInFlight& upgrades_in_flight() {
  static UpgradesInFlight in_flight;
  return in_flight;
}

// Holds one id in the set for the life of its run; `held` is false when it was there already.
class InFlightClaim {
 public:
  explicit InFlightClaim(std::string id) : id_(std::move(id)) {
    auto& in_flight = upgrades_in_flight();
    std::lock_guard lock(in_flight.mutex);
    held_ = in_flight.ids.insert(id_).second;
  }
  ~InFlightClaim() {
    if (!held_) return;
    auto& in_flight = upgrades_in_flight();
    std::lock_guard lock(in_flight.mutex);
    in_flight.ids.erase(id_);
  }
  InFlightClaim(const InFlightClaim&) = delete;
  InFlightClaim& operator=(const InFlightClaim&) = delete;

  bool held() const { return held_; }

 private:
  std::string id_;
  bool held_ = false;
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

std::size_t display_cells(char32_t c) {
  // East Asian Width "W" and "F": the blocks package names use, sorted for the search below.
  static constexpr std::pair<char32_t, char32_t> kWide[] = {
      {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
      {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
      {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
      {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
      {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
      {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
      {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
      {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
      {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
      {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
      {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F265},
      {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
      {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
      {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
      {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
      {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
      {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF},
      {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
  };
  if (c < kWide[0].first) return 1;
  const auto* after = std::upper_bound(std::begin(kWide), std::end(kWide), c,
                                       [](char32_t value, const auto& range) { return value < range.first; });
  return after != std::begin(kWide) && c <= std::prev(after)->second ? 2 : 1;
}

std::vector<std::size_t> winget_column_starts(std::u32string_view line) {
  std::vector<std::size_t> starts;
  std::size_t cell = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != U' ' && (i == 0 || line[i - 1] == U' ')) starts.push_back(cell);
    cell += display_cells(line[i]);
  }
  return starts;
}

std::vector<PendingUpdate> parse_winget_upgrade_table(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  auto five_starts = [&](std::size_t index) -> std::optional<std::vector<std::size_t>> {
    auto starts = winget_column_starts(core::utf8_to_utf32(lines[index]));
    if (starts.size() != kHeaderColumns) return std::nullopt;
    return starts;
  };
  // The line above the dashed rule is the header; a title line of five words printed before
  // the table cannot be taken for it then. Without a rule, the first line of five words is.
  std::optional<std::vector<std::size_t>> header;
  std::size_t header_line = 0;
  for (std::size_t i = 1; i < lines.size() && !header; ++i)
    if (is_dashed_rule(lines[i]) && (header = five_starts(i - 1))) header_line = i - 1;
  for (std::size_t i = 0; i < lines.size() && !header; ++i)
    if ((header = five_starts(i))) header_line = i;
  if (!header) return {};

  std::vector<PendingUpdate> rows;
  const auto& s = *header;
  for (std::size_t i = header_line + 1; i < lines.size(); ++i) {
    const auto trimmed = core::trim(lines[i]);
    if (trimmed.empty() || trimmed.starts_with('-')) continue;
    const CellLine line(lines[i]);
    const std::size_t end = std::numeric_limits<std::size_t>::max();
    PendingUpdate row{line.field(s[1], s[2]), line.field(s[0], s[1]), line.field(s[2], s[3]), line.field(s[3], s[4]),
                      line.field(s[4], end)};
    if (is_package_row(row)) rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::uint64_t> winget_announced_count(std::string_view text) {
  static constexpr std::string_view kCountWords[] = {"upgrades available", "upgrade available",
                                                     "atualizações disponíveis", "atualização disponível"};
  std::optional<std::uint64_t> found;
  for_each_line(text, [&](std::string_view raw) {
    if (found) return;
    auto line = core::trim(raw);
    if (line.ends_with('.')) line.remove_suffix(1);
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), count);
    if (error != std::errc() || end == line.data() || *end != ' ') return;
    const auto words = line.substr(static_cast<std::size_t>(end - line.data()) + 1);
    if (std::find(std::begin(kCountWords), std::end(kCountWords), words) != std::end(kCountWords)) found = count;
  });
  return found;
}

PendingUpdatesReport read_winget_upgrades(const core::ChildOutput& run, std::uint64_t now_unix_ms) {
  if (run.timed_out)
    return unavailable_updates("O winget excedeu o tempo limite ao consultar as atualizações", now_unix_ms);
  const std::string out = core::tool_output_text(run.stdout_bytes);
  const std::string err = core::tool_output_text(run.stderr_bytes);
  const std::string text = out + "\n" + err;
  auto rows = parse_winget_upgrade_table(text);
  // winget ends with a non-zero code when there is nothing to upgrade, so its "nothing found"
  // texts are the empty list whatever the code. Any other failed run answers with rows or not
  // at all: its error text may well hold a word such as "atualização" without being a list.
  const bool failed = run.exit_code != 0;
  const bool nothing_to_upgrade = std::any_of(std::begin(kNothingToUpgrade), std::end(kNothingToUpgrade),
                                              [&](std::string_view words) { return text.find(words) != npos; });
  const bool readable = !rows.empty() || nothing_to_upgrade ||
                        (!failed && (text.find("atualiza") != std::string::npos || has_count_line(text)));
  if (!readable) {
    std::string reason = "O winget não retornou uma lista legível";
    std::string detail = first_non_blank_line(core::trim(err));
    if (detail.empty() && failed) detail = last_non_blank_line(out);
    if (!detail.empty()) reason += ": " + detail;
    return unavailable_updates(std::move(reason), now_unix_ms);
  }
  PendingUpdatesReport report;
  // A table that winget announces as longer than what could be read is not shown as complete:
  // the rows read stay (each can still be upgraded) and the reason says how many are missing.
  if (const auto announced = winget_announced_count(out); announced && *announced > rows.size())
    report.unavailable_reason = partly_read(rows.size(), *announced);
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
  // A leading "-" would reach winget as an option ("--help"), not as the id.
  if (trimmed.find_first_of("\"'") != std::string::npos || trimmed.starts_with('-'))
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
  const InFlightClaim claim(package);
  if (!claim.held()) return core::fail(std::string(kPackageAlreadyUpgrading));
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
