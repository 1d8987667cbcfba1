// Files the pages offer for download (the Debug page's report, made in the page as a blob)
// go to the user's downloads folder, each written whole: the web view writes a hidden
// partial file beside it, which becomes the file under a name not yet taken only once every
// byte is there, and is removed when the download fails. An existing file is never replaced.

#include <filesystem>
#include <string>

#include "core/files.hpp"
#include "shell/gtk/window_slot.hpp"

namespace ondra::shell::gtk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPartialKey = "ondra-partial-file";
constexpr const char* kFileNameKey = "ondra-file-name";
constexpr const char* kFailedKey = "ondra-download-failed";
constexpr std::string_view kFallbackName = "download";

fs::path downloads_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return fs::path(folder && *folder ? folder : g_get_home_dir());
}

// The page's name for the file, reduced to a plain name in the folder: no folder parts, no
// hidden or special names.
std::string plain_file_name(const char* suggested) {
  std::string name = suggested ? fs::path(suggested).filename().string() : std::string();
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
  return name.empty() ? std::string(kFallbackName) : name;
}

// "name.ext", else "name (1).ext", "name (2).ext"...: the first that does not exist.
fs::path free_target(const fs::path& folder, const std::string& name) {
  const fs::path plain(name);
  std::error_code error;
  fs::path candidate = folder / plain;
  for (int n = 1; fs::exists(fs::symlink_status(candidate, error)); ++n)
    candidate = folder / (plain.stem().string() + " (" + std::to_string(n) + ")" + plain.extension().string());
  return candidate;
}

void trace_download(const std::string& line) {
  if (tracing()) trace("download " + line);
}

const char* partial_of(WebKitDownload* download) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(download), kPartialKey));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const fs::path folder = downloads_folder();
  if (auto made = core::create_folders(folder); !made) {
    trace_download("failed " + made.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::string name = plain_file_name(suggested);
  const fs::path partial = free_target(folder, "." + name + ".part");
  gchar* uri = g_filename_to_uri(partial.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kPartialKey, g_strdup(partial.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(download), kFileNameKey, g_strdup(name.c_str()), g_free);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  if (const char* partial = partial_of(download)) {
    std::error_code ignored;
    fs::remove(partial, ignored);
  }
  trace_download(std::string("failed ") + (error ? error->message : ""));
}

void on_finished(WebKitDownload* download, gpointer) {
  const char* partial = partial_of(download);
  if (!partial || g_object_get_data(G_OBJECT(download), kFailedKey)) return;
  const auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kFileNameKey));
  const fs::path target = free_target(fs::path(partial).parent_path(), name ? name : std::string(kFallbackName));
  std::error_code error;
  fs::rename(partial, target, error);
  if (error) {
    fs::remove(partial, error);
    trace_download("failed " + core::system_error_text(error));
    return;
  }
  trace_download("saved " + core::path_to_utf8(target));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

bool is_page_download(std::string_view address) {
  return address.starts_with("blob:" + std::string(kPageOrigin) + "/");
}

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace ondra::shell::gtk
