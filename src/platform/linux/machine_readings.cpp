// This machine's readings from /proc and statvfs. The overview's collection record is built
// here with the grouping that the Windows collection script applies, so both machines hand
// the same JSON record to the same parser; the web view's helper processes (WebKitGTK's
// web, network and GPU processes here) are charged to the process that started them.

#include "platform/machine_readings.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/linux/machine_readings.hpp"

namespace ondra::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTopGroupCount = 25;
constexpr std::uint64_t kUnitsPer100Ns = 10'000'000;     // 100-ns units per second
constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

std::uint64_t ticks_to_file_time_units(std::uint64_t ticks) {
  static const std::uint64_t ticks_per_second = [] {
    const long hz = ::sysconf(_SC_CLK_TCK);
    return hz > 0 ? static_cast<std::uint64_t>(hz) : 100u;
  }();
  return ticks / ticks_per_second * kUnitsPer100Ns + ticks % ticks_per_second * kUnitsPer100Ns / ticks_per_second;
}

// The /proc files read here are small and read on every overview call: one read(2) each,
// without stream set-up.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\n') ++pos;
    if (pos > start) fields.push_back(text.substr(start, pos - start));
  }
  return fields;
}

// The fields of /proc/<pid>/stat that the monitor uses.
struct ProcStat {
  std::uint32_t id = 0;
  std::string command;  // at most 15 bytes
  char state = '?';
  std::uint32_t parent_id = 0;
  unsigned long flags = 0;
  std::uint64_t cpu_ticks = 0;  // user plus system
  std::uint64_t start_ticks = 0;
  std::uint64_t resident_pages = 0;
};

std::optional<ProcStat> read_proc_stat(std::uint32_t id) {
  const auto text = read_small_file("/proc/" + std::to_string(id) + "/stat");
  if (!text) return std::nullopt;
  // The command sits in parentheses and may itself hold spaces and parentheses.
  const auto open = text->find('(');
  const auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  const auto fields = split_fields(std::string_view(*text).substr(close + 1));
  // fields[0] is the state (the third field of the file), fields[21] the resident pages.
  if (fields.size() < 22) return std::nullopt;
  ProcStat stat;
  stat.id = id;
  stat.command = text->substr(open + 1, close - open - 1);
  stat.state = fields[0].empty() ? '?' : fields[0][0];
  auto parent = parse_number<std::uint32_t>(fields[1]);
  auto flags = parse_number<unsigned long>(fields[6]);
  auto user = parse_number<std::uint64_t>(fields[11]);
  auto system = parse_number<std::uint64_t>(fields[12]);
  auto start = parse_number<std::uint64_t>(fields[19]);
  auto resident = parse_number<std::int64_t>(fields[21]);
  if (!parent || !flags || !user || !system || !start || !resident) return std::nullopt;
  stat.parent_id = *parent;
  stat.flags = *flags;
  stat.cpu_ticks = *user + *system;
  stat.start_ticks = *start;
  stat.resident_pages = *resident > 0 ? static_cast<std::uint64_t>(*resident) : 0;
  return stat;
}

bool has_exited(const ProcStat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

std::string started_as_name(const ProcStat& stat) {
  auto arguments = read_small_file("/proc/" + std::to_string(stat.id) + "/cmdline");
  if (!arguments || arguments->empty()) return stat.command;
  const std::string first = arguments->substr(0, arguments->find('\0'));
  const std::string name = fs::path(first).filename().string();
  return name.empty() ? stat.command : name;
}

// The process name as the user knows it: the executable's file name, or the kernel's short
// command name when the executable cannot be read (another user's process) or has no name.
std::string process_name(const ProcStat& stat) {
  std::error_code error;
  auto target = fs::read_symlink("/proc/" + std::to_string(stat.id) + "/exe", error).filename().string();
  if (error || target.empty()) return stat.command;
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  // A program run from an anonymous memory file has no file name; its first argument is
  // the name it was started as.
  if (target.starts_with("memfd:")) return started_as_name(stat);
  return target;
}

std::vector<std::uint32_t> listed_process_ids() {
  std::vector<std::uint32_t> ids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    if (auto id = parse_number<std::uint32_t>(entry.path().filename().string()); id && *id != 0) ids.push_back(*id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<ListedProcess> list_processes() {
  static const std::uint64_t page_size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::vector<ListedProcess> processes;
  for (std::uint32_t id : listed_process_ids()) {
    auto stat = read_proc_stat(id);
    // Kernel threads are not programs (no executable, no memory of their own), and a process
    // that has exited but not been reaped yet is no longer running.
    if (!stat || (stat->flags & kKernelThreadFlag) != 0 || has_exited(*stat)) continue;
    ListedProcess process;
    process.id = id;
    process.parent_id = stat->parent_id;
    process.name = process_name(*stat);
    process.working_set = stat->resident_pages * page_size;
    processes.push_back(std::move(process));
  }
  return processes;
}

// A helper process is charged to the first ancestor that is not itself a helper. The climb
// visits each process once, so a cycle of reused ids ends with the helper's own key.
std::vector<std::string> group_keys(const std::vector<ListedProcess>& processes) {
  std::unordered_map<std::uint32_t, std::size_t> index_of;
  std::vector<std::string> lower_names;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    index_of.emplace(processes[i].id, i);
    lower_names.push_back(core::to_lower_ascii(processes[i].name));
  }
  auto listed_helper = [&](std::uint32_t id) {
    auto it = index_of.find(id);
    return it != index_of.end() && is_web_view_helper(lower_names[it->second]);
  };
  std::vector<std::string> keys = lower_names;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (!is_web_view_helper(lower_names[i])) continue;
    std::set<std::uint32_t> visited{processes[i].id};
    std::uint32_t current = processes[i].parent_id;
    while (current != 0 && listed_helper(current) && visited.insert(current).second)
      current = processes[index_of.at(current)].parent_id;
    auto owner = index_of.find(current);
    if (current != 0 && owner != index_of.end() && !visited.contains(current)) keys[i] = lower_names[owner->second];
  }
  return keys;
}

// PowerShell's [math]::Round: halves go to the even neighbour.
double round_one_decimal_to_even(double value) { return std::nearbyint(value * 10.0) / 10.0; }

core::Json group_record(std::vector<const ListedProcess*> members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const ListedProcess* a, const ListedProcess* b) { return a->working_set > b->working_set; });
  const ListedProcess* representative = members.front();
  for (const ListedProcess* member : members) {
    if (!is_web_view_helper(core::to_lower_ascii(member->name))) {
      representative = member;
      break;
    }
  }
  core::Json ids = core::Json::array();
  std::uint64_t working_set = 0;
  for (const ListedProcess* member : members) {
    ids.push_back(member->id);
    working_set += member->working_set;
  }
  core::Json group = core::Json::object();
  group["name"] = representative->name;
  group["id"] = representative->id;
  group["processIds"] = std::move(ids);
  group["processCount"] = members.size();
  group["memoryMb"] = round_one_decimal_to_even(static_cast<double>(working_set) / (1024.0 * 1024.0));
  // No version resources here: the description is the name and there is no publisher.
  group["displayName"] = representative->name;
  group["publisher"] = nullptr;
  return group;
}

}  // namespace

bool is_web_view_helper(std::string_view lower_name) {
  return lower_name == "webkitwebprocess" || lower_name == "webkitnetworkprocess" || lower_name == "webkitgpuprocess";
}

core::Json top_process_groups(const std::vector<ListedProcess>& processes) {
  const auto keys = group_keys(processes);
  std::vector<std::string> order;
  std::map<std::string, std::vector<const ListedProcess*>> members;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    auto [it, inserted] = members.try_emplace(keys[i]);
    if (inserted) order.push_back(keys[i]);
    it->second.push_back(&processes[i]);
  }
  std::vector<core::Json> groups;
  for (const auto& key : order) groups.push_back(group_record(members.at(key)));
  std::stable_sort(groups.begin(), groups.end(), [](const core::Json& a, const core::Json& b) {
    return a["memoryMb"].get<double>() > b["memoryMb"].get<double>();
  });
  if (groups.size() > kTopGroupCount) groups.resize(kTopGroupCount);
  return core::Json(groups);
}

namespace {

std::string overview_record() {
  core::Json record = core::Json::object();
  // Linux has no per-processor load percentage; the sampled machine figure replaces it.
  record["cpuPercent"] = nullptr;
  record["memoryUsedGb"] = nullptr;
  record["memoryTotalGb"] = nullptr;
  record["diskUsedGb"] = nullptr;
  record["diskTotalGb"] = nullptr;
  record["startupItemCount"] = 0;
  record["topProcesses"] = top_process_groups(list_processes());
  return core::dump_compact(record);
}

// ---- taskkill.exe played by signals ----

constexpr pid_t kInitProcessId = 1;

struct EndRequest {
  bool force = false;
  std::vector<pid_t> ids;
};

std::optional<EndRequest> parse_end_request(const std::vector<std::string>& args) {
  EndRequest request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "/F") {
      request.force = true;
    } else if (args[i] == "/PID" && i + 1 < args.size()) {
      // Only positive ids: 0 and negative values would address whole process groups.
      auto id = parse_number<std::uint32_t>(args[++i]);
      if (!id || *id == 0 || *id > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
      request.ids.push_back(static_cast<pid_t>(*id));
    } else {
      return std::nullopt;
    }
  }
  if (request.ids.empty()) return std::nullopt;
  return request;
}

bool has_ended(pid_t id) {
  auto stat = read_proc_stat(static_cast<std::uint32_t>(id));
  return !stat || has_exited(*stat);
}

// Waits a short while for the signalled processes; answers those still running.
std::vector<pid_t> still_running_after_wait(const std::vector<pid_t>& ids) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  std::vector<pid_t> running = ids;
  for (;;) {
    std::erase_if(running, has_ended);
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) return running;
    std::this_thread::sleep_for(20ms);
  }
}

std::string access_denied(const std::string& pid_text) {
  return "ERRO: não foi possível encerrar o processo com PID " + pid_text + ".\nMotivo: acesso negado.\n";
}

// The machine's first process holds the whole system (or container) up; Windows refuses to
// end its critical processes in the same words, even for an administrator. Asking with
// signal 0 sends nothing: it only checks that this user may signal the process.
bool may_not_be_ended(pid_t id) { return id == kInitProcessId || (::kill(id, 0) != 0 && errno == EPERM); }

// A group is ended whole or not at all: every member is checked before any is signalled.
std::optional<core::ChildOutput> refusal_of_any_member(const EndRequest& request) {
  core::ChildOutput output;
  for (pid_t id : request.ids)
    if (may_not_be_ended(id)) output.stderr_bytes += access_denied(std::to_string(id));
  if (output.stderr_bytes.empty()) return std::nullopt;
  output.exit_code = 1;
  return output;
}

core::ChildOutput end_processes(const EndRequest& request) {
  if (auto refused = refusal_of_any_member(request)) return std::move(*refused);
  core::ChildOutput output;
  bool not_found = false;
  bool failed = false;
  std::vector<pid_t> signalled;
  for (pid_t id : request.ids) {
    const std::string pid_text = std::to_string(id);
    if (::kill(id, request.force ? SIGKILL : SIGTERM) == 0) {
      signalled.push_back(id);
      continue;
    }
    if (errno == ESRCH) {
      not_found = true;
      output.stderr_bytes += "ERRO: o processo com PID " + pid_text + " não foi encontrado.\n";
    } else {
      failed = true;
      output.stderr_bytes += access_denied(pid_text);
    }
  }
  for (pid_t id : still_running_after_wait(signalled)) {
    failed = true;
    output.stderr_bytes += "ERRO: não foi possível encerrar o processo com PID " + std::to_string(id) +
                           ".\nMotivo: este processo só pode ser encerrado à força (com a opção /F).\n";
  }
  output.exit_code = failed ? 1 : not_found ? 128 : 0;
  return output;
}

class LinuxMachine final : public MachineReadings {
 public:
  core::Result<core::ChildOutput> run_overview_collection(const core::HiddenCommand&) override {
    core::ChildOutput output;
    output.exit_code = 0;
    output.stdout_bytes = overview_record();
    return output;
  }

  std::optional<SystemTimes> system_times() override {
    const auto text = read_small_file("/proc/stat");
    if (!text || !text->starts_with("cpu ")) return std::nullopt;
    const auto fields = split_fields(core::first_line(*text).substr(4));
    if (fields.size() < 7) return std::nullopt;
    std::uint64_t ticks[7];
    for (std::size_t i = 0; i < 7; ++i) {
      auto value = parse_number<std::uint64_t>(fields[i]);
      if (!value) return std::nullopt;
      ticks[i] = *value;
    }
    // user nice system idle iowait irq softirq; time stolen by a hypervisor counts nowhere.
    const std::uint64_t idle = ticks[3] + ticks[4];
    SystemTimes times;
    times.idle = ticks_to_file_time_units(idle);
    times.user = ticks_to_file_time_units(ticks[0] + ticks[1]);
    times.kernel = ticks_to_file_time_units(ticks[2] + ticks[5] + ticks[6] + idle);
    return times;
  }

  unsigned logical_processor_count() override {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
  }

  std::optional<std::uint64_t> process_cpu_time(std::uint32_t id) override {
    auto stat = read_proc_stat(id);
    if (!stat) return std::nullopt;
    return ticks_to_file_time_units(stat->cpu_ticks);
  }

  std::optional<MemoryStatus> memory_status() override {
    const auto text = read_small_file("/proc/meminfo");
    if (!text) return std::nullopt;
    std::optional<std::uint64_t> total, available;
    std::istringstream lines(*text);
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (lines >> key >> kib) {
      std::getline(lines, unit);
      if (key == "MemTotal:") total = kib * 1024;
      if (key == "MemAvailable:") available = kib * 1024;
    }
    if (!total || !available) return std::nullopt;
    return MemoryStatus{*total, *available};
  }

  std::optional<DriveSpace> system_drive_space() override {
    struct statvfs info {};
    if (::statvfs("/", &info) != 0) return std::nullopt;
    return DriveSpace{static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize,
                      static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize};
  }

  // No graphics-engine counters on this machine.
  std::optional<std::vector<GpuCounterItem>> gpu_engine_counters() override { return std::nullopt; }

  std::optional<ProcessIdentity> process_identity(std::uint32_t id) override {
    auto stat = read_proc_stat(id);
    if (!stat || has_exited(*stat)) return std::nullopt;
    return ProcessIdentity{id, stat->start_ticks, process_name(*stat)};
  }

  std::uint32_t own_process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  core::Result<core::ChildOutput> run_ending_tool(const core::HiddenCommand& command) override {
    if (command.program != "taskkill.exe") return core::run_hidden(command);
    auto request = parse_end_request(command.args);
    if (!request) {
      core::ChildOutput refused;
      refused.exit_code = 1;
      refused.stderr_bytes = "ERRO: argumento ou opção inválida.\n";
      return refused;
    }
    return end_processes(*request);
  }
};

}  // namespace

MachineReadings& this_machine() {
  static LinuxMachine machine;
  return machine;
}

}  // namespace ondra::platform
