// The system's icon source on this machine: a program with a desktop entry and a themed icon,
// both installed into a data folder of the test's own, and a program without either.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/base64.hpp"
#include "shell/app_icons.hpp"

namespace ondra::shell {
namespace {

namespace fs = std::filesystem;

constexpr int kSourceSize = 48;  // the theme's icon is scaled to the large icon's 32

// Missing parent folders are created first, since opening the stream would otherwise fail without
// any error being raised here.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void write_program(const fs::path& path) {
  write_file(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), 0755);
}

class SystemIconSource : public ::testing::Test {
 protected:
  // The icon theme and the desktop entries read these folders once per process.
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("ondra-icon-source-" + std::to_string(::getpid()));
    const fs::path data = root_ / "share";
    RgbaImage orange{kSourceSize, kSourceSize, {}};
    // Each pixel is four bytes, red, green, blue and full alpha, so the buffer ends at 48 * 48 * 4
    // = 9216 bytes.
    for (int i = 0; i < kSourceSize * kSourceSize; ++i) orange.pixels.insert(orange.pixels.end(), {239, 143, 18, 255});
    write_file(data / "icons" / "hicolor" / "48x48" / "apps" / "ondra-probe-icon.png", *encode_png(orange));
    write_program(root_ / "bin" / "probe-tool");
    write_program(root_ / "bin" / "plain-tool");
    // Three names have to agree: Exec holds the probe's full path, Icon matches the PNG's file
    // name without its extension, and both files lie below the folder set as XDG_DATA_HOME. The
    // arguments after the path mean that Exec cannot be compared with the program as a whole.
    write_file(data / "applications" / "ondra-probe.desktop",
               "[Desktop Entry]\nType=Application\nName=Probe\nExec=" + (root_ / "bin" / "probe-tool").string() +
                   " --start %U\nIcon=ondra-probe-icon\n");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("PROBE_ROOT", root_.c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  // Static because the suite's set-up runs before any test object exists.
  static fs::path root_;
};

fs::path SystemIconSource::root_;

// A PNG starts with an 8-byte signature, then the header chunk's length and type, so the width
// sits big-endian in bytes 16 to 19: 0, 0, 0, 32 gives 32. Callers must check the URL prefix
// first, as substr throws on a shorter text.
int png_width(const std::string& data_url) {
  const auto png = core::decode_base64(std::string_view(data_url).substr(std::string("data:image/png;base64,").size()));
  if (!png || png->size() < 24 || png->substr(1, 3) != "PNG") return -1;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>((*png)[i]); };
  return (byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19);
}

TEST_F(SystemIconSource, AProgramWithADesktopEntryGetsItsThemedIconAtThirtyTwoPixels) {
  auto icon = app_icon_data_url(root_ / "bin" / "probe-tool");
  ASSERT_TRUE(icon);
  ASSERT_TRUE(icon->starts_with("data:image/png;base64,"));
  EXPECT_EQ(png_width(*icon), 32);
}

TEST_F(SystemIconSource, AProgramWithoutEntryOrThemedIconAndAMissingFileHaveNone) {
  // This file exists and is executable, so only the lack of a desktop entry and themed icon
  // explains the empty result.
  EXPECT_FALSE(app_icon_data_url(root_ / "bin" / "plain-tool"));
  EXPECT_FALSE(app_icon_data_url(root_ / "bin" / "missing-tool"));
  EXPECT_FALSE(app_icon_data_url(root_ / "bin"));
}

TEST_F(SystemIconSource, ACommandLineWithQuotesArgumentsAndVariablesFindsTheProgram) {
  // The unset variable sits among the arguments and must not hinder finding the program. Comparing
  // with the direct lookup shows that both routes end at the same file.
  auto icon = icon_for_command_line("  \"%PROBE_ROOT%/bin/probe-tool\" --minimized %UNSET%");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon, app_icon_data_url(root_ / "bin" / "probe-tool"));
  EXPECT_FALSE(icon_for_command_line("\"%PROBE_ROOT%/bin/plain-tool\" --x"));
}

}  // namespace
}  // namespace ondra::shell
