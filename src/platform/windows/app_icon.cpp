/*
 * Turns a file path into a shell icon, the icon into mask and colour bitmaps, and a bitmap into
 * plain bytes. Each object takes over the handle it is given and releases it in its destructor.
 * The bitmaps are copies, so they stay usable after their icon is destroyed. A failed step gives
 * null or an empty optional.
 */
#include "platform/app_icon.hpp"

// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "core/text.hpp"

// The shell's large icon of a file (SHGetFileInfoW), its bitmaps (GetIconInfo) and their
// bits (GetDIBits through a memory device context compatible with the screen).
namespace ondra::platform {

namespace {

class GdiBitmap final : public IconBitmap {
 public:
  explicit GdiBitmap(HBITMAP owned) : bitmap_(owned) {}
  ~GdiBitmap() override { ::DeleteObject(bitmap_); }

  std::optional<BitmapSize> size() const override {
    BITMAP described{};
    if (::GetObjectW(bitmap_, sizeof(described), &described) == 0) return std::nullopt;
    return BitmapSize{described.bmWidth, described.bmHeight};
  }

  std::optional<std::vector<std::uint8_t>> read_bits(BitmapSize size, int bits_per_pixel) const override {
    HDC context = ::CreateCompatibleDC(nullptr);
    if (!context) return std::nullopt;
    // The read has its own method so that its early return on failure still comes back here and
    // the context is deleted either way.
    auto bits = read_dib_bits(context, size, bits_per_pixel);
    ::DeleteDC(context);
    return bits;
  }

 private:
  // Room for the header and the two colours a 1-bit read writes after it.
  struct BitmapInfoWithColours {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  };

  std::optional<std::vector<std::uint8_t>> read_dib_bits(HDC context, BitmapSize size, int bits_per_pixel) const {
    BitmapInfoWithColours info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = size.width;
    info.header.biHeight = size.height;  // positive: rows bottom-up
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(bits_per_pixel);
    info.header.biCompression = BI_RGB;
    // Rows are padded to 4 bytes. A 1-bit row 33 pixels wide takes (33 + 31) / 32 = 2 units, so 8
    // bytes; a 32-bit pixel fills 4 bytes by itself. The sizes hold for depths 32 and 1.
    const std::size_t row_bytes = bits_per_pixel == 32 ? static_cast<std::size_t>(size.width) * 4
                                                       : static_cast<std::size_t>((size.width + 31) / 32) * 4;
    std::vector<std::uint8_t> bits(row_bytes * static_cast<std::size_t>(size.height), 0);
    if (::GetDIBits(context, bitmap_, 0, static_cast<UINT>(size.height), bits.data(),
                    reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == 0)
      return std::nullopt;
    return bits;
  }

  HBITMAP bitmap_;
};

class ShellIcon final : public FileIcon {
 public:
  explicit ShellIcon(HICON owned) : icon_(owned) {}
  ~ShellIcon() override { ::DestroyIcon(icon_); }

  std::optional<IconBitmaps> bitmaps() const override {
    ICONINFO info{};
    if (!::GetIconInfo(icon_, &info)) return std::nullopt;
    IconBitmaps bitmaps;
    // GetIconInfo leaves both bitmaps for the caller to delete. The mask is wrapped before the
    // colour check so that it is freed when an icon without a colour bitmap, a monochrome one,
    // returns nothing.
    if (info.hbmMask) bitmaps.mask = std::make_unique<GdiBitmap>(info.hbmMask);
    if (!info.hbmColor) return std::nullopt;
    bitmaps.colour = std::make_unique<GdiBitmap>(info.hbmColor);
    return bitmaps;
  }

 private:
  HICON icon_;
};

class ShellFileIcons final : public FileIconSource {
 public:
  std::unique_ptr<FileIcon> large_icon(const std::string& utf8_path) override {
    const std::u16string path = core::utf8_to_utf16(utf8_path);
    SHFILEINFOW info{};
    // SHGFI_ICON without a size flag yields the large icon, and its handle is the caller's to
    // destroy, which ShellIcon takes on.
    if (::SHGetFileInfoW(reinterpret_cast<const wchar_t*>(path.c_str()), 0, &info, sizeof(info), SHGFI_ICON) == 0 ||
        !info.hIcon)
      return nullptr;
    return std::make_unique<ShellIcon>(info.hIcon);
  }
};

}  // namespace

FileIconSource& system_file_icons() {
  static ShellFileIcons icons;
  return icons;
}

bool file_names_ignore_case() { return true; }

char search_path_separator() { return ';'; }

}  // namespace ondra::platform
