/*
 * Switches a program's autostart entry on and off and reads it back by running reg.exe. Switching
 * on writes the Run value first and then the StartupApproved value, while switching off writes
 * only the latter; both end by clearing the start-up cache and querying the registry again. The
 * answer therefore comes from what reg.exe reports, not from what was asked for. The clock and the
 * executable path come in through the host, and the byte and text helpers convert the 12-byte
 * switch value to and from reg.exe's hexadecimal form.
 */
#include "services/startup.hpp"

#include "core/code_pages.hpp"
#include "core/text.hpp"
#include "platform/own_executable.hpp"
#include "services/startup_inventory.hpp"

namespace ondra::services {

using namespace std::chrono_literals;

namespace {

// FILETIME counts 100 ns units from 1601-01-01; this is the count at 1970-01-01, or 11,644,473,600
// seconds.
constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;
constexpr std::uint64_t kFileTimeUnitsPerSecond = 10'000'000ULL;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Looks at the first two characters only, so "0300AB" gives 3 whatever follows them; shorter or
// non-hexadecimal text gives nothing.
std::optional<std::uint8_t> leading_byte(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const int high = hex_digit(text[0]);
  const int low = hex_digit(text[1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// reg.exe writes in the console's code page, so a path such as C:\Users\João reads right.
std::string trimmed_output(std::string_view bytes) { return std::string(core::trim(core::tool_output_text(bytes))); }

// The deadline holds for each run: switching on takes four runs, two writes and two queries, so it
// can last about 40 seconds.
core::Result<core::ChildOutput> run_reg(std::vector<std::string> args) {
  return run_startup_tool("reg.exe", std::move(args), kRegDeadline);
}

std::vector<std::string> query_args(std::string_view key) {
  return {"query", std::string(key), "/v", std::string(kOwnStartupName)};
}

}  // namespace

StartupApprovedValue startup_approved_value(bool enabled, std::uint64_t file_time) {
  StartupApprovedValue value{};
  value[0] = enabled ? 0x02 : 0x03;
  // A switched-on value keeps bytes 4 to 11 at zero, and file_time is ignored.
  if (enabled) return value;
  const std::uint64_t stamp = file_time - file_time % kFileTimeUnitsPerSecond;
  // Lowest byte first: a file_time of 25,000,000 is rounded to 20,000,000 (0x01312D00), so bytes 4
  // to 7 are 00 2D 31 01 and the rest 0.
  for (std::size_t i = 0; i < 8; ++i) value[4 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
  return value;
}

std::string bytes_to_hex_upper(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

bool startup_data_enabled(std::string_view data) {
  const auto byte = leading_byte(data);
  // 02 reads as on and 03 as off; data without a leading byte also reads as on.
  return !byte || *byte % 2 == 0;
}

bool startup_query_enabled(std::string_view output) {
  for (std::size_t pos = 0; pos < output.size();) {
    while (pos < output.size() && is_ascii_space(output[pos])) ++pos;
    std::size_t end = pos;
    while (end < output.size() && !is_ascii_space(output[end])) ++end;
    const auto token = output.substr(pos, end - pos);
    // The key path, the value name "Ondra" and "REG_BINARY" don't begin with two hexadecimal
    // digits, so the scan passes them and stops at the data.
    if (leading_byte(token)) return startup_data_enabled(token);
    pos = end;
  }
  return true;
}

core::Result<std::uint64_t> system_file_time() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
  if (units < 0) return core::fail("a hora do sistema é anterior a 1970-01-01");
  return kUnixEpochAsFileTime + static_cast<std::uint64_t>(units);
}

// A tool that ran but exited with a failure is still returned as a result, so callers must check
// succeeded() as well.
core::Result<core::ChildOutput> run_startup_tool(const std::string& program, std::vector<std::string> args,
                                                 std::chrono::milliseconds deadline) {
  auto run = core::run_hidden_with_deadline(core::hidden_command(program, std::move(args)), deadline, kStartupToolPoll,
                                            core::kToolPageOutputCap);
  if (!run) return core::fail(run.error());
  if (run->timed_out) return core::fail("o " + program + " não respondeu a tempo");
  return run;
}

StartupHost this_machine_startup_host() { return StartupHost{system_file_time, platform::own_executable_path}; }

core::Status write_startup_approved(bool enabled, const StartupHost& host) {
  // A clock before 1970 stamps the switched-off value with 0.
  const auto now = host.file_time_now();
  const auto value = startup_approved_value(enabled, now ? *now : 0);
  // "/f" overwrites an existing value without reg.exe's confirmation question, which nobody could
  // answer in a hidden run.
  auto run = run_reg({"add", std::string(kUserStartupApprovedKey), "/v", std::string(kOwnStartupName), "/t",
                      "REG_BINARY", "/d", bytes_to_hex_upper(value), "/f"});
  if (!run) return core::fail("Não foi possível atualizar StartupApproved: " + run.error());
  if (!run->succeeded())
    return core::fail("O Windows recusou a atualização de StartupApproved: " + trimmed_output(run->stderr_bytes));
  return core::ok_status();
}

StartupRegistration query_startup_registration() {
  auto entry = run_reg(query_args(kUserRunKey));
  // A failed or timed-out query gives the same answer as a missing value: disabled, with no
  // command.
  if (!entry || !entry->succeeded()) return StartupRegistration{};
  auto approval = run_reg(query_args(kUserStartupApprovedKey));
  const bool enabled =
      !approval || !approval->succeeded() || startup_query_enabled(core::tool_output_text(approval->stdout_bytes));
  return StartupRegistration{enabled, trimmed_output(entry->stdout_bytes)};
}

core::Result<StartupRegistration> apply_startup_registration(bool enabled, const StartupHost& host) {
  if (enabled) {
    auto executable = host.executable_path();
    if (!executable) return core::fail("Não foi possível localizar o executável do Ondra: " + executable.error());
    // The quotes keep a path with spaces in one piece, apart from the flag after it.
    const std::string data = "\"" + *executable + "\" " + std::string(kMinimizedToTrayFlag);
    auto run = run_reg(
        {"add", std::string(kUserRunKey), "/v", std::string(kOwnStartupName), "/t", "REG_SZ", "/d", data, "/f"});
    if (!run) return core::fail("Não foi possível registrar a inicialização: " + run.error());
    if (!run->succeeded())
      return core::fail("O Windows recusou o registro de inicialização: " + trimmed_output(run->stderr_bytes));
  }
  if (auto written = write_startup_approved(enabled, host); !written) return core::fail(written.error());
  // The inventory lists this entry too: its next listing and the overview's count show the
  // change at once instead of after the inventory's cache runs out.
  startup_cache_clear();
  return query_startup_registration();
}

}  // namespace ondra::services
