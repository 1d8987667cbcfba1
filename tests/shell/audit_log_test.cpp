/*
 * Checks the in-memory audit log: how an operation name becomes a category, how a message is
 * shortened, how entries are numbered and dropped, and when debug mode decides whether a write
 * happens. The log outlives a single test, so the tests look at the newest entry or compare with a
 * size or sequence taken earlier instead of assuming an empty log. Debug mode is kept in a file
 * below LOCALAPPDATA, which the fixture points at a fresh folder before each body, so those tests
 * start with the mode off.
 */
#include "shell/audit_log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "core/files.hpp"
#include "shell/command_table.hpp"
#include "test_environment.hpp"

namespace ondra::shell {
namespace {

namespace fs = std::filesystem;

// Each test gets its own data folder.
class AuditLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs at the same time apart, and the test name keeps the tests of
    // one run apart.
    folder_ = fs::temp_directory_path() / ("ondra-audit-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that crashed may have left a folder of this name, and a debug mode file in it would
    // start the test with the mode on.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    test_support::set_environment("LOCALAPPDATA", folder_.string());
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

// Order matters where a name could fit two rules: "disk_cleanup" is storage, yet "disk_process" is
// a system action. "Process_list" falls to application, so matching heeds case.
TEST(AuditCategory, TakesTheFirstRuleThatMatches) {
  struct Case {
    const char* operation;
    const char* category;
  } cases[] = {
      {"refresh_recent_files", "storage"},
      {"terminate_process", "system_action"},
      {"subscription_usage_codex", "telemetry"},
      {"debug_mode_changed", "application"},
      {"disk_process", "system_action"},
      {"Process_list", "application"},
      {"startup_items", "system_action"},
      {"quota", "telemetry"},
      {"interface_render", "interface"},
      {"performance_details", "telemetry"},
      {"system_overview", "telemetry"},
      {"disk_cleanup", "storage"},
  };
  for (const auto& c : cases) EXPECT_EQ(audit_category(c.operation), c.category) << c.operation;
}

TEST(AuditMessage, KeepsTheFirstLineUpTo320Characters) {
  EXPECT_EQ(audit_message("primeira\r\nsegunda"), "primeira");
  EXPECT_EQ(audit_message(""), "Sem detalhes");
  // The placeholder stands for an empty input, not for an empty result: here the first line is
  // empty and stays so.
  EXPECT_EQ(audit_message("\nsegunda"), "");
  EXPECT_EQ(audit_message(std::string(400, 'x')), std::string(320, 'x'));
  std::string accented;
  // Each "ç" takes two bytes in UTF-8, so 660 bytes go in and 640 come out; a cut at 320 bytes
  // would keep 160 letters.
  for (int i = 0; i < 330; ++i) accented += "ç";
  EXPECT_EQ(audit_message(accented).size(), 320u * 2);  // characters, not bytes
}

TEST_F(AuditLogTest, NumbersEntriesAcrossClearsAndKeepsTheNewest500) {
  write_audit_entry("first", 0, "ok", "m");
  const auto first = audit_log_snapshot().back().sequence;
  ASSERT_TRUE(clear_audit_log().ok());
  EXPECT_TRUE(audit_log_snapshot().empty());
  write_audit_entry("after_clear", 0, "ok", "m");
  EXPECT_EQ(audit_log_snapshot().back().sequence, first + 1);

  ASSERT_TRUE(clear_audit_log().ok());
  // With n as the first sequence, the entry after the clear took n + 1 and these take n + 2 to n +
  // 502. The 501st write pushes out n + 2, which leaves n + 3 at the front.
  for (int i = 0; i < 501; ++i) write_audit_entry("fill", 1, "ok", "m");
  const auto entries = audit_log_snapshot();
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front().sequence, first + 3);  // the first of the 501 left
  EXPECT_EQ(entries.back().sequence, first + 502);
  EXPECT_EQ(audit_status().entry_count, 500u);
}

TEST_F(AuditLogTest, WritesTheEntryRecord) {
  write_audit_entry("terminate_process", 42, "error", "falhou\ndetalhe");
  const AuditEntry e = audit_log_snapshot().back();
  EXPECT_EQ(e.category, "system_action");
  EXPECT_EQ(e.severity, "error");
  EXPECT_EQ(e.message, "falhou");
  EXPECT_EQ(e.source, "native-backend");
  const auto json = to_json(e);
  // Keys are gathered in the order they are written, so this fails when one moves as well as when
  // one is missing.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"sequence", "timestampUnixMs", "operation", "category", "source",
                                            "durationMs", "outcome", "severity", "message"}));
  EXPECT_EQ(json["durationMs"], 42);
}

TEST_F(AuditLogTest, ReadsDebugModeFromItsFileOnEveryCheck) {
  // Blanks and line ends around the digit are ignored, but nothing else is: "01" and "1 1" are
  // off. The last literal is split because the escape would otherwise take the 1 as one more hex
  // digit.
  struct Case {
    const char* content;
    bool on;
  } cases[] = {{"1", true}, {"1\n", true}, {"  1  ", true}, {"\r\n1\r\n", true}, {"true", false},
               {"01", false}, {"1 1", false}, {"", false}, {"0", false}, {"\xFF" "1", false}};
  EXPECT_FALSE(get_debug_mode());  // no file
  for (const auto& c : cases) {
    ASSERT_TRUE(core::create_folders(debug_mode_path().parent_path()).ok());
    ASSERT_TRUE(core::write_file(debug_mode_path(), c.content).ok());
    EXPECT_EQ(get_debug_mode(), c.on) << '"' << c.content << '"';
  }
}

// A page that reads the audit log as soon as "terminate_process" answers must find its entry.
TEST_F(AuditLogTest, TerminateProcessWritesItsEntryBeforeAnswering) {
  ASSERT_TRUE(set_debug_mode(true).ok());
  std::promise<std::vector<AuditEntry>> seen_at_answer;
  Request request;
  request.command = "terminate_process";
  request.args = core::Json{{"id", 0}};  // refused before any process is looked at
  request.window = "main";
  // The snapshot is taken inside the reply itself. Taken after the wait below, it could also hold
  // an entry written just after the answer, and a wrong order would pass.
  request.reply = [&seen_at_answer](bool, core::Json) { seen_at_answer.set_value(audit_log_snapshot()); };
  ASSERT_TRUE(dispatch_command(std::move(request)));
  auto future = seen_at_answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto entries = future.get();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().operation, "terminate_process");
  EXPECT_EQ(entries.back().message, "Ação recusada ou falhou");
}

TEST_F(AuditLogTest, SetDebugModeWritesTheFileAndAlwaysRecordsTheChange) {
  ASSERT_EQ(set_debug_mode(true).value(), true);
  EXPECT_EQ(core::read_file(debug_mode_path()).value(), "1");
  EXPECT_EQ(audit_log_snapshot().back().message, "Auditoria ativada pelo usuário");

  // Switching off is recorded too, although the mode is already off in the file once the call
  // returns.
  ASSERT_EQ(set_debug_mode(false).value(), false);
  EXPECT_EQ(core::read_file(debug_mode_path()).value(), "0");
  const AuditEntry e = audit_log_snapshot().back();
  EXPECT_EQ(e.operation, "debug_mode_changed");
  EXPECT_EQ(e.message, "Auditoria desativada pelo usuário");
  EXPECT_EQ(e.category, "application");
  EXPECT_EQ(e.duration_ms, 0u);
}

TEST_F(AuditLogTest, SetDebugModeFailsWhenTheDataFolderCannotBeMade) {
  // A file where the data folder should be.
  const fs::path blocker = folder_ / "blocked";
  // A folder cannot be made below a regular file, whatever rights the test runs with, so the
  // failure does not depend on the user.
  ASSERT_TRUE(core::write_file(blocker, "x").ok());
  test_support::set_environment("LOCALAPPDATA", blocker.string());
  const auto before = audit_log_snapshot().size();
  auto result = set_debug_mode(true);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Não foi possível preparar o diagnóstico local: ")) << result.error();
  EXPECT_EQ(audit_log_snapshot().size(), before);
}

TEST_F(AuditLogTest, RecordsInterfaceErrorsEvenWithDebugModeOff) {
  record_interface_error("", "stack");
  AuditEntry e = audit_log_snapshot().back();
  EXPECT_EQ(e.message, "Falha de interface");
  EXPECT_EQ(e.outcome, "error");
  EXPECT_EQ(e.severity, "error");
  EXPECT_EQ(e.category, "interface");
  EXPECT_EQ(e.source, "web-interface");
  // Interface errors have a shorter limit than audit_message: of 300 letters 240 stay, where 320
  // would have let them all through.
  record_interface_error(std::string(300, 'y') + "\nmore", "stack");
  EXPECT_EQ(audit_log_snapshot().back().message, std::string(240, 'y'));
}

TEST_F(AuditLogTest, TimedCommandsWriteOnlyInDebugMode) {
  const auto before = audit_log_snapshot().size();
  // No debug mode file exists yet in the fresh folder, so this call must leave the log as it was.
  audit_timed("system_overview", core::monotonic_now(), true, "");
  EXPECT_EQ(audit_log_snapshot().size(), before);

  ASSERT_TRUE(set_debug_mode(true).ok());
  audit_timed("system_overview", core::monotonic_now(), false, "Falha na coleta");
  const AuditEntry e = audit_log_snapshot().back();
  EXPECT_EQ(e.operation, "system_overview");
  EXPECT_EQ(e.outcome, "error");
  EXPECT_EQ(e.message, "Falha na coleta");
  // An empty text on success is replaced by a fixed one, while the failure above keeps the text it
  // was given.
  audit_timed("system_overview", core::monotonic_now(), true, "");
  EXPECT_EQ(audit_log_snapshot().back().message, "Concluído");
}

TEST_F(AuditLogTest, DescribesItselfForTheDebugSection) {
  const auto json = to_json(audit_status());
  EXPECT_EQ(json["retentionLimit"], 500);
  EXPECT_EQ(json["platform"], "windows");
  EXPECT_EQ(json["applicationVersion"], "1.0.0");
  EXPECT_EQ(json["persistence"], "Somente memória desta execução; encerrando o Ondra, os eventos são descartados");
  EXPECT_EQ(json["dataResidency"], "Processado e mantido localmente; nenhum evento é enviado pela rede");
  EXPECT_GT(json["sessionStartedUnixMs"].get<std::uint64_t>(), 0u);
}

}  // namespace
}  // namespace ondra::shell
