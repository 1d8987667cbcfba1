// This machine's readings from the Win32 calls: processor times, memory, the system drive,
// the graphics-engine performance counters and what tells processes apart. The processes
// themselves are listed and grouped by the overview's collection script, and they are ended
// through taskkill.exe, whose answer only the portable reader reads.

#include "platform/machine_readings.hpp"

#include <pdh.h>
#include <pdhmsg.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <array>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/process_id.hpp"
#include "platform/taskkill.hpp"
#include "platform/windows/system_error.hpp"

namespace ondra::platform {

namespace {

std::uint64_t file_time_units(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using ProcessHandle = std::unique_ptr<void, HandleCloser>;

// Limited query information is what any process may ask of another, elevated or not.
ProcessHandle open_for_query(std::uint32_t id) {
  return ProcessHandle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
}

struct ProcessTimes {
  std::uint64_t creation = 0;
  std::uint64_t cpu = 0;  // kernel plus user
};

std::optional<ProcessTimes> times_of(HANDLE process) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return std::nullopt;
  return ProcessTimes{file_time_units(creation), saturating_sum(file_time_units(kernel), file_time_units(user))};
}

// An ended process can still be opened while anyone holds a handle to it.
bool has_ended(HANDLE process) {
  DWORD code = 0;
  return ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
}

std::string image_name_of(HANDLE process) {
  std::array<wchar_t, 1024> buffer{};
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) return {};
  return std::string(core::trim(windows::narrow(std::wstring_view(buffer.data(), length))));
}

struct QueryCloser {
  void operator()(PDH_HQUERY query) const { ::PdhCloseQuery(query); }
};
using PdhQuery = std::unique_ptr<std::remove_pointer_t<PDH_HQUERY>, QueryCloser>;

// The counter's items as they stand after two collections back to back: a rate counter has
// a value only from its second collection on.
std::optional<std::vector<GpuCounterItem>> read_gpu_engine_items() {
  PDH_HQUERY raw_query = nullptr;
  if (::PdhOpenQueryW(nullptr, 0, &raw_query) != ERROR_SUCCESS) return std::nullopt;
  PdhQuery query(raw_query);
  PDH_HCOUNTER counter = nullptr;
  if (::PdhAddEnglishCounterW(query.get(), L"\\GPU Engine(*)\\Utilization Percentage", 0, &counter) != ERROR_SUCCESS)
    return std::nullopt;
  if (::PdhCollectQueryData(query.get()) != ERROR_SUCCESS) return std::nullopt;
  if (::PdhCollectQueryData(query.get()) != ERROR_SUCCESS) return std::nullopt;

  DWORD bytes = 0, count = 0;
  const PDH_STATUS sizing = ::PdhGetFormattedCounterArrayW(counter, PDH_FMT_DOUBLE, &bytes, &count, nullptr);
  if ((sizing != ERROR_SUCCESS && static_cast<DWORD>(sizing) != PDH_MORE_DATA) || bytes == 0 || count == 0)
    return std::nullopt;
  // Items first, then the instance names they point to, all in the one buffer.
  std::vector<std::uint64_t> buffer((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
  auto* items = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
  if (::PdhGetFormattedCounterArrayW(counter, PDH_FMT_DOUBLE, &bytes, &count, items) != ERROR_SUCCESS)
    return std::nullopt;

  std::vector<GpuCounterItem> read;
  read.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    const auto& item = items[i];
    GpuCounterItem entry;
    if (item.szName) {
      std::wstring_view name(item.szName);
      entry.instance_name.assign(name.begin(), name.end());
    }
    entry.status = static_cast<std::uint32_t>(item.FmtValue.CStatus);
    entry.value = item.FmtValue.doubleValue;
    read.push_back(std::move(entry));
  }
  return read;
}

core::Result<core::ChildOutput> run_within(const core::HiddenCommand& command, const ToolBounds& bounds) {
  return core::run_hidden_with_deadline(command, bounds.deadline, std::chrono::milliseconds(20), bounds.output_cap);
}

// Whether PowerShell can run the collection script: it must be in the system folder, and not
// Wine's stand-in, which runs no script.
bool has_powershell() {
  if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll"); ntdll && ::GetProcAddress(ntdll, "wine_get_version"))
    return false;
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return true;
  const std::wstring path = std::wstring(folder, length) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The processes from the system's own snapshot, each with its working set where it may be read.
std::optional<std::vector<ListedProcess>> snapshot_processes() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<ListedProcess> listed;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == 0) continue;
    ListedProcess process;
    process.id = entry.th32ProcessID;
    process.parent_id = entry.th32ParentProcessID;
    std::wstring name = entry.szExeFile;
    if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0) name.resize(name.size() - 4);
    process.name = windows::narrow(name);
    if (HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)) {
      PROCESS_MEMORY_COUNTERS counters{};
      if (::K32GetProcessMemoryInfo(handle, &counters, sizeof counters)) process.working_set = counters.WorkingSetSize;
      ::CloseHandle(handle);
    }
    listed.push_back(std::move(process));
  }
  ::CloseHandle(snapshot);
  return listed;
}

class WindowsMachine final : public MachineReadings {
 public:
  // The collection script lists and groups the processes; a system without a PowerShell that
  // runs it (Wine) has them from its own process snapshot instead, so the overview shows them.
  std::optional<std::vector<ListedProcess>> running_processes() override {
    if (has_powershell()) return std::nullopt;
    return snapshot_processes();
  }

  // The WebView2 runtime's processes, which say nothing about the program using them.
  bool is_web_view_helper(std::string_view lower_name) override { return lower_name == "msedgewebview2"; }

  core::Result<core::ChildOutput> run_overview_collection(const core::HiddenCommand& command,
                                                          const ToolBounds& bounds) override {
    return run_within(command, bounds);
  }

  std::optional<SystemTimes> system_times() override {
    FILETIME idle{}, kernel{}, user{};
    if (!::GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    return SystemTimes{file_time_units(idle), file_time_units(kernel), file_time_units(user)};
  }

  unsigned logical_processor_count() override {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1u;
  }

  std::optional<std::uint64_t> process_cpu_time(std::uint32_t id) override {
    auto process = open_for_query(id);
    if (!process) return std::nullopt;
    auto times = times_of(process.get());
    if (!times) return std::nullopt;
    return times->cpu;
  }

  std::optional<MemoryStatus> memory_status() override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
    return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
  }

  std::optional<DriveSpace> system_drive_space() override {
    ULARGE_INTEGER available{}, total{}, free{};
    if (!::GetDiskFreeSpaceExW(L"C:\\", &available, &total, &free)) return std::nullopt;
    return DriveSpace{total.QuadPart, free.QuadPart};
  }

  std::optional<std::vector<GpuCounterItem>> gpu_engine_counters() override { return read_gpu_engine_items(); }

  std::optional<ProcessIdentity> process_identity(std::uint32_t id) override {
    auto process = open_for_query(id);
    if (!process || has_ended(process.get())) return std::nullopt;
    auto times = times_of(process.get());
    if (!times) return std::nullopt;
    return ProcessIdentity{id, times->creation, image_name_of(process.get())};
  }

  std::uint32_t own_process_id() override { return current_process_id(); }

  core::Result<EndOutcome> end_processes(const std::vector<std::uint32_t>& ids, bool force) override {
    return end_processes_with_taskkill(ids, force, run_within);
  }

  core::Result<core::ChildOutput> run_tool(const core::HiddenCommand& command, const ToolBounds& bounds) override {
    return run_within(command, bounds);
  }
};

}  // namespace

MachineReadings& this_machine() {
  static WindowsMachine machine;
  return machine;
}

}  // namespace ondra::platform
