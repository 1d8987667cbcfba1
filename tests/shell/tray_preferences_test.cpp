/*
 * Checks how the choice to minimize on close is parsed, saved and read back, and how a start with
 * the tray flag hides the main window. The parser is tried on bare texts, then the save and load
 * pair on a real file, then the same pair while saves are being killed. Anything other than a
 * valid stored true reads as false, so a missing or damaged file never turns the choice on. The
 * file tests depend on LOCALAPPDATA, which selects the folder that is written.
 */
#include "shell/tray_preferences.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "core/files.hpp"
#include "core/kill_during_saves.hpp"
#include "shell/app_setup.hpp"
#include "shell/data_folder.hpp"
#include "shell/fake_window_host.hpp"
#include "shell/launch_arguments.hpp"
#include "shell/usage_app_handle.hpp"
#include "test_environment.hpp"

namespace ondra::shell {
namespace {

using TrayPreferencesTest = testing::DataFolderTest;

// Unknown members may be present and even repeat, but the known key must occur once, at the top
// level, with a real boolean. A one-element array also stands for the record, so "[true]" is
// accepted and "[true, true]" is not. A byte order mark, invalid UTF-8 in another member, text
// after the record and very deep nesting each make the whole text invalid. The explicit length 27
// is the 25 characters of the record plus a zero byte and an 'x', which a plain literal would
// lose.
TEST(TrayPreferencesFile, ReadsOnlyAValidRecord) {
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"{\n  \"minimizeOnClose\": true\n}", true},
      {"  {\"minimizeOnClose\": true, \"other\": 1}\n\t", true},
      {"{\"other\": 1, \"other\": 2, \"minimizeOnClose\": true}", true},
      {"[true]", true},
      {"{\"minimizeOnClose\": false}", false},
      {"{\"minimizeOnClose\": 1}", false},
      {"{\"minimizeOnClose\": \"true\"}", false},
      {"{}", false},
      {"{\"minimizeOnClose\": true, \"minimizeOnClose\": true}", false},
      {"{\"nested\": {\"minimizeOnClose\": true}}", false},
      {"{\"minimizeOnClose\": true} x", false},
      {"{\"minimizeOnClose\": true}{}", false},
      {"\xEF\xBB\xBF{\"minimizeOnClose\": true}", false},
      {"{\"minimizeOnClose\": true, \"name\": \"\xFF\"}", false},
      {"[true, true]", false},
      {"[]", false},
      {"true", false},
      {"", false},
      {std::string("{\"minimizeOnClose\": true}\0x", 27), false},
      {"{\"minimizeOnClose\": true, \"deep\": " + std::string(60'000, '[') + std::string(60'000, ']') + "}", false},
  };
  // The cut to 80 characters keeps the case with 120,000 brackets from flooding a failure message.
  for (const Case& c : cases) EXPECT_EQ(parse_minimize_on_close(c.text), c.expected) << c.text.substr(0, 80);
}

// The exact text matters: two spaces of indent and no newline at the end. Saving false writes a
// record too; it does not remove the file.
TEST_F(TrayPreferencesTest, MissingFileReadsFalseAndASaveWritesTheThreeLines) {
  EXPECT_FALSE(load_minimize_on_close());
  ASSERT_TRUE(save_tray_preferences(true).ok());
  EXPECT_EQ(core::read_file(data_folder() / "tray-preferences.json").value(), "{\n  \"minimizeOnClose\": true\n}");
  EXPECT_TRUE(load_minimize_on_close());
  ASSERT_TRUE(save_tray_preferences(false).ok());
  EXPECT_EQ(core::read_file(data_folder() / "tray-preferences.json").value(), "{\n  \"minimizeOnClose\": false\n}");
  EXPECT_FALSE(load_minimize_on_close());
}

TEST(TrayPreferencesKillTest, AKillDuringASaveLeavesTheOldOrTheNewChoice) {
  const auto folder = test_support::kill_test_folder("ondra-tray-kill");
  // A run that stopped early skips the removal at the end, so its leftovers are cleared here.
  std::filesystem::remove_all(folder);
  test_support::ScopedEnvironment local("LOCALAPPDATA", folder.string());
  const std::string saved_true = tray_preferences_text({true}), saved_false = tray_preferences_text({false});
  // A complete file must exist before the first kill, since the check after a round requires a
  // readable one.
  ASSERT_TRUE(save_tray_preferences(true).ok());
  test_support::kill_during_saves(
      120, [](unsigned n) { (void)save_tray_preferences(n % 2 != 0); },
      [&](int round) {
        // A failed assertion here leaves only this lambda, so it ends the check of one round and
        // not the test. Comparing with the two complete texts catches a file that is empty, cut
        // short or mixed.
        const auto text = core::read_file(tray_preferences_path());
        ASSERT_TRUE(text.ok()) << "round " << round;
        ASSERT_TRUE(*text == saved_true || *text == saved_false) << "round " << round << ": " << *text;
        EXPECT_EQ(load_minimize_on_close(), *text == saved_true);  // what the next start reads
      });
  struct stat info {};
  ASSERT_EQ(::stat(tray_preferences_path().c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::filesystem::remove_all(folder);
}

TEST(MinimizedToTrayFlag, MatchesOnlyTheWholeArgument) {
  struct Case {
    std::vector<std::string> arguments;
    bool expected;
  } cases[] = {
      {{"ondra", "--minimized-to-tray"}, true},
      {{"--minimized-to-tray", "ondra"}, true},
      {{"ondra", "--MINIMIZED-TO-TRAY"}, false},
      {{"ondra", "--minimized-to-tra"}, false},
      {{"ondra", "--minimized-to-tray=1"}, false},
      {{"ondra", " --minimized-to-tray"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_minimized_to_tray_flag(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
  }
}

// The main window is made visible first, so that finding it hidden proves the setup did it.
TEST(SetupApp, StartedToTheTrayHidesMainAndHandsTheHandleOn) {
  auto app = std::make_shared<testing::FakeApp>();
  app->host.windows["main"].visible = true;
  std::ostringstream errors;
  const std::vector<std::string> arguments{"ondra", "--minimized-to-tray"};
  ASSERT_TRUE(setup_app(app, arguments, errors).ok());
  EXPECT_FALSE(app->host.windows["main"].visible);
  EXPECT_EQ(usage_app_handle(), app);
  EXPECT_EQ(errors.str(), "");
}

}  // namespace
}  // namespace ondra::shell
