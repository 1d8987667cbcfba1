// This machine's hardware: the management classes and the storage module through their
// PowerShell scripts, nvidia-smi, and the IP Helper's interface table.

#include "platform/hardware_readings.hpp"

// The sockets' headers before windows.h and the IP Helper's: the interface table's row needs
// their address types, and windows.h would bring the old sockets header instead.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <cwchar>
#include <memory>

#include "platform/hardware_tools.hpp"
#include "platform/windows/known_folders.hpp"
#include "platform/windows/system_error.hpp"

namespace ondra::platform {

std::string nvidia_smi_program() {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  const std::string system_folder =
      length > 0 && length < MAX_PATH ? windows::narrow(std::wstring_view(folder, length)) : std::string();
  const auto program_files = windows::shell_known_folder(FOLDERID_ProgramFiles);
  const auto paths =
      nvidia_smi_install_paths(system_folder, program_files ? windows::narrow(program_files->native()) : std::string());
  for (const std::string& path : paths)
    if (::GetFileAttributesW(windows::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  return paths.empty() ? std::string() : paths.front();
}

namespace {

struct TableFreer {
  void operator()(MIB_IF_TABLE2* table) const { ::FreeMibTable(table); }
};
using InterfaceTable = std::unique_ptr<MIB_IF_TABLE2, TableFreer>;

// A fixed field of wide characters, up to its first NUL.
template <std::size_t N>
std::string field_text(const WCHAR (&field)[N]) {
  return windows::narrow(std::wstring_view(field, ::wcsnlen(field, N)));
}

NetworkInterfaceRow row_from(const MIB_IF_ROW2& source) {
  NetworkInterfaceRow row;
  row.index = source.InterfaceIndex;
  row.type = source.Type;
  row.alias = field_text(source.Alias);
  row.description = field_text(source.Description);
  row.operational_up = source.OperStatus == IfOperStatusUp;
  row.hardware = source.InterfaceAndOperStatusFlags.HardwareInterface != 0;
  row.transmit_link_bps = source.TransmitLinkSpeed;
  row.receive_link_bps = source.ReceiveLinkSpeed;
  row.received_octets = source.InOctets;
  row.sent_octets = source.OutOctets;
  return row;
}

class WindowsHardware final : public HardwareReadings {
 public:
  core::Result<ManagementReadings> management_readings() override {
    return read_management_script_answer(run_hardware_tool(management_script_command()));
  }

  std::optional<std::string> nvidia_smi_temperatures() override {
    return platform::nvidia_smi_temperatures(absent_tools_);
  }

  core::Result<std::vector<NetworkInterfaceRow>> network_interfaces() override {
    MIB_IF_TABLE2* raw_table = nullptr;
    const DWORD status = ::GetIfTable2(&raw_table);
    InterfaceTable table(raw_table);
    if (status != NO_ERROR)
      return core::fail("A tabela de interfaces de rede não pôde ser lida: " + windows::error_text(status));
    if (!table) return core::fail("A tabela de interfaces de rede veio vazia");
    std::vector<NetworkInterfaceRow> rows;
    rows.reserve(table->NumEntries);
    for (ULONG i = 0; i < table->NumEntries; ++i) rows.push_back(row_from(table->Table[i]));
    return rows;
  }

  core::Result<std::vector<PhysicalDiskRecord>> physical_disks() override {
    return read_physical_disk_script_answer(run_hardware_tool(physical_disk_script_command()));
  }

 private:
  // nvidia-smi, when it could not be started lately (no NVIDIA driver).
  core::AbsentTools absent_tools_{kAbsentHardwareToolMemory};
};

}  // namespace

HardwareReadings& this_machine_hardware() {
  static WindowsHardware hardware;
  return hardware;
}

}  // namespace ondra::platform
