#include "platform/linux/proc_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace ondra::platform::linux_proc {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kUnitsPer100Ns = 10'000'000;     // 100-ns units per second
constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

std::string started_as_name(const ProcStat& stat) {
  auto arguments = read_small_file("/proc/" + std::to_string(stat.id) + "/cmdline");
  if (!arguments || arguments->empty()) return stat.command;
  const std::string first = arguments->substr(0, arguments->find('\0'));
  const std::string name = fs::path(first).filename().string();
  return name.empty() ? stat.command : name;
}

// A process's folder in /proc: its id and the folder's inode number. The kernel gives a
// process's folder a new inode when a new process takes over a freed id (and may give one
// again whenever it drops its cached folders), so the pair never names two processes.
struct ProcFolder {
  std::uint32_t id = 0;
  std::uint64_t inode = 0;

  bool operator<(const ProcFolder& other) const { return id < other.id; }
  bool operator==(const ProcFolder&) const = default;
};

std::vector<ProcFolder> listed_process_folders() {
  std::vector<ProcFolder> folders;
  DIR* folder = ::opendir("/proc");
  if (folder == nullptr) return folders;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    if (auto id = parse_number<std::uint32_t>(entry->d_name)) folders.push_back({*id, entry->d_ino});
  }
  ::closedir(folder);
  std::sort(folders.begin(), folders.end());
  return folders;
}

// The kernel threads of the last listing, by their folders. Most entries of /proc on a
// desktop are kernel threads, which are never in the answer; a folder seen as one stays one
// for as long as it is listed with the same inode, so its stat file is read once.
class KernelThreads {
 public:
  std::vector<ProcFolder> known() {
    std::lock_guard lock(mutex_);
    return folders_;
  }
  void replace(std::vector<ProcFolder> folders) {
    std::lock_guard lock(mutex_);
    folders_ = std::move(folders);
  }

 private:
  std::mutex mutex_;
  std::vector<ProcFolder> folders_;  // sorted by id
};

KernelThreads& kernel_threads() {
  static KernelThreads threads;
  return threads;
}

// A process's name only changes with its program (exec), which keeps its id and start
// time; a name is therefore read once per process and kept while the process is listed,
// so a collection costs one read of each process's stat file.
class NameCache {
 public:
  std::string name_of(const ProcStat& stat) {
    {
      std::lock_guard lock(mutex_);
      auto it = names_.find(stat.id);
      if (it != names_.end() && it->second.start_ticks == stat.start_ticks && it->second.command == stat.command)
        return it->second.name;
    }
    std::string name = process_name(stat);
    std::lock_guard lock(mutex_);
    names_[stat.id] = Entry{stat.start_ticks, stat.command, name};
    return name;
  }

  // Forgets the processes that a whole listing no longer found.
  void keep_only(const std::vector<std::uint32_t>& listed) {
    std::lock_guard lock(mutex_);
    std::erase_if(names_,
                  [&](const auto& item) { return !std::binary_search(listed.begin(), listed.end(), item.first); });
  }

 private:
  struct Entry {
    std::uint64_t start_ticks = 0;
    std::string command;  // an exec changes it, and with it the name
    std::string name;
  };
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Entry> names_;
};

NameCache& name_cache() {
  static NameCache cache;
  return cache;
}

std::string proc_path(std::uint32_t id, const char* file) {
  char path[48];
  const int length = std::snprintf(path, sizeof path, "/proc/%u/%s", id, file);
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

std::uint64_t ticks_to_file_time_units(std::uint64_t ticks) {
  static const std::uint64_t ticks_per_second = [] {
    const long hz = ::sysconf(_SC_CLK_TCK);
    return hz > 0 ? static_cast<std::uint64_t>(hz) : 100u;
  }();
  return ticks / ticks_per_second * kUnitsPer100Ns + ticks % ticks_per_second * kUnitsPer100Ns / ticks_per_second;
}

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

std::optional<ProcStat> read_proc_stat(std::uint32_t id) {
  const auto text = read_small_file(proc_path(id, "stat"));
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

std::string cached_process_name(const ProcStat& stat) { return name_cache().name_of(stat); }

std::vector<ListedProcess> list_processes() {
  static const std::uint64_t page_size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::vector<ListedProcess> processes;
  const std::vector<ProcFolder> folders = listed_process_folders();
  const std::vector<ProcFolder> known_threads = kernel_threads().known();
  std::vector<ProcFolder> threads;
  std::vector<std::uint32_t> ids;
  ids.reserve(folders.size());
  processes.reserve(folders.size());
  for (const ProcFolder& folder : folders) {
    const std::uint32_t id = folder.id;
    ids.push_back(id);
    const auto known = std::lower_bound(known_threads.begin(), known_threads.end(), folder);
    if (known != known_threads.end() && *known == folder) {
      threads.push_back(folder);
      continue;
    }
    auto stat = read_proc_stat(id);
    // Kernel threads are not programs (no executable, no memory of their own), and a process
    // that has exited but not been reaped yet is no longer running.
    if (stat && (stat->flags & kKernelThreadFlag) != 0) threads.push_back(folder);
    if (!stat || (stat->flags & kKernelThreadFlag) != 0 || has_exited(*stat)) continue;
    ListedProcess process;
    process.id = id;
    process.parent_id = stat->parent_id;
    process.name = cached_process_name(*stat);
    process.working_set = stat->resident_pages * page_size;
    process.cpu_time = ticks_to_file_time_units(stat->cpu_ticks);
    process.start_time = stat->start_ticks;
    processes.push_back(std::move(process));
  }
  name_cache().keep_only(ids);
  kernel_threads().replace(std::move(threads));
  return processes;
}

}  // namespace ondra::platform::linux_proc
