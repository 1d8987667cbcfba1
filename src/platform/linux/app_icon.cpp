#include "platform/app_icon.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>  // types and constants only: the calls are looked up when first needed

#include <filesystem>
#include <mutex>

#include "platform/linux/lazy_library.hpp"

// A file's icon is the icon theme's icon of its desktop entry (the entry whose program is
// that file, or the entry file itself), else the theme's icon named like the file. Linux has
// no generic icon for any file as Windows does: a file with neither has no icon. The theme
// is the program's own (the shared default one belongs to the GTK main thread), searched in
// the XDG data folders; it is used by one caller at a time.
namespace ondra::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kLargeIconSize = 32;

template <class T>
struct GObjectRef {
  T* object = nullptr;
  explicit GObjectRef(T* owned = nullptr) : object(owned) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (object) g_object_unref(object);
  }
};

class PixbufBitmap final : public IconBitmap {
 public:
  explicit PixbufBitmap(GdkPixbuf* pixbuf) : pixbuf_(GDK_PIXBUF(g_object_ref(pixbuf))) {}
  ~PixbufBitmap() override { g_object_unref(pixbuf_); }

  std::optional<BitmapSize> size() const override {
    return BitmapSize{gdk_pixbuf_get_width(pixbuf_), gdk_pixbuf_get_height(pixbuf_)};
  }

  // The pixels as a 32-bit bottom-up read gives them; no mask is ever asked of this bitmap.
  std::optional<std::vector<std::uint8_t>> read_bits(BitmapSize size, int bits_per_pixel) const override {
    const int channels = gdk_pixbuf_get_n_channels(pixbuf_);
    if (bits_per_pixel != 32 || gdk_pixbuf_get_bits_per_sample(pixbuf_) != 8 || channels < 3 ||
        gdk_pixbuf_get_colorspace(pixbuf_) != GDK_COLORSPACE_RGB || size.width != gdk_pixbuf_get_width(pixbuf_) ||
        size.height != gdk_pixbuf_get_height(pixbuf_))
      return std::nullopt;
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf_);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf_);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf_);
    std::vector<std::uint8_t> bits;
    bits.reserve(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4);
    for (int row = size.height - 1; row >= 0; --row) {
      const guchar* pixel = pixels + static_cast<std::ptrdiff_t>(row) * stride;
      for (int x = 0; x < size.width; ++x, pixel += channels) {
        bits.insert(bits.end(), {pixel[2], pixel[1], pixel[0], alpha ? pixel[3] : std::uint8_t{255}});
      }
    }
    return bits;
  }

 private:
  GdkPixbuf* pixbuf_;
};

class PixbufIcon final : public FileIcon {
 public:
  explicit PixbufIcon(GdkPixbuf* owned) : pixbuf_(owned) {}
  ~PixbufIcon() override { g_object_unref(pixbuf_); }

  std::optional<IconBitmaps> bitmaps() const override {
    return IconBitmaps{std::make_unique<PixbufBitmap>(pixbuf_), nullptr};
  }

 private:
  GdkPixbuf* pixbuf_;
};

std::string real_path(const std::string& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

// The program a desktop entry runs, as a real path; empty when it is not on the search path.
std::string entry_program(GAppInfo* entry) {
  const char* executable = g_app_info_get_executable(entry);
  if (!executable || !*executable) return {};
  if (g_path_is_absolute(executable)) return real_path(executable);
  gchar* found = g_find_program_in_path(executable);
  if (!found) return {};
  std::string program = real_path(found);
  g_free(found);
  return program;
}

// The icon of the desktop entry that runs `path`, or of the entry file `path` itself.
GIcon* desktop_entry_icon(const std::string& path) {
  if (path.ends_with(".desktop")) {
    GObjectRef<GDesktopAppInfo> entry(g_desktop_app_info_new_from_filename(path.c_str()));
    GIcon* icon = entry.object ? g_app_info_get_icon(G_APP_INFO(entry.object)) : nullptr;
    return icon ? G_ICON(g_object_ref(icon)) : nullptr;
  }
  const std::string wanted = real_path(path);
  GList* entries = g_app_info_get_all();
  GIcon* icon = nullptr;
  for (GList* item = entries; item && !icon; item = item->next) {
    auto* entry = G_APP_INFO(item->data);
    if (entry_program(entry) != wanted) continue;
    if (GIcon* found = g_app_info_get_icon(entry)) icon = G_ICON(g_object_ref(found));
  }
  g_list_free_full(entries, g_object_unref);
  return icon;
}

// GTK's icon theme is the one part of GTK these lookups need. It is opened when the first
// icon is asked for rather than linked: the headless host then starts without GTK and the
// hundred libraries it brings (about 50 ms at every start), and in the desktop program,
// which has GTK loaded already, opening it again costs nothing.
#define ICON_THEME_CALLS(X) X(gtk_icon_theme_new) X(gtk_icon_theme_lookup_by_gicon) X(gtk_icon_info_load_icon)

struct IconThemeCalls {
  ICON_THEME_CALLS(ONDRA_LIBRARY_CALL)
};

// Null when GTK cannot be opened: then there are no themed icons.
const IconThemeCalls* gtk_icon_theme() {
  static LazyLibrary<IconThemeCalls> library(
      "libgtk-3.so.0", [](LibrarySymbols& symbols, IconThemeCalls& calls) { ICON_THEME_CALLS(ONDRA_BIND_CALL) });
  return library.get();
}

class ThemeIcons final : public FileIconSource {
 public:
  std::unique_ptr<FileIcon> large_icon(const std::string& utf8_path) override {
    std::error_code error;
    if (!fs::is_regular_file(utf8_path, error)) return nullptr;
    GObjectRef<GIcon> icon(desktop_entry_icon(utf8_path));
    if (!icon.object) icon.object = g_themed_icon_new(fs::path(utf8_path).filename().c_str());
    const IconThemeCalls* gtk = gtk_icon_theme();
    if (!gtk) return nullptr;
    std::lock_guard guard(lock_);
    if (!theme_) theme_ = gtk->gtk_icon_theme_new();
    GObjectRef<GtkIconInfo> found(
        gtk->gtk_icon_theme_lookup_by_gicon(theme_, icon.object, kLargeIconSize, GTK_ICON_LOOKUP_FORCE_SIZE));
    if (!found.object) return nullptr;
    GdkPixbuf* pixbuf = gtk->gtk_icon_info_load_icon(found.object, nullptr);
    if (!pixbuf) return nullptr;
    return std::make_unique<PixbufIcon>(pixbuf);
  }

 private:
  std::mutex lock_;
  GtkIconTheme* theme_ = nullptr;  // kept for the whole run
};

}  // namespace

FileIconSource& system_file_icons() {
  static ThemeIcons icons;
  return icons;
}

bool file_names_ignore_case() { return false; }

char search_path_separator() { return ':'; }

}  // namespace ondra::platform
