/*
 * Tests the way from a file's icon to a PNG data URL, and from a command line to the program whose
 * icon is wanted. Fakes stand in for the system's icon source: the source hands out icons, icons
 * hand out bitmaps, and all of them report to one shared counter, so tests can see both leaked
 * handles and repeated extractions. Pixel conversion is checked directly first, then through the
 * cache, whose URLs are decoded again with libpng. The command-line tests move from pure text
 * steps (variables, program part, search path) to resolving real files in a temporary folder.
 */
#include "shell/app_icons.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "core/base64.hpp"

namespace ondra::shell {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every bitmap and icon the fake hands out counts itself while alive.
struct Handles {
  // Goes up in each fake's constructor and down in its destructor, so zero means that everything
  // handed out was destroyed.
  int live = 0;
  // Counts requests to the source, including those that find no icon.
  int extractions = 0;
};

class FakeBitmap final : public platform::IconBitmap {
 public:
  // Keeps a reference to the counter, which must therefore outlive the bitmap.
  FakeBitmap(Handles& handles, platform::BitmapSize size, std::optional<Bytes> bits)
      : handles_(handles), size_(size), bits_(std::move(bits)) {
    ++handles_.live;
  }
  ~FakeBitmap() override { --handles_.live; }
  std::optional<platform::BitmapSize> size() const override { return size_; }
  // Both arguments are ignored and the stored bytes returned as they are, so a test can offer a
  // buffer whose length does not fit the reported size.
  std::optional<Bytes> read_bits(platform::BitmapSize, int) const override { return bits_; }

 private:
  Handles& handles_;
  platform::BitmapSize size_;
  std::optional<Bytes> bits_;
};

// What the fake shell holds for a file: bottom-up BGRA rows and an optional 1-bit mask.
struct FakeImage {
  platform::BitmapSize size{1, 1};
  std::optional<Bytes> colour;
  std::optional<Bytes> mask;  // none: the icon has no mask
  // Makes the icon exist but refuse its bitmaps, a failure that comes after the icon handle was
  // already obtained.
  bool info_fails = false;
};

class FakeIcon final : public platform::FileIcon {
 public:
  FakeIcon(Handles& handles, FakeImage image) : handles_(handles), image_(std::move(image)) { ++handles_.live; }
  ~FakeIcon() override { --handles_.live; }
  // Builds new bitmaps on each call and passes their ownership to the caller, so they count as
  // live separately from the icon.
  std::optional<platform::IconBitmaps> bitmaps() const override {
    if (image_.info_fails) return std::nullopt;
    platform::IconBitmaps bitmaps;
    bitmaps.colour = std::make_unique<FakeBitmap>(handles_, image_.size, image_.colour);
    if (image_.mask) bitmaps.mask = std::make_unique<FakeBitmap>(handles_, image_.size, image_.mask);
    return bitmaps;
  }

 private:
  Handles& handles_;
  FakeImage image_;
};

class FakeSource final : public platform::FileIconSource {
 public:
  std::unique_ptr<platform::FileIcon> large_icon(const std::string& path) override {
    // Counted before the lookup, so that a request for an unknown path shows up as well; the test
    // of cached absences depends on it.
    ++handles.extractions;
    auto found = images.find(path);
    if (found == images.end()) return nullptr;
    return std::make_unique<FakeIcon>(handles, found->second);
  }
  // Keys compare exactly, case included, which lets the case test tell a cache hit from a second
  // request.
  std::map<std::string, FakeImage> images;
  Handles handles;
};

// Runs the conversion without source or cache. The mask is built in place only when the image has
// one; otherwise the converter gets a null pointer.
std::optional<RgbaImage> convert(const FakeImage& image) {
  Handles handles;
  FakeBitmap colour(handles, image.size, image.colour);
  std::optional<FakeBitmap> mask;
  if (image.mask) mask.emplace(handles, image.size, image.mask);
  return icon_bitmap_to_rgba(colour, mask ? &*mask : nullptr);
}

// A 2 x 2 icon: bottom row first, each pixel blue, green, red, alpha.
const Bytes kTwoByTwoWithAlpha = {1, 2, 3, 40, 4,  5,  6,  50,  // bottom row
                                  7, 8, 9, 0,  10, 11, 12, 70};

TEST(IconBitmapToRgba, FlipsRowsAndSwapsRedAndBlueKeepingAlpha) {
  auto image = convert({{2, 2}, kTwoByTwoWithAlpha, std::nullopt});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 2);
  // The source's second row comes out first, and its pixel 7, 8, 9, 0 becomes 9, 8, 7, 0. That
  // zero alpha stays zero because other pixels have a non-zero alpha, so the icon counts as having
  // an alpha channel.
  EXPECT_EQ(image->pixels, (Bytes{9, 8, 7, 0, 12, 11, 10, 70, 3, 2, 1, 40, 6, 5, 4, 50}));
}

TEST(IconBitmapToRgba, AnIconWithoutAlphaTakesItsTransparencyFromTheMaskOrIsOpaque) {
  // Every fourth byte is zero, which is read as an absent alpha channel and not as a fully
  // invisible icon.
  const Bytes no_alpha = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 4, 4, 4, 0};
  // Mask rows bottom-up, each padded to 4 bytes, first pixel in the top bit: the bottom row's
  // second pixel and the top row's first pixel are transparent.
  const Bytes mask = {0b01000000, 0, 0, 0, 0b10000000, 0, 0, 0};
  struct Case {
    const char* what;
    std::optional<Bytes> mask;
    Bytes alphas;  // top row first
  };
  // A set mask bit means transparent. With rows flipped to top first, 10 and then 01 give the
  // alphas 0, 255, 255, 0. A mask two pixels wide and two rows high takes 2 * 4 = 8 bytes, so the
  // single byte in the last row is ignored and the icon becomes opaque.
  const Case cases[] = {
      {"no mask", std::nullopt, {255, 255, 255, 255}},
      {"mask", mask, {0, 255, 255, 0}},
      {"mask of the wrong size counts as none", Bytes{0xFF}, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    auto image = convert({{2, 2}, no_alpha, c.mask});
    ASSERT_TRUE(image) << c.what;
    // Indices 3, 7, 11 and 15 are the alpha bytes of the four RGBA pixels.
    EXPECT_EQ((Bytes{image->pixels[3], image->pixels[7], image->pixels[11], image->pixels[15]}), c.alphas) << c.what;
  }
}

TEST(IconBitmapToRgba, AnUnreadableOrEmptyColourBitmapGivesNothing) {
  EXPECT_FALSE(convert({{2, 2}, std::nullopt, std::nullopt}));
  // A 2 x 2 bitmap needs 2 * 2 * 4 = 16 bytes; three must be refused before any pixel is read.
  EXPECT_FALSE(convert({{2, 2}, Bytes{1, 2, 3}, std::nullopt}));
  EXPECT_FALSE(convert({{0, 2}, Bytes{}, std::nullopt}));
  // The buffer is complete here, so the negative height alone causes the refusal.
  EXPECT_FALSE(convert({{2, -2}, kTwoByTwoWithAlpha, std::nullopt}));
}

// The PNG inside a data URL, read back as RGBA.
std::optional<RgbaImage> read_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url.starts_with(prefix)) return std::nullopt;
  auto png = core::decode_base64(std::string_view(url).substr(prefix.size()));
  if (!png) return std::nullopt;
  png_image description{};
  // libpng's simplified reader requires a zeroed structure with its version set before the first
  // call.
  description.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&description, png->data(), png->size())) return std::nullopt;
  // Has to be set between the two read calls: the first fills in the dimensions, and the format
  // then decides both the conversion and the buffer size computed below, 16 bytes for 2 x 2.
  description.format = PNG_FORMAT_RGBA;
  RgbaImage image{static_cast<int>(description.width), static_cast<int>(description.height), {}};
  image.pixels.resize(PNG_IMAGE_SIZE(description));
  // A row stride of 0 means tightly packed rows, which lets the result be compared directly with
  // the expected bytes.
  if (!png_image_finish_read(&description, nullptr, image.pixels.data(), 0, nullptr)) return std::nullopt;
  return image;
}

TEST(AppIconCache, GivesThePixelsAsAPngDataUrl) {
  FakeSource source;
  source.images["/apps/tool"] = {{2, 2}, kTwoByTwoWithAlpha, std::nullopt};
  AppIconCache cache(source, false);
  auto url = cache.data_url("/apps/tool");
  ASSERT_TRUE(url);
  auto image = read_data_url(*url);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->pixels, (Bytes{9, 8, 7, 0, 12, 11, 10, 70, 3, 2, 1, 40, 6, 5, 4, 50}));
}

// One extraction for the absent path and one for the present one make two, although four lookups
// are made. The all-zero pixel still yields an icon, since without alpha or mask it counts as
// opaque.
TEST(AppIconCache, ExaminesEachKeyOncePerRunAbsencesIncluded) {
  FakeSource source;
  source.images["/apps/tool"] = {{1, 1}, Bytes{0, 0, 0, 0}, std::nullopt};
  AppIconCache cache(source, false);
  EXPECT_FALSE(cache.data_url("/apps/none"));
  EXPECT_FALSE(cache.data_url("/apps/none"));
  const auto first = cache.data_url("/apps/tool");
  EXPECT_EQ(cache.data_url("/apps/tool"), first);
  EXPECT_EQ(source.handles.extractions, 2);
}

TEST(AppIconCache, PathsDifferingInCaseShareAnEntryOnlyWhereFileNamesIgnoreCase) {
  for (bool ignore_case : {true, false}) {
    FakeSource source;
    source.images["C:\\Apps\\Tool.exe"] = {{1, 1}, Bytes{0, 0, 0, 0}, std::nullopt};
    AppIconCache cache(source, ignore_case);
    EXPECT_TRUE(cache.data_url("C:\\Apps\\Tool.exe"));
    // When case is ignored, the second spelling is answered from the first one's entry and the
    // source is asked once. Otherwise it is a new key, the source does not know that spelling, and
    // the count reaches two.
    EXPECT_EQ(cache.data_url("c:\\apps\\TOOL.EXE").has_value(), ignore_case);
    EXPECT_EQ(source.handles.extractions, ignore_case ? 1 : 2);
  }
}

TEST(AppIconCache, ReleasesEveryHandleWhateverStepFails) {
  const FakeImage failing[] = {
      {{1, 1}, Bytes{0, 0, 0, 0}, std::nullopt, true},  // the icon's bitmaps cannot be had
      {{1, 1}, std::nullopt, Bytes{0, 0, 0, 0}},        // the colour read fails
      {{0, 0}, Bytes{}, Bytes{}},                       // no size
      {{1, 1}, Bytes{0, 0, 0, 0}, std::nullopt},        // success, for comparison
  };
  for (const FakeImage& image : failing) {
    FakeSource source;
    source.images["/apps/tool"] = image;
    AppIconCache cache(source, false);
    (void)cache.data_url("/apps/tool");
    // Checked while the cache is still alive, so a cache that held on to an icon or bitmap beside
    // the finished URL would fail here.
    EXPECT_EQ(source.handles.live, 0);
  }
}

// Offers a normal value, an empty one and one that is not valid UTF-8; other names are unset.
std::optional<std::string> fake_environment(const std::string& name) {
  static const std::map<std::string, std::string> variables = {
      {"SystemRoot", "C:\\Windows"}, {"EMPTY", ""}, {"BROKEN", "\xff"}};
  auto found = variables.find(name);
  if (found == variables.end()) return std::nullopt;
  return found->second;
}

TEST(IconForCommandLine, ExpandsSetVariablesAndKeepsTheOthers) {
  // Set but empty differs from unset: %EMPTY% disappears, while %UNSET% stays in the text. A value
  // that is not valid UTF-8 is treated like an unset one, and two adjacent percent signs enclose
  // no name and stay.
  const std::pair<std::string, std::string> cases[] = {
      {"%SystemRoot%\\System32\\svchost.exe -k netsvcs", "C:\\Windows\\System32\\svchost.exe -k netsvcs"},
      {"%UNSET%\\a", "%UNSET%\\a"},
      {"a%EMPTY%b", "ab"},
      {"%BROKEN%x", "%BROKEN%x"},
      {"50% off", "50% off%"},
      {"100%%", "100%%"},
  };
  for (const auto& [text, expanded] : cases)
    EXPECT_EQ(expand_percent_variables(text, fake_environment), expanded) << text;
}

TEST(IconForCommandLine, FindsTheProgramPart) {
  // A quoted program is taken literally, inner blanks included, and needs a closing quote and some
  // content. Unquoted text may contain spaces, so it is cut after a known extension that ends a
  // word, and the earlier .bat wins over the later .exe. If none qualifies, the first word is
  // taken, as with tool.exe.bak.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\"C:\\Program Files\\App\\app.exe\" --start", "C:\\Program Files\\App\\app.exe"},
      {"\" spaced \" arg", " spaced "},
      {"C:\\Program Files\\App\\app.exe --start", "C:\\Program Files\\App\\app.exe"},
      {"C:\\Tools\\RUN.CMD", "C:\\Tools\\RUN.CMD"},
      {"C:\\a.bat x C:\\b.exe y", "C:\\a.bat"},
      // The first ".exe" is followed by a dot, so ".exe" does not count at all.
      {"C:\\x.exe.old\\tool.exe run", "C:\\x.exe.old\\tool.exe"},
      {"tool.exe.bak --flag", "tool.exe.bak"},
      {"\"unclosed path", std::nullopt},
      {"\"\" arg", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, program] : cases) EXPECT_EQ(program_of_command_line(text), program) << text;
}

TEST(IconForCommandLine, SplitsThePathVariableWithQuotedEntries) {
  // The separator inside quotes does not split, the quotes themselves are removed, and the empty
  // entry between two separators is dropped.
  EXPECT_EQ(search_path_folders("C:\\a;\"C:\\b;c\";;C:\\d", ';'),
            (std::vector<std::string>{"C:\\a", "C:\\b;c", "C:\\d"}));
  EXPECT_EQ(search_path_folders("/usr/bin:/bin:", ':'), (std::vector<std::string>{"/usr/bin", "/bin"}));
}

// Uses real files because the lookup has to tell an existing file from a folder or a missing path.
class CommandLineFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ondra-icons-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "My Apps");
    std::ofstream(root_ / "bin" / "tool") << "x";
    std::ofstream(root_ / "My Apps" / "app.exe") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }

  // The icon lookup records the path it was given.
  AppIcon icon(const std::string& command_line) {
    // The first folder does not exist, so finding a bare name proves that the search goes on to
    // later entries.
    const std::string search_path =
        "/nonexistent" + std::string(1, platform::search_path_separator()) + (root_ / "bin").string();
    auto environment = [&](const std::string& name) -> std::optional<std::string> {
      if (name == "PATH") return search_path;
      if (name == "APPS") return (root_ / "My Apps").string();
      return std::nullopt;
    };
    // The last argument replaces the icon lookup and returns the path itself, so a result is the
    // resolved program and an empty result means that none was found.
    return icon_for_command_line(command_line, environment, [](const fs::path& path) { return path.string(); });
  }
  fs::path root_;
};

TEST_F(CommandLineFiles, ResolvesQuotedUnquotedAndBareProgramsAndNothingElse) {
  const std::string app = (root_ / "My Apps" / "app.exe").string();
  EXPECT_EQ(icon("\"" + app + "\" --minimized"), app);
  // The folder name contains a space and there are no quotes, so splitting at the first blank
  // would look for the wrong file.
  EXPECT_EQ(icon("  " + app + " --minimized  "), app);
  EXPECT_EQ(icon("\"%APPS%/app.exe\" -x"), app);
  EXPECT_EQ(icon("tool --serve 8080"), (root_ / "bin" / "tool").string());
  EXPECT_EQ(icon("missing-tool --serve"), std::nullopt);
  EXPECT_EQ(icon((root_ / "bin").string() + " x"), std::nullopt);  // a folder
  EXPECT_EQ(icon("sub/tool"), std::nullopt);                       // not bare, not found
  EXPECT_EQ(icon("   "), std::nullopt);
  EXPECT_EQ(icon("\"" + app), std::nullopt);
}

}  // namespace
}  // namespace ondra::shell
