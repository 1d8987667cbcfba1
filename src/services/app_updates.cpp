#include "services/app_updates.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "core/code_pages.hpp"
#include "core/files.hpp"
#include "core/list_cache.hpp"
#include "core/os/environment.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/tool_output.hpp"
#include "services/upgrade_queue.hpp"

namespace ondra::services {

using namespace std::chrono_literals;

namespace {

constexpr auto kWingetPoll = 120ms;
constexpr auto kCacheLifetime = 1800s;
constexpr std::size_t kMaxIdChars = 200;
constexpr std::size_t kEventLineLimit = 300;
// A line still being read is held up to this many bytes; the rest of it, up to its end, is
// read and dropped, so an upgrade that prints without a line break costs no more.
constexpr std::size_t kPendingLineLimit = 64 * 1024;
constexpr std::size_t kAnswerLimit = 4000;
constexpr std::size_t kKeptBytesPerStream = 4000;
constexpr std::string_view kMarker = "\n(saída truncada)";
constexpr std::string_view kUpdatesInterrupted = "A verificação de atualizações foi interrompida";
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

bool has_white_space(std::string_view text) {
  const auto chars = core::utf8_to_utf32(text);
  return std::any_of(chars.begin(), chars.end(), core::is_white_space);
}

// A Microsoft Store id: twelve upper-case letters and digits (9NKSQGP7F2NH, XP89DCGQ3K6VLD).
bool is_store_id(std::string_view id) {
  return id.size() >= 12 && id.size() <= 14 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// An installed version as winget prints it: one word, or "<" or ">" and one word ("< 4.7.1"
// for a version it only bounds). Two versions in one field are two columns read as one.
bool is_installed_version(std::string_view version) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < version.size();) {
    const auto start = version.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const auto end = std::min(version.find_first_of(" \t", start), version.size());
    words.push_back(version.substr(start, end - start));
    at = end;
  }
  return words.size() <= 1 || (words.size() == 2 && (words[0] == "<" || words[0] == ">"));
}

// A source's name: one word that begins with a letter ("winget", "msstore", "contoso"), never
// the end of a version that a layout cut off ("129.0" and ".1").
bool is_source_name(std::string_view source) {
  if (source.empty() || has_white_space(source)) return false;
  const auto first = static_cast<unsigned char>(source.front());
  return std::isalpha(first) || first >= 0x80;
}

// A row of the table: an id without white space (winget's own hold a dot, the Store's are
// twelve letters and digits, one cut short keeps what was printed of it), a name, an installed
// version, an available version without white space, and in a table with a Source column a
// source's name: winget's own ("winget", "msstore") or any other a company added, one word.
bool is_package_row(const PendingUpdate& row, bool has_source) {
  const bool id_ok = !row.id.empty() && !has_white_space(row.id) &&
                     (row.id.find('.') != std::string::npos || is_store_id(row.id) || row.source == "msstore" ||
                      is_cut_winget_id(row.id));
  const bool source_ok = has_source ? is_source_name(row.source) : row.source.empty();
  return id_ok && !row.name.empty() && is_installed_version(row.current_version) && !row.available_version.empty() &&
         !has_white_space(row.available_version) && source_ok;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// A word of the header: the cells from its first character to past its last.
struct Word {
  std::size_t start;
  std::size_t end;
};

std::vector<Word> words_of(std::u32string_view line) {
  std::vector<Word> words;
  std::size_t cell = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::size_t width = display_cells(line[i]);
    if (line[i] != U' ') {
      if (i == 0 || line[i - 1] == U' ') words.push_back({cell, cell + width});
      words.back().end = cell + width;
    }
    cell += width;
  }
  return words;
}

constexpr std::size_t kMaxUncertainGaps = 10;

// The column starts the header's words allow, four (no Source column, a single source) or
// five. Two or more spaces always part two columns; a single space may stand inside a title
// ("사용 가능", "장치 ID") or between two columns whose title is as wide as the column, so each
// single space is tried both ways.
std::vector<std::vector<std::size_t>> candidate_layouts(const std::vector<Word>& words) {
  std::vector<std::vector<std::size_t>> layouts;
  if (words.empty()) return layouts;
  std::vector<std::size_t> uncertain;
  for (std::size_t i = 1; i < words.size(); ++i)
    if (words[i].start - words[i - 1].end == 1) uncertain.push_back(i);
  if (uncertain.size() > kMaxUncertainGaps) return layouts;
  // From every single space a boundary down to none: layouts with more columns come first.
  for (std::size_t mask = (std::size_t{1} << uncertain.size()); mask-- > 0;) {
    std::vector<std::size_t> starts{words[0].start};
    for (std::size_t i = 1, u = 0; i < words.size(); ++i) {
      const bool single = u < uncertain.size() && uncertain[u] == i;
      if (!single || (mask >> u & 1)) starts.push_back(words[i].start);
      if (single) ++u;
    }
    if (starts.size() == 4 || starts.size() == 5) layouts.push_back(std::move(starts));
  }
  std::stable_sort(layouts.begin(), layouts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return layouts;
}

PendingUpdate row_at(const CellLine& line, const std::vector<std::size_t>& s) {
  const std::size_t end = std::numeric_limits<std::size_t>::max();
  const bool has_source = s.size() == 5;
  PendingUpdate row;
  row.id = line.field(s[1], s[2]);
  row.name = line.field(s[0], s[1]);
  row.current_version = line.field(s[2], s[3]);
  row.available_version = line.field(s[3], has_source ? s[4] : end);
  if (has_source) row.source = line.field(s[4], end);
  return row;
}

constexpr auto npos = std::string::npos;

// What winget prints when nothing has an upgrade, in the languages it ships (NoInstalledPackageFound
// for a list, UpdateNotApplicable for an upgrade), with the wordings of its versions. These
// only confirm an answer read without them: a successful run with no table and no count line
// is the empty list whatever its language; a text here also makes a failed exit code the
// empty list. Each is looked for as a part of a line.
constexpr std::string_view kNothingToUpgrade[] = {
    // en
    "No installed package found matching input criteria",
    "No applicable update found",
    "No applicable upgrade found",
    "No available upgrade found",
    // pt-BR
    "Nenhum pacote instalado foi encontrado que corresponda aos critérios de entrada",
    "Nenhum pacote instalado correspondente",
    "Nenhuma atualização aplicável foi encontrada",
    "Nenhuma atualização aplicável encontrada",
    // de
    "Es wurde kein installiertes Paket gefunden, das den Eingabekriterien entspricht",
    "Kein anwendbares Update gefunden",
    // es
    "No se encontró ningún paquete instalado que coincida con los criterios de entrada",
    "No se encontró ningún paquete que coincida con los criterios de entrada",
    "No se encontró ninguna actualización aplicable",
    // fr
    "Aucun package installé ne correspond aux critères",
    "Aucune mise à jour applicable trouvée",
    // it
    "Non è stato trovato alcun pacchetto installato corrispondente ai criteri di input",
    "Nessun pacchetto installato trovato corrispondente ai criteri di input",
    "Nessun aggiornamento applicabile trovato",
    // ja
    "入力条件に一致するインストール済みのパッケージが見つかりませんでした",
    "入力条件に一致するインストール済みパッケージが見つかりません",
    "該当する更新が見つかりません",
    // ko
    "입력 조건과 일치하는 설치된 패키지를 찾을 수 없습니다",
    "적용 가능한 업데이트를 찾을 수 없습니다",
    // ru
    "Не найдены установленные пакеты, соответствующие введенным условиям",
    "Не найдено установленных пакетов, соответствующих условиям ввода",
    "Применимые обновления не найдены",
    // zh-CN
    "找不到与输入条件匹配的已安装程序包",
    "找不到适用的更新",
    // zh-TW
    "未找到符合輸入條件的已安裝套件",
    "找不到符合輸入準則的已安裝套件",
    "找不到適用的更新",
};

bool holds_nothing_text(std::string_view text) {
  return std::any_of(std::begin(kNothingToUpgrade), std::end(kNothingToUpgrade),
                     [&](std::string_view words) { return text.find(words) != std::string_view::npos; });
}

}  // namespace

bool is_nothing_to_upgrade(int exit_code, std::string_view output) {
  return exit_code == kWingetNoApplicationsFound || exit_code == kWingetUpdateNotApplicable ||
         holds_nothing_text(output);
}

namespace {

std::string last_non_blank_line(std::string_view text);

// An exit code as winget documents it: its own codes (and HRESULTs) in hexadecimal.
std::string exit_code_text(int code) {
  const auto bits = static_cast<std::uint32_t>(code);
  if (bits < 0x80000000u) return std::to_string(code);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(bits >> shift) & 0xF];
  return hex;
}

// winget's exit codes for nothing found to list or to upgrade.
bool says_nothing_found(int exit_code) {
  return exit_code == kWingetNoApplicationsFound || exit_code == kWingetUpdateNotApplicable;
}

// winget's own error codes (0x8A15xxxx), as it prints them: "0x8a15000f", "8A15000F",
// -1978335217 or 2316632079; the two that mean nothing to do are no error.
bool is_winget_error_code(std::uint32_t code) {
  return (code >> 16) == 0x8A15u && code != static_cast<std::uint32_t>(kWingetNoApplicationsFound) &&
         code != static_cast<std::uint32_t>(kWingetUpdateNotApplicable);
}

bool holds_winget_error_code(std::string_view line) {
  const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool word_start = i == 0 || !std::isalnum(static_cast<unsigned char>(line[i - 1]));
    if (!word_start) continue;
    std::size_t at = i;
    if (line.substr(at, 2) == "0x" || line.substr(at, 2) == "0X") at += 2;
    std::size_t end = at;
    while (end < line.size() && is_hex(line[end])) ++end;
    if (end - at == 8 && (end == line.size() || !std::isalnum(static_cast<unsigned char>(line[end])))) {
      std::uint32_t code = 0;
      std::from_chars(line.data() + at, line.data() + end, code, 16);
      if (is_winget_error_code(code)) return true;
    }
    // Decimal, signed or not.
    std::size_t digits = i + (line[i] == '-' ? 1 : 0);
    std::size_t past = digits;
    while (past < line.size() && is_digit(line[past])) ++past;
    if (past - digits != 10 || (past < line.size() && is_hex(line[past]))) continue;
    std::int64_t value = 0;
    std::from_chars(line.data() + i, line.data() + past, value);
    if (value < 0) value += std::int64_t{1} << 32;
    if (value >= 0 && value <= 0xFFFFFFFFll && is_winget_error_code(static_cast<std::uint32_t>(value))) return true;
  }
  return false;
}

// Why a run's answer is no whole list, or nothing when it is one: no exit code, a failing one
// (but the code for no packages found), a line holding one of winget's error codes, or words on
// the error stream that are not its "nothing found".
std::optional<std::string> winget_trouble(const core::ChildOutput& run, std::string_view out, std::string_view err,
                                          bool rows) {
  std::string complaint;
  for_each_line(err, [&](std::string_view line) {
    const std::string trimmed(core::trim(line));
    if (complaint.empty() && !trimmed.empty() && !holds_nothing_text(trimmed)) complaint = trimmed;
  });
  std::string code_line;
  for (const std::string_view text : {err, out})
    for_each_line(text, [&](std::string_view line) {
      if (code_line.empty() && holds_winget_error_code(line)) code_line = core::trim(line);
    });
  if (!run.exit_code) return kNoExitCode;
  const bool failed = *run.exit_code != 0 && !says_nothing_found(*run.exit_code);
  if (!failed && code_line.empty() && complaint.empty()) return std::nullopt;
  if (!complaint.empty()) return complaint;
  if (!code_line.empty()) return code_line;
  if (!rows)
    if (const std::string said = last_non_blank_line(out); !said.empty()) return said;
  return "o winget terminou com o código " + exit_code_text(*run.exit_code);
}

std::string partly_read(std::size_t read, std::uint64_t announced) {
  return "A lista do winget foi lida só em parte: " + std::to_string(read) + " de " + std::to_string(announced) +
         (announced == 1 ? " atualização anunciada" : " atualizações anunciadas");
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

// A list's run is bounded by its 90 s, the second queries of cut ids included.
constexpr auto kJoinBound = 120s;

core::ListCache<PendingUpdatesReport>& cache() {
  static core::ListCache<PendingUpdatesReport> slot(kCacheLifetime, kJoinBound);
  return slot;
}

std::optional<std::filesystem::path> existing_file(const char* variable, std::initializer_list<const char*> parts) {
  const auto base = core::os::environment_variable(variable);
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
      } else if (pending_.size() < kPendingLineLimit) {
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
    std::string decoded = core::console_text(core::tool_output_text(pending_));
    pending_.clear();
    // A move to the line's start drawn as an escape sequence redraws the line, as "\r" does.
    if (const auto last_return = decoded.rfind('\r'); last_return != std::string::npos)
      decoded.erase(0, last_return + 1);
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
  // Package ids compare without letter case, as winget matches them: "Git.Git" and
  // "git.git" are one package.
  explicit InFlightClaim(std::string_view id) : id_(core::to_lower_ascii(id)) {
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

std::atomic<int> running_upgrades{0};

// Counts one winget upgrade for as long as it runs.
class RunningUpgrade {
 public:
  RunningUpgrade() { ++running_upgrades; }
  ~RunningUpgrade() { --running_upgrades; }
  RunningUpgrade(const RunningUpgrade&) = delete;
  RunningUpgrade& operator=(const RunningUpgrade&) = delete;
};

}  // namespace

// One waiting its turn counts too: the user asked for it, and quitting would drop it.
bool upgrade_running() { return running_upgrades.load() > 0 || upgrade_line().waiting() > 0; }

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

bool is_cut_winget_id(std::string_view id) { return id.find(kCutMark) != std::string_view::npos; }

std::optional<WingetCount> winget_count_line(std::string_view line) {
  const auto chars = core::utf8_to_utf32(core::trim(line));
  if (std::none_of(chars.begin(), chars.end(), [](char32_t c) { return is_ascii_letter(c) || c >= 0xC0; }))
    return std::nullopt;
  // Whole numbers only: not a part of a version (1.2), a code (0x8A15) or a word (x64).
  std::optional<std::pair<std::size_t, std::size_t>> number;
  for (std::size_t i = 0; i < chars.size();) {
    if (!is_ascii_digit(chars[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < chars.size() && is_ascii_digit(chars[end])) ++end;
    const bool glued_before = i > 0 && (is_ascii_letter(chars[i - 1]) || chars[i - 1] == U'.' || chars[i - 1] == U',');
    const bool glued_after =
        end < chars.size() &&
        (is_ascii_letter(chars[end]) ||
         ((chars[end] == U'.' || chars[end] == U',') && end + 1 < chars.size() && is_ascii_digit(chars[end + 1])));
    if (!glued_before && !glued_after) {
      if (number) return std::nullopt;  // two numbers: no count line
      number = std::pair{i, end};
    }
    i = end;
  }
  if (!number) return std::nullopt;
  // At the start ("6 atualizações disponíveis.") or at the end ("Доступно обновлений: 6.").
  std::size_t after = number->second;
  while (after < chars.size() && (chars[after] == U'.' || chars[after] == U'。' || chars[after] == U' ')) ++after;
  if (number->first != 0 && after != chars.size()) return std::nullopt;
  const std::string digits =
      core::utf32_to_utf8(std::u32string_view(chars).substr(number->first, number->second - number->first));
  WingetCount count;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count.value);
  count.fits = error == std::errc() && end == digits.data() + digits.size();
  return count;
}

WingetTable read_winget_table(std::string_view text) {
  // The spinner and colours are drawn with escape sequences before and inside the header.
  const std::string shown = core::console_text(text);
  std::vector<std::string_view> lines;
  for_each_line(shown, [&](std::string_view line) { lines.push_back(line); });
  WingetTable table;
  // The header is the line above the dashed rule; the table's lines run to the next table's
  // header (the line above its rule) or to the end. Without a rule, the first line of five
  // words is the header, and its lines run to the end.
  std::size_t header_line = 0;
  std::size_t end_line = lines.size();
  std::vector<std::vector<std::size_t>> layouts;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!is_dashed_rule(lines[i]) || core::trim(lines[i - 1]).empty()) continue;
    header_line = i - 1;
    table.found = true;
    table.ruled = true;
    for (std::size_t j = i + 2; j < lines.size(); ++j)
      if (is_dashed_rule(lines[j]) && !core::trim(lines[j - 1]).empty()) {
        end_line = j - 1;
        break;
      }
    layouts = candidate_layouts(words_of(core::utf8_to_utf32(lines[header_line])));
    break;
  }
  if (!table.found) {
    for (std::size_t i = 0; i < lines.size() && !table.found; ++i) {
      auto starts = winget_column_starts(core::utf8_to_utf32(lines[i]));
      if (starts.size() != 5) continue;
      header_line = i;
      table.found = true;
      layouts.push_back(std::move(starts));
    }
  }
  if (!table.found) return table;

  std::vector<CellLine> candidates;
  std::vector<std::size_t> candidate_lines;
  for (std::size_t i = header_line + 1; i < end_line; ++i) {
    const auto trimmed = core::trim(lines[i]);
    if (trimmed.empty() || trimmed.starts_with('-')) continue;
    candidates.emplace_back(lines[i]);
    candidate_lines.push_back(i);
  }
  // The layout that reads the most rows as packages; ties go to more columns.
  const std::vector<std::size_t>* best = nullptr;
  std::size_t best_rows = 0;
  for (const auto& layout : layouts) {
    std::size_t read = 0;
    for (const auto& line : candidates) read += is_package_row(row_at(line, layout), layout.size() == 5);
    if (!best || read > best_rows) {
      best = &layout;
      best_rows = read;
    }
  }
  std::vector<bool> kept(candidates.size(), false);
  std::size_t after_rows = 0;
  if (best) {
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      auto row = row_at(candidates[k], *best);
      if (!is_package_row(row, best->size() == 5)) continue;
      table.rows.push_back(std::move(row));
      kept[k] = true;
      after_rows = k + 1;
    }
  }
  // The count line is the first under the rows that reads as one; lines that are neither rows
  // nor count lines were not understood.
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    if (kept[k]) continue;
    const auto count = winget_count_line(lines[candidate_lines[k]]);
    if (count && k >= after_rows && !table.count) table.count = count;
    if (!count) ++table.unread_lines;
  }
  return table;
}

std::vector<PendingUpdate> parse_winget_upgrade_table(std::string_view text) { return read_winget_table(text).rows; }

PendingUpdatesReport read_winget_upgrades(const core::ChildOutput& run, std::uint64_t now_unix_ms) {
  if (run.timed_out)
    return unavailable_updates("O winget excedeu o tempo limite ao consultar as atualizações", now_unix_ms);
  // An answer cut at its cap ends inside a line, which is not read: no row is cut short.
  const auto kept = [&](const std::string& bytes) {
    return core::console_text(core::tool_output_text(run.output_cut ? core::whole_lines(bytes) : bytes));
  };
  const std::string out = kept(run.stdout_bytes);
  const std::string err = kept(run.stderr_bytes);
  auto table = read_winget_table(out + "\n" + err);
  std::optional<WingetCount> count = table.count;
  if (!table.found) {
    for_each_line(out, [&](std::string_view line) {
      if (!count) count = winget_count_line(line);
    });
  }
  const std::optional<std::string> trouble = winget_trouble(run, out, err, !table.rows.empty());
  if (!table.rows.empty()) {
    PendingUpdatesReport report;
    // Rows read beside a failure, a cut or a count of more rows are shown, each can still be
    // upgraded, and the list says it is not whole.
    if (trouble)
      report.unavailable_reason = "A lista do winget pode estar incompleta: " + *trouble;
    else if (run.output_cut)
      report.unavailable_reason = std::string(kWingetListCut);
    else if (count && count->value > table.rows.size())
      report.unavailable_reason = partly_read(table.rows.size(), count->value);
    report.total_count = static_cast<std::uint32_t>(table.rows.size());
    report.updates = std::move(table.rows);
    report.collected_at_unix_ms = now_unix_ms;
    return report;
  }
  std::string reason = "O winget não retornou uma lista legível";
  if (trouble) return unavailable_updates(reason + ": " + *trouble, now_unix_ms);
  if (run.output_cut) return unavailable_updates(std::string(kWingetListCut), now_unix_ms);
  if (count && !count->fits) return unavailable_updates(std::move(reason), now_unix_ms);
  if (count && count->value > 0) return unavailable_updates(partly_read(0, count->value), now_unix_ms);
  // Empty only when it says so: a code for nothing found, its text in a shipped
  // language, a count of none, or a ruled table with nothing under it.
  const bool says_empty = says_nothing_found(*run.exit_code) || holds_nothing_text(out) || holds_nothing_text(err) ||
                          count || (table.ruled && table.unread_lines == 0);
  if (says_empty) {
    PendingUpdatesReport report;
    report.collected_at_unix_ms = now_unix_ms;
    return report;
  }
  if (const std::string said = last_non_blank_line(out); !said.empty()) reason += ": " + said;
  return unavailable_updates(std::move(reason), now_unix_ms);
}

std::vector<PendingUpdate> resolve_cut_ids(std::vector<PendingUpdate> rows, const WingetQuery& query) {
  std::map<std::string, std::vector<PendingUpdate>> asked;  // by prefix: the rows that query gave
  for (auto& row : rows) {
    if (!is_cut_winget_id(row.id)) continue;
    const std::string prefix(core::trim(std::string_view(row.id).substr(0, row.id.find(kCutMark))));
    const bool name_cut = row.name.find(kCutMark) != std::string::npos;
    const std::string name_prefix =
        name_cut ? std::string(core::trim(std::string_view(row.name).substr(0, row.name.find(kCutMark)))) : row.name;
    std::vector<const PendingUpdate*> matches;
    if (!prefix.empty() && query) {
      auto known = asked.find(prefix);
      if (known == asked.end()) {
        const auto text = query(
            {"list", "--upgrade-available", "--id", prefix, "--accept-source-agreements", "--disable-interactivity"});
        known = asked.emplace(prefix, text ? parse_winget_upgrade_table(*text) : std::vector<PendingUpdate>{}).first;
      }
      const std::string lower_prefix = core::to_lower_ascii(prefix);
      for (const auto& found : known->second) {
        if (is_cut_winget_id(found.id) || found.available_version != row.available_version) continue;
        if (!core::to_lower_ascii(found.id).starts_with(lower_prefix)) continue;
        if (name_cut ? !found.name.starts_with(name_prefix) : found.name != row.name) continue;
        matches.push_back(&found);
      }
    }
    if (matches.size() == 1) {
      row.id = matches.front()->id;
      if (name_cut && matches.front()->name.find(kCutMark) == std::string::npos) row.name = matches.front()->name;
      continue;
    }
    row.can_upgrade = false;
    row.unavailable_reason = std::string(kCutIdReason);
  }
  return rows;
}

PendingUpdatesReport list_winget_upgrades(std::chrono::milliseconds deadline) {
  const auto winget = locate_winget();
  if (!winget) return unavailable_updates(std::string(kWingetNotFound), core::now_unix_ms());
  const core::Instant until = core::monotonic_now() + deadline;
  auto run = core::run_hidden_with_deadline(
      core::hidden_command(winget->string(),
                           {"list", "--upgrade-available", "--accept-source-agreements", "--disable-interactivity"}),
      deadline, kWingetPoll, core::kListOutputCap);
  if (!run) return unavailable_updates("Não foi possível executar o winget: " + run.error(), core::now_unix_ms());
  auto report = read_winget_upgrades(*run, core::now_unix_ms());
  // Ids that winget cut short are asked for again, within what is left of the deadline.
  const auto second_query = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - core::monotonic_now());
    if (left <= 0ms) return std::nullopt;
    auto again = core::run_hidden_with_deadline(core::hidden_command(winget->string(), args), left, kWingetPoll,
                                                core::kListOutputCap);
    if (!again || again->timed_out) return std::nullopt;
    return core::tool_output_text(again->stdout_bytes);
  };
  if (std::any_of(report.updates.begin(), report.updates.end(),
                  [](const PendingUpdate& u) { return is_cut_winget_id(u.id); }))
    report.updates = resolve_cut_ids(std::move(report.updates), second_query);
  return report;
}

std::optional<PendingUpdatesReport> pending_updates_cache_get(core::Instant now) { return cache().fresh(now); }

void pending_updates_cache_put(const PendingUpdatesReport& report, core::Instant stored_at) {
  (void)cache().store(report, stored_at, cache().generation());
}

void pending_updates_cache_clear() { cache().clear(); }

std::size_t pending_updates_cache_joined() { return cache().joined(); }

PendingUpdatesReport list_pending_updates(bool force_refresh) {
  auto report = cache().get(force_refresh, [] {
    auto listed = core::run_blocking([] { return list_winget_upgrades(); });
    return listed ? std::move(*listed) : unavailable_updates(std::string(kUpdatesInterrupted), core::now_unix_ms());
  });
  if (report) return std::move(*report);
  return unavailable_updates(std::string(kUpdatesInterrupted), core::now_unix_ms());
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
  if (is_cut_winget_id(trimmed)) return core::fail(std::string(kCutIdRefused));
  return trimmed;
}

core::Result<std::string> run_winget_upgrade(std::vector<std::string> args, const std::string& event_id,
                                             const UpgradeProgressSink& sink, std::chrono::milliseconds deadline) {
  const auto winget = locate_winget();
  if (!winget) return core::fail(std::string(kWingetNotFound));
  for (const char* flag : {"--accept-source-agreements", "--accept-package-agreements", "--disable-interactivity"})
    args.emplace_back(flag);

  const RunningUpgrade running;
  UpgradeOutputLines out(event_id, sink), err(event_id, sink);
  core::OutputObserver observer;
  observer.started = [&] { emit_upgrade_progress(sink, event_id, "started", "Instalação iniciada pelo winget"); };
  observer.output = [&](core::OutputStream stream, std::string_view bytes) {
    (stream == core::OutputStream::standard_output ? out : err).add(bytes);
  };
  // The user asked for the upgrade: quitting the program must not cut winget, or the
  // installer it runs, short.
  auto run = core::run_hidden_streaming(core::hidden_command(winget->string(), std::move(args)),
                                        core::ChildWork::user_started, deadline, kWingetPoll, observer);
  if (!run) return core::fail("Não foi possível executar o winget: " + run.error());
  out.finish();
  err.finish();

  if (run->timed_out) {
    emit_upgrade_progress(sink, event_id, "timeout", "Tempo limite de 15 minutos excedido");
    return core::fail("A atualização excedeu o tempo limite de 15 minutos e foi cancelada");
  }
  if (!run->exit_code) return core::fail("Falha ao ler a saída do winget: " + kNoExitCode);
  const std::string collected = out.kept() + err.kept();
  if (*run->exit_code != 0 && is_nothing_to_upgrade(*run->exit_code, collected)) {
    // Nothing to upgrade, in whatever language winget said it: for every package that is the
    // end of the work; for one package it is no upgrade done, said in Portuguese.
    if (event_id == "*") {
      emit_upgrade_progress(sink, event_id, "finished", "Concluído");
      return std::string(kNoApplicableUpgrades);
    }
    emit_upgrade_progress(sink, event_id, "failed", kNoApplicableUpgrade);
    return core::fail(std::string(kNoApplicableUpgrade));
  }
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
  const auto turn = upgrade_line().take();
  if (!turn) return core::fail(std::string(kTooManyUpgrades));
  auto answer = core::run_blocking([&] {
    return run_winget_upgrade({"upgrade", "--id", package, "--exact"}, package, sink);
  });
  // Whatever the run did, the list read before it may show the package as it was.
  pending_updates_cache_clear();
  if (!answer) return core::fail("A atualização foi interrompida");
  return std::move(*answer);
}

core::Result<std::string> upgrade_all_winget_packages(const UpgradeProgressSink& sink) {
  const auto turn = upgrade_line().take();
  if (!turn) return core::fail(std::string(kTooManyUpgrades));
  auto answer = core::run_blocking([&] { return run_winget_upgrade({"upgrade", "--all"}, "*", sink); });
  pending_updates_cache_clear();
  if (!answer) return core::fail("A atualização foi interrompida");
  return std::move(*answer);
}

}  // namespace ondra::services
