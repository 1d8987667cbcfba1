#include "storage/disk_tree.hpp"

#include <limits>
#include <system_error>

#include "core/files.hpp"

namespace ondra::storage {

namespace fs = std::filesystem;
using core::Json;

namespace {

constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;
constexpr std::uint64_t kFileTimeUnitsPerMs = 10'000;

// Our own trees are at most 66 levels deep; a damaged file must not recurse the reader off
// its stack.
constexpr int kMaxNodeNesting = 1024;

const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> read_u64(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

std::optional<std::int64_t> read_i64(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  return value->get<std::int64_t>();
}

std::optional<std::string> read_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<DiskItemNode> read_node(const Json& json, int nesting) {
  if (!json.is_object() || nesting > kMaxNodeNesting) return std::nullopt;
  auto id = read_text(member(json, "id"));
  auto name = read_text(member(json, "name"));
  auto path = read_text(member(json, "path"));
  const auto size = read_u64(member(json, "sizeBytes"));
  const auto files = read_u64(member(json, "fileCount"));
  const auto dirs = read_u64(member(json, "dirCount"));
  const Json* is_dir = member(json, "isDir");
  const Json* children = member(json, "children");
  if (!id || !name || !path || !size || !files || !dirs || is_dir == nullptr || !is_dir->is_boolean() ||
      children == nullptr || !children->is_array())
    return std::nullopt;

  DiskItemNode node{std::move(*id), std::move(*name),    std::move(*path), *size, *files,
                    *dirs,          is_dir->get<bool>(), std::nullopt,     {}};
  if (const Json* modified = member(json, "modifiedAtUnixMs"); modified != nullptr && !modified->is_null()) {
    node.modified_at_unix_ms = read_i64(modified);
    if (!node.modified_at_unix_ms) return std::nullopt;
  }
  node.children.reserve(children->size());
  for (const Json& child_json : *children) {
    auto child = read_node(child_json, nesting + 1);
    if (!child) return std::nullopt;
    node.children.push_back(std::move(*child));
  }
  return node;
}

}  // namespace

Json to_json(const DiskItemNode& node) {
  Json children = Json::array();
  for (const DiskItemNode& child : node.children) children.push_back(to_json(child));
  Json json = Json::object();
  json["id"] = node.id;
  json["name"] = node.name;
  json["path"] = node.path;
  json["sizeBytes"] = node.size_bytes;
  json["fileCount"] = node.file_count;
  json["dirCount"] = node.dir_count;
  json["isDir"] = node.is_dir;
  json["modifiedAtUnixMs"] = core::json_optional(node.modified_at_unix_ms);
  json["children"] = std::move(children);
  return json;
}

std::optional<DiskItemNode> disk_item_node_from_json(const Json& json) { return read_node(json, 0); }

std::optional<std::int64_t> unix_ms_from_write_time(std::uint64_t file_time) {
  if (file_time < kUnixEpochAsFileTime) return std::nullopt;
  return static_cast<std::int64_t>((file_time - kUnixEpochAsFileTime) / kFileTimeUnitsPerMs);
}

Json to_json(const CachedDiskScan& scan) {
  Json json = Json::object();
  json["result"] = to_json(scan.result);
  json["completedAtUnixMs"] = scan.completed_at_unix_ms;
  json["durationMs"] = scan.duration_ms;
  json["isPartial"] = scan.is_partial;
  json["itemsScanned"] = scan.items_scanned;
  json["stopReason"] = core::json_optional(scan.stop_reason);
  json["treeVersion"] = scan.tree_version;
  return json;
}

std::optional<CachedDiskScan> cached_disk_scan_from_json(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const Json* result_json = member(json, "result");
  if (result_json == nullptr) return std::nullopt;
  auto result = disk_item_node_from_json(*result_json);
  const auto completed = read_i64(member(json, "completedAtUnixMs"));
  const auto duration = read_u64(member(json, "durationMs"));
  if (!result || !completed || !duration) return std::nullopt;

  CachedDiskScan scan{std::move(*result), *completed, *duration, false, 0, std::nullopt, 0};
  if (const Json* partial = member(json, "isPartial"); partial != nullptr) {
    if (!partial->is_boolean()) return std::nullopt;
    scan.is_partial = partial->get<bool>();
  }
  if (const Json* items = member(json, "itemsScanned"); items != nullptr) {
    const auto value = read_u64(items);
    if (!value) return std::nullopt;
    scan.items_scanned = *value;
  }
  if (const Json* reason = member(json, "stopReason"); reason != nullptr && !reason->is_null()) {
    scan.stop_reason = read_text(reason);
    if (!scan.stop_reason) return std::nullopt;
  }
  if (const Json* version = member(json, "treeVersion"); version != nullptr) {
    const auto value = read_u64(version);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    scan.tree_version = static_cast<std::uint32_t>(*value);
  }
  return scan;
}

std::optional<CachedDiskScan> parse_cached_disk_scan(std::string_view text) {
  auto json = core::parse_json_strict(text);
  if (!json) return std::nullopt;
  return cached_disk_scan_from_json(*json);
}

DiskScanCache::DiskScanCache(fs::path file) : file_(std::move(file)) {}

core::Status DiskScanCache::save(const CachedDiskScan& scan) const {
  if (auto created = core::create_folders(file_.parent_path()); !created)
    return core::fail("Não foi possível criar o diretório do cache: " + created.error());
  std::string bytes;
  try {
    bytes = core::dump_compact(to_json(scan));
  } catch (const std::exception& error) {
    return core::fail(std::string("Não foi possível serializar o cache da varredura: ") + error.what());
  }
  // The temporary sibling is written and renamed here rather than through the shared
  // atomic write, so a failed rename keeps its own text and leaves the temporary file.
  fs::path temporary = file_;
  temporary.replace_extension("json.tmp");
  if (auto written = core::write_file_flushed(temporary, bytes); !written)
    return core::fail("Não foi possível salvar o cache da varredura: " + written.error());
  std::error_code error;
  fs::rename(temporary, file_, error);
  if (error) return core::fail("Não foi possível finalizar o cache da varredura: " + core::system_error_text(error));
  return core::ok_status();
}

void DiskScanCache::store(const CachedDiskScan& scan) {
  std::lock_guard lock(mutex_);
  content_ = scan;
  loaded_ = true;
}

std::optional<CachedDiskScan> DiskScanCache::load() {
  {
    std::lock_guard lock(mutex_);
    if (loaded_) return content_;
  }
  auto from_file = read_file();
  std::lock_guard lock(mutex_);
  // A scan stored while the file was read is newer than the file.
  if (!loaded_) {
    content_ = std::move(from_file);
    loaded_ = true;
  }
  return content_;
}

std::optional<CachedDiskScan> DiskScanCache::read_file() const {
  std::error_code error;
  const auto size = fs::file_size(file_, error);  // follows links
  if (error || size > kDiskScanCacheMaxBytes) return std::nullopt;
  auto text = core::read_file(file_);
  if (!text) return std::nullopt;
  return parse_cached_disk_scan(*text);
}

fs::path disk_scan_cache_path() { return core::app_data_dir() / "last-disk-scan.json"; }

DiskScanCache& cached_disk_scan() {
  static DiskScanCache cache(disk_scan_cache_path());
  return cache;
}

core::Status save_disk_scan_cache(const CachedDiskScan& scan) { return cached_disk_scan().save(scan); }
void store_cached_disk_scan(const CachedDiskScan& scan) { cached_disk_scan().store(scan); }
std::optional<CachedDiskScan> load_cached_disk_scan() { return cached_disk_scan().load(); }

}  // namespace ondra::storage
