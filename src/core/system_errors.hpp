#pragma once
// The system's failures in the user's language. The operating system describes its errors in
// English here (strerror without a translation catalogue) or in the ANSI code page there
// (the C++ library's Win32 messages), so the program words the common ones itself, once, and
// keeps the system's code after the text for whoever reads it to a technician.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ondra::core {

// The common failures, each with one Portuguese text (failure_text).
enum class SystemFailure {
  not_found,
  path_not_found,
  drive_not_found,
  device_not_found,
  process_not_found,
  access_denied,
  not_permitted,
  elevation_required,
  already_exists,
  not_a_folder,
  is_a_folder,
  folder_not_empty,
  file_in_use,
  busy,
  no_space,
  quota_exceeded,
  read_only,
  file_too_large,
  name_too_long,
  invalid_name,
  invalid_argument,
  invalid_handle,
  too_many_links,
  too_many_open_files,
  out_of_memory,
  try_again,
  interrupted,
  io_error,
  not_ready,
  cross_device,
  bad_executable,
  connection_refused,
  connection_reset,
  connection_aborted,
  connection_closed,
  broken_pipe,
  timed_out,
  network_unreachable,
  host_unreachable,
  host_not_found,
  not_connected,
  address_in_use,
  secure_connection_failed,
  cancelled,
  not_supported,
  protocol_error,
  bad_state,
  no_data,
  internal_error,
};

// The failure's Portuguese text, without a final full stop, to follow a prefix or stand alone.
std::string_view failure_text(SystemFailure failure);

// The text of a code no entry of the table names.
inline constexpr std::string_view kUnknownSystemFailure = "Erro do sistema";

// An errno value (of this system's C library), or none for a value outside the table.
std::optional<SystemFailure> posix_failure(int error_number);

// A Win32 error code, a Winsock code, or an HRESULT that wraps a Win32 code (0x8007xxxx).
std::optional<SystemFailure> windows_failure(std::uint32_t code);

// "<text> (os error N)" for an errno value.
std::string system_error_text(int error_number);
// As above for a code of the generic category (errno values) or of the system category
// (errno values here, Win32 codes on Windows).
std::string system_error_text(const std::error_code& error);
// As above for a Win32 error code, on either system (the Windows readers' tests run here).
std::string windows_system_error_text(std::uint32_t code);

// "<text> (0x0000001F)": the form of the failures a library or a COM call answers with a
// code of its own. `fallback` words a code the caller's table does not know; when it is
// empty too, the unknown text stands before the code.
std::string coded_error_text(std::optional<SystemFailure> failure, std::uint32_t code, std::string_view fallback = {});

}  // namespace ondra::core
