/*
 * Turns numeric failure codes from errno, Win32, Winsock and HRESULT values into one short
 * Portuguese sentence with the code kept after it. The work goes in two steps: a lookup maps the
 * number to a SystemFailure or to none, and failure_text words that value, so both systems share
 * the same sentences. The text builders then join sentence and code, with kUnknownSystemFailure
 * standing in when the lookup finds nothing. There is no mutable state, so the functions can be
 * called in any order and from any thread.
 */
#include "core/system_errors.hpp"

#include <cerrno>
#include <cstdio>

#include "core/text.hpp"

namespace ondra::core {

namespace {

using F = SystemFailure;

// One row of the Windows table. The code is stored bare, without an HRESULT wrapping, because
// windows_failure strips that before it compares.
struct Code {
  std::uint32_t code;
  // Several codes may share one failure: 32 and 33 both read as file_in_use, so the number after
  // the text is what still tells them apart.
  SystemFailure failure;
};

// Win32 and Winsock codes by number: this table is portable, so that the Windows readers and
// their tests read the same texts on either system.
constexpr Code kWindowsCodes[] = {
    {2, F::not_found},                // ERROR_FILE_NOT_FOUND
    {3, F::path_not_found},           // ERROR_PATH_NOT_FOUND
    {4, F::too_many_open_files},      // ERROR_TOO_MANY_OPEN_FILES
    {5, F::access_denied},            // ERROR_ACCESS_DENIED
    {6, F::invalid_handle},           // ERROR_INVALID_HANDLE
    {8, F::out_of_memory},            // ERROR_NOT_ENOUGH_MEMORY
    {14, F::out_of_memory},           // ERROR_OUTOFMEMORY
    {15, F::drive_not_found},         // ERROR_INVALID_DRIVE
    {17, F::cross_device},            // ERROR_NOT_SAME_DEVICE
    {19, F::read_only},               // ERROR_WRITE_PROTECT
    {21, F::not_ready},               // ERROR_NOT_READY
    {23, F::io_error},                // ERROR_CRC
    {29, F::io_error},                // ERROR_WRITE_FAULT
    {30, F::io_error},                // ERROR_READ_FAULT
    {32, F::file_in_use},             // ERROR_SHARING_VIOLATION
    {33, F::file_in_use},             // ERROR_LOCK_VIOLATION
    {38, F::no_data},                 // ERROR_HANDLE_EOF
    {39, F::no_space},                // ERROR_HANDLE_DISK_FULL
    {50, F::not_supported},           // ERROR_NOT_SUPPORTED
    {53, F::path_not_found},          // ERROR_BAD_NETPATH
    {64, F::connection_closed},       // ERROR_NETNAME_DELETED
    {67, F::path_not_found},          // ERROR_BAD_NET_NAME
    {80, F::already_exists},          // ERROR_FILE_EXISTS
    {87, F::invalid_argument},        // ERROR_INVALID_PARAMETER
    {109, F::broken_pipe},            // ERROR_BROKEN_PIPE
    {112, F::no_space},               // ERROR_DISK_FULL
    {123, F::invalid_name},           // ERROR_INVALID_NAME
    {145, F::folder_not_empty},       // ERROR_DIR_NOT_EMPTY
    {161, F::invalid_name},           // ERROR_BAD_PATHNAME
    {170, F::busy},                   // ERROR_BUSY
    {183, F::already_exists},         // ERROR_ALREADY_EXISTS
    {193, F::bad_executable},         // ERROR_BAD_EXE_FORMAT
    {206, F::name_too_long},          // ERROR_FILENAME_EXCED_RANGE
    {231, F::busy},                   // ERROR_PIPE_BUSY
    {232, F::broken_pipe},            // ERROR_NO_DATA (the pipe is being closed)
    {258, F::timed_out},              // WAIT_TIMEOUT
    {267, F::not_a_folder},           // ERROR_DIRECTORY
    {740, F::elevation_required},     // ERROR_ELEVATION_REQUIRED
    {995, F::cancelled},              // ERROR_OPERATION_ABORTED
    {1168, F::not_found},             // ERROR_NOT_FOUND
    {1223, F::cancelled},             // ERROR_CANCELLED
    {1225, F::connection_refused},    // ERROR_CONNECTION_REFUSED
    {1231, F::network_unreachable},   // ERROR_NETWORK_UNREACHABLE
    {1232, F::host_unreachable},      // ERROR_HOST_UNREACHABLE
    {1236, F::connection_aborted},    // ERROR_CONNECTION_ABORTED
    {1314, F::not_permitted},         // ERROR_PRIVILEGE_NOT_HELD
    {1460, F::timed_out},             // ERROR_TIMEOUT
    {1920, F::access_denied},         // ERROR_CANT_ACCESS_FILE
    {10013, F::access_denied},        // WSAEACCES
    {10035, F::try_again},            // WSAEWOULDBLOCK
    {10048, F::address_in_use},       // WSAEADDRINUSE
    {10051, F::network_unreachable},  // WSAENETUNREACH
    {10053, F::connection_aborted},   // WSAECONNABORTED
    {10054, F::connection_reset},     // WSAECONNRESET
    {10057, F::not_connected},        // WSAENOTCONN
    {10060, F::timed_out},            // WSAETIMEDOUT
    {10061, F::connection_refused},   // WSAECONNREFUSED
    {10065, F::host_unreachable},     // WSAEHOSTUNREACH
    {11001, F::host_not_found},       // WSAHOST_NOT_FOUND
};

// The wide parameter takes both a signed errno and an unsigned 32-bit code without changing the
// value: 0x80070005 prints as 2147942405, where a 32-bit int would turn it negative.
std::string with_os_code(std::string_view text, long long code) {
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// Joins the two steps for the functions that take a bare code: a lookup that found nothing still
// gives a readable sentence, and the code added afterwards keeps the detail.
std::string_view text_or_unknown(std::optional<SystemFailure> failure) {
  return failure ? failure_text(*failure) : kUnknownSystemFailure;
}

}  // namespace

// The views returned point at string literals, so they stay valid for the whole run and callers
// may keep them. The switch has no default, which lets a compiler that checks enum switches report
// a new enumerator that has no text.
std::string_view failure_text(SystemFailure failure) {
  switch (failure) {
    case F::not_found:
      return "Arquivo ou pasta não encontrado";
    // Comes from the Windows table alone, for codes 3, 53 and 67; errno has just ENOENT for a
    // missing file and a missing parent folder, so posix_failure answers not_found for both.
    case F::path_not_found:
      return "Caminho não encontrado";
    case F::drive_not_found:
      return "Unidade não encontrada";
    case F::device_not_found:
      return "Dispositivo não encontrado";
    case F::process_not_found:
      return "Processo não encontrado";
    case F::access_denied:
      return "Acesso negado";
    case F::not_permitted:
      return "Operação não permitida";
    case F::elevation_required:
      return "A operação exige privilégios de administrador";
    case F::already_exists:
      return "O arquivo ou a pasta já existe";
    case F::not_a_folder:
      return "Não é uma pasta";
    case F::is_a_folder:
      return "É uma pasta";
    case F::folder_not_empty:
      return "A pasta não está vazia";
    case F::file_in_use:
      return "O arquivo está em uso por outro processo";
    case F::busy:
      return "Dispositivo ou recurso ocupado";
    case F::no_space:
      return "Não há espaço livre no disco";
    case F::quota_exceeded:
      return "Cota de disco excedida";
    case F::read_only:
      return "O disco está protegido contra gravação";
    case F::file_too_large:
      return "Arquivo grande demais";
    case F::name_too_long:
      return "Nome de arquivo longo demais";
    case F::invalid_name:
      return "Nome de arquivo, pasta ou volume inválido";
    case F::invalid_argument:
      return "Argumento inválido";
    case F::invalid_handle:
      return "Identificador inválido";
    case F::too_many_links:
      return "Links simbólicos demais no caminho";
    case F::too_many_open_files:
      return "Arquivos abertos demais";
    case F::out_of_memory:
      return "Memória insuficiente";
    case F::try_again:
      return "Recurso temporariamente indisponível";
    case F::interrupted:
      return "Chamada do sistema interrompida";
    case F::io_error:
      return "Erro de entrada e saída";
    case F::not_ready:
      return "O dispositivo não está pronto";
    case F::cross_device:
      return "Não é possível mover entre discos diferentes";
    case F::bad_executable:
      return "Formato de executável inválido";
    case F::connection_refused:
      return "Conexão recusada";
    case F::connection_reset:
      return "Conexão redefinida pelo outro lado";
    case F::connection_aborted:
      return "Conexão interrompida";
    case F::connection_closed:
      return "Conexão encerrada";
    case F::broken_pipe:
      return "A comunicação com o outro processo foi interrompida";
    case F::timed_out:
      return "Tempo esgotado";
    case F::network_unreachable:
      return "Rede inacessível";
    case F::host_unreachable:
      return "Servidor inacessível";
    case F::host_not_found:
      return "Servidor não encontrado";
    case F::not_connected:
      return "Não conectado";
    case F::address_in_use:
      return "Endereço já em uso";
    // Neither lookup here yields this value, nor bad_state or internal_error below. They get their
    // text for callers that choose the failure themselves and pass it in, as coded_error_text
    // allows.
    case F::secure_connection_failed:
      return "Falha na conexão segura";
    case F::cancelled:
      return "Operação cancelada";
    case F::not_supported:
      return "Operação não suportada";
    case F::protocol_error:
      return "Erro de protocolo";
    case F::bad_state:
      return "Estado inválido";
    case F::no_data:
      return "Sem dados";
    case F::internal_error:
      return "Erro interno";
  }
  // Reached when the value matches no enumerator, such as an integer cast to the enum; without
  // this return the function would run off its end, which is undefined behaviour.
  return kUnknownSystemFailure;
}

// Answers none instead of a generic failure, so the caller decides how an unlisted number is
// worded. Every name used as a case must have a distinct value on the target C library, or the
// switch does not compile.
std::optional<SystemFailure> posix_failure(int error_number) {
  // A switch over the symbolic names: the numbers differ between C libraries, and where two
  // names share a number (EAGAIN and EWOULDBLOCK) only one may be a case.
  switch (error_number) {
    case ENOENT:
      return F::not_found;
    // Both names mean that the device behind a path is missing, so they share one text.
    case ENXIO:
    case ENODEV:
      return F::device_not_found;
    case ESRCH:
      return F::process_not_found;
    // EACCES and EPERM stay apart: the first is usually about the permissions of a file or folder,
    // the second about an operation the user may not perform at all.
    case EACCES:
      return F::access_denied;
    case EPERM:
      return F::not_permitted;
    case EEXIST:
      return F::already_exists;
    case ENOTDIR:
      return F::not_a_folder;
    case EISDIR:
      return F::is_a_folder;
    case ENOTEMPTY:
      return F::folder_not_empty;
    // Raised for a program file that is being executed, which gives the same text as the Windows
    // sharing and lock violations, 32 and 33.
    case ETXTBSY:
      return F::file_in_use;
    case EBUSY:
      return F::busy;
    case ENOSPC:
      return F::no_space;
#ifdef EDQUOT
    // Not every C library defines EDQUOT, hence the guard around this case.
    case EDQUOT:
      return F::quota_exceeded;
#endif
    case EROFS:
      return F::read_only;
    case EFBIG:
      return F::file_too_large;
    case ENAMETOOLONG:
      return F::name_too_long;
    case EINVAL:
      return F::invalid_argument;
    case EBADF:
      return F::invalid_handle;
    case ELOOP:
      return F::too_many_links;
    // EMFILE is the limit of the process and ENFILE that of the whole system; the text is the same
    // and the code after it tells which one was hit.
    case EMFILE:
    case ENFILE:
      return F::too_many_open_files;
    case ENOMEM:
      return F::out_of_memory;
    case EAGAIN:
      return F::try_again;
    case EINTR:
      return F::interrupted;
    case EIO:
      return F::io_error;
    case EXDEV:
      return F::cross_device;
    case ENOEXEC:
      return F::bad_executable;
    case ECONNREFUSED:
      return F::connection_refused;
    case ECONNRESET:
      return F::connection_reset;
    case ECONNABORTED:
      return F::connection_aborted;
    case EPIPE:
      return F::broken_pipe;
    case ETIMEDOUT:
      return F::timed_out;
    case ENETUNREACH:
      return F::network_unreachable;
    case EHOSTUNREACH:
      return F::host_unreachable;
    case ENOTCONN:
      return F::not_connected;
    case EADDRINUSE:
      return F::address_in_use;
    case ECANCELED:
      return F::cancelled;
    case ENOSYS:
      return F::not_supported;
    case ENOTSUP:
      return F::not_supported;
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    // Where both names have the same number, as on Linux, this would be a duplicate case label and
    // a compile error, so it is built only where they differ.
    case EOPNOTSUPP:
      return F::not_supported;
#endif
    case EPROTO:
      return F::protocol_error;
    // Zero lands here too, so system_error_text(0) gives "Erro do sistema (os error 0)" and not a
    // success text.
    default:
      return std::nullopt;
  }
}

// A wrapped code is reduced before the search: 0x80070020 becomes 0x20, which is 32, and reads as
// file_in_use. An HRESULT of another facility, such as 0x80004005, keeps all its bits and matches
// no row.
std::optional<SystemFailure> windows_failure(std::uint32_t code) {
  // HRESULT_FROM_WIN32: severity bit, facility 7, the Win32 code in the low word.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  // A linear scan, so the ascending order of the rows is for readers only. The first match wins,
  // which means a second row for the same code would have no effect.
  for (const Code& entry : kWindowsCodes)
    if (entry.code == code) return entry.failure;
  return std::nullopt;
}

// The number is printed as it was given, whether or not the table names it.
std::string system_error_text(int error_number) {
  return with_os_code(text_or_unknown(posix_failure(error_number)), error_number);
}

// The category has to be looked at before the value, because the same number means different
// things in each: 5 is access denied in Win32 but EIO, an input/output error, in errno.
std::string system_error_text(const std::error_code& error) {
#ifdef _WIN32
  // On Windows the system category carries Win32 codes. Codes of the generic category skip this
  // branch and are read as errno values below.
  if (error.category() == std::system_category())
    return windows_system_error_text(static_cast<std::uint32_t>(error.value()));
#endif
  return system_error_text(error.value());
}

// The lookup unwraps its own copy of the code, so an HRESULT is found by its low word yet shown
// whole, in decimal, after the text.
std::string windows_system_error_text(std::uint32_t code) {
  return with_os_code(text_or_unknown(windows_failure(code)), code);
}

// The lookup is left to the caller, who passes its result as `failure`. The wording is tried in
// order: the failure's text, the trimmed fallback, then the unknown text.
std::string coded_error_text(std::optional<SystemFailure> failure, std::uint32_t code, std::string_view fallback) {
  // Needs 11 bytes: "0x", eight digits and the terminating null. A 32-bit value never takes more
  // than eight hex digits.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  // A known failure wins even when a fallback is given. The trimmed view points into the caller's
  // text, so it is copied into a string before this function returns.
  const std::string_view text = failure ? failure_text(*failure) : trim(fallback);
  // Trimming first makes a fallback of nothing but white space count as empty, so the code is
  // never preceded by a blank text.
  return std::string(text.empty() ? kUnknownSystemFailure : text) + " (" + hex + ")";
}

}  // namespace ondra::core
