#include "storage/disk_tree.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <system_error>

#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "platform/memory_hints.hpp"

namespace ondra::storage {

namespace fs = std::filesystem;
using core::Json;

namespace {

constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;
constexpr std::uint64_t kFileTimeUnitsPerMs = 10'000;

// Reads the cache file's events in one pass and builds the tree node by node: only the
// scalar keys of the nodes still open are held as small documents, never the whole file.
// Values under unknown keys are built (and checked for duplicate keys) and then ignored.
class ScanRecordReader : public nlohmann::json_sax<Json> {
 public:
  std::optional<CachedDiskScan> take() { return std::move(scan_); }

  bool null() override { return deliver(Json(nullptr)); }
  bool boolean(bool value) override { return deliver(Json(value)); }
  bool number_integer(number_integer_t value) override { return deliver(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return deliver(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return deliver(Json(value)); }
  bool string(string_t& value) override { return deliver(Json(std::move(value))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (frames_.empty()) return push(Frame::Kind::scan);
    Frame& top = frames_.back();
    const bool node = (top.kind == Frame::Kind::scan && top.key == "result") || top.kind == Frame::Kind::children;
    return push(node ? Frame::Kind::node : Frame::Kind::object);
  }
  bool start_array(std::size_t) override {
    if (!frames_.empty() && frames_.back().kind == Frame::Kind::children) return false;  // a child is a node
    const bool children =
        !frames_.empty() && frames_.back().kind == Frame::Kind::node && frames_.back().key == "children";
    return push(children ? Frame::Kind::children : Frame::Kind::array);
  }
  bool key(string_t& key) override {
    Frame& top = frames_.back();
    if (top.fields.contains(key) || (key == "result" && top.result) || (key == "children" && top.has_children))
      return false;  // a key given twice
    top.key = std::move(key);
    return true;
  }
  bool end_object() override {
    Frame done = pop();
    switch (done.kind) {
      case Frame::Kind::scan:
        scan_ = read_scan(done);
        return scan_.has_value();
      case Frame::Kind::node: {
        auto node = read_node(done);
        return node && deliver_node(std::move(*node));
      }
      default:
        return deliver(std::move(done.fields));
    }
  }
  bool end_array() override {
    Frame done = pop();
    if (done.kind == Frame::Kind::array) return deliver(std::move(done.fields));
    Frame& node = frames_.back();
    node.children = std::move(done.children);
    node.has_children = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    enum class Kind { scan, node, children, object, array } kind;
    Json fields;  // a scan's or node's scalar members; an ignored object or array itself
    std::string key;
    std::vector<DiskItemNode> children;
    bool has_children = false;
    std::optional<DiskItemNode> result;
  };

  bool push(Frame::Kind kind) {
    frames_.push_back(Frame{kind, kind == Frame::Kind::array ? Json::array() : Json::object(), {}, {}, false, {}});
    return true;
  }
  Frame pop() {
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    return done;
  }

  bool deliver(Json value) {
    if (frames_.empty()) return false;  // the record is an object
    Frame& top = frames_.back();
    if (top.kind == Frame::Kind::children) return false;
    if (top.kind == Frame::Kind::array)
      top.fields.push_back(std::move(value));
    else
      top.fields[top.key] = std::move(value);
    return true;
  }
  bool deliver_node(DiskItemNode node) {
    Frame& top = frames_.back();
    if (top.kind == Frame::Kind::children)
      top.children.push_back(std::move(node));
    else
      top.result = std::move(node);
    return true;
  }

  static std::optional<DiskItemNode> read_node(Frame& frame) {
    core::JsonRecordReader fields(frame.fields, "struct DiskItemNode");
    DiskItemNode node;
    node.id = fields.required<std::string>("id");
    node.name = fields.required<std::string>("name");
    node.path = fields.required<std::string>("path");
    node.size_bytes = fields.required<std::uint64_t>("sizeBytes");
    node.file_count = fields.required<std::uint64_t>("fileCount");
    node.dir_count = fields.required<std::uint64_t>("dirCount");
    node.is_dir = fields.required<bool>("isDir");
    node.modified_at_unix_ms = fields.optional<std::int64_t>("modifiedAtUnixMs");
    // `children` reaches the scalar members only when it is not a list.
    if (!fields || !frame.has_children || frame.fields.contains("children")) return std::nullopt;
    node.children = std::move(frame.children);
    return node;
  }

  static std::optional<CachedDiskScan> read_scan(Frame& frame) {
    core::JsonRecordReader fields(frame.fields, "struct CachedDiskScan");
    CachedDiskScan scan;
    scan.completed_at_unix_ms = fields.required<std::int64_t>("completedAtUnixMs");
    scan.duration_ms = fields.required<std::uint64_t>("durationMs");
    scan.is_partial = fields.with_default<bool>("isPartial", false);
    scan.items_scanned = fields.with_default<std::uint64_t>("itemsScanned", 0);
    scan.stop_reason = fields.optional<std::string>("stopReason");
    scan.tree_version = fields.with_default<std::uint32_t>("treeVersion", 0);
    if (!fields || !frame.result || frame.fields.contains("result")) return std::nullopt;
    scan.result = std::move(*frame.result);
    return scan;
  }

  std::vector<Frame> frames_;
  std::optional<CachedDiskScan> scan_;
};

}  // namespace

void write_json(core::JsonWriter& out, const DiskItemNode& node) {
  out.begin_object();
  out.key("id").value(node.id);
  out.key("name").value(node.name);
  out.key("path").value(node.path);
  out.key("sizeBytes").value(node.size_bytes);
  out.key("fileCount").value(node.file_count);
  out.key("dirCount").value(node.dir_count);
  out.key("isDir").value(node.is_dir);
  out.key("modifiedAtUnixMs").optional(node.modified_at_unix_ms);
  out.key("children").begin_array();
  for (const DiskItemNode& child : node.children) write_json(out, child);
  out.end_array();
  out.end_object();
}

std::optional<std::int64_t> unix_ms_from_write_time(std::uint64_t file_time) {
  if (file_time < kUnixEpochAsFileTime) return std::nullopt;
  return static_cast<std::int64_t>((file_time - kUnixEpochAsFileTime) / kFileTimeUnitsPerMs);
}

namespace {

template <class T>
void append_number(std::string& out, T number) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, written.ptr);
}

// A node's text as write_json writes it, with the keys as fixed bytes. A real entry's id is
// its path, so the path's text is the id's, copied rather than escaped a second time.
void append_node_text(std::string& out, const DiskItemNode& node) {
  out += "{\"id\":";
  const std::size_t id_begin = out.size();
  core::append_json_string(out, node.id);
  const std::size_t id_length = out.size() - id_begin;
  out += ",\"name\":";
  core::append_json_string(out, node.name);
  out += ",\"path\":";
  if (node.path == node.id)
    out.append(out, id_begin, id_length);
  else
    core::append_json_string(out, node.path);
  out += ",\"sizeBytes\":";
  append_number(out, node.size_bytes);
  out += ",\"fileCount\":";
  append_number(out, node.file_count);
  out += ",\"dirCount\":";
  append_number(out, node.dir_count);
  out += node.is_dir ? ",\"isDir\":true,\"modifiedAtUnixMs\":" : ",\"isDir\":false,\"modifiedAtUnixMs\":";
  if (node.modified_at_unix_ms)
    append_number(out, *node.modified_at_unix_ms);
  else
    out += "null";
  out += ",\"children\":[";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i > 0) out += ',';
    append_node_text(out, node.children[i]);
  }
  out += "]}";
}

template <class T>
std::size_t digits_of(T number) {
  char digits[24];
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
}

// A node's keys, quotes and brackets, a separating comma, and "false" for `isDir`.
constexpr std::size_t kNodeFrameBytes = 116;
// The record's keys and values around the result, stop reason included.
constexpr std::size_t kRecordFrameBytes = 256;

// The text's exact length when no character needs an escape, which is nearly always: one
// buffer of that size is filled instead of one that is copied each time it doubles, and the
// program that keeps the text all day keeps no unused room after it.
std::size_t expected_text_bytes(const DiskItemNode& root) {
  std::size_t bytes = kRecordFrameBytes;
  std::vector<const DiskItemNode*> pending{&root};
  while (!pending.empty()) {
    const DiskItemNode* node = pending.back();
    pending.pop_back();
    bytes += kNodeFrameBytes - (node->is_dir ? 1 : 0) + node->id.size() + node->name.size() + node->path.size() +
             digits_of(node->size_bytes) + digits_of(node->file_count) + digits_of(node->dir_count) +
             (node->modified_at_unix_ms ? digits_of(*node->modified_at_unix_ms) : 4);
    for (const DiskItemNode& child : node->children) pending.push_back(&child);
  }
  return bytes;
}

// Writes the record, answering where the result's text lies in `text`.
std::pair<std::size_t, std::size_t> write_scan(std::string& text, const CachedDiskScan& scan) {
  text += "{\"result\":";
  const std::size_t result_begin = text.size();
  append_node_text(text, scan.result);
  const std::size_t result_end = text.size();
  text += ",\"completedAtUnixMs\":";
  append_number(text, scan.completed_at_unix_ms);
  text += ",\"durationMs\":";
  append_number(text, scan.duration_ms);
  text += scan.is_partial ? ",\"isPartial\":true,\"itemsScanned\":" : ",\"isPartial\":false,\"itemsScanned\":";
  append_number(text, scan.items_scanned);
  text += ",\"stopReason\":";
  if (scan.stop_reason)
    core::append_json_string(text, *scan.stop_reason);
  else
    text += "null";
  text += ",\"treeVersion\":";
  append_number(text, scan.tree_version);
  text += '}';
  return {result_begin, result_end - result_begin};
}

}  // namespace

CachedDiskScanText cached_disk_scan_text(const CachedDiskScan& scan, std::size_t expected_bytes) {
  std::string text;
  text.reserve(std::max(expected_bytes, expected_text_bytes(scan.result)));
  platform::prefer_large_pages(text.data(), text.capacity());
  const auto [offset, length] = write_scan(text, scan);
  auto record = core::JsonText::whole(std::move(text));
  return CachedDiskScanText{record, core::JsonText{record.bytes, offset, length}};
}

std::optional<CachedDiskScan> parse_cached_disk_scan(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || core::json_refused_before_parse(text)) return std::nullopt;
  ScanRecordReader reader;
  const bool read = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  if (!read) return std::nullopt;
  return reader.take();
}

DiskScanCache::DiskScanCache(fs::path file) : file_(std::move(file)) {}

core::Status DiskScanCache::save(const CachedDiskScan& scan) const {
  std::optional<core::JsonText> record;
  try {
    record = cached_disk_scan_text(scan).record;
  } catch (const std::exception& error) {
    return core::fail(std::string("Não foi possível serializar o cache da varredura: ") + error.what());
  }
  return save_text(*record);
}

core::Status DiskScanCache::save_text(const core::JsonText& record) const {
  if (auto created = core::create_folders(file_.parent_path()); !created)
    return core::fail("Não foi possível criar o diretório do cache: " + created.error());
  // Through the data folder's one save, worded by step; a failed rename keeps the temporary
  // file, which the next save takes away without following it.
  return core::write_file_atomic(
      file_, record.view(),
      {"Não foi possível salvar o cache da varredura: ", "Não foi possível finalizar o cache da varredura: ", true});
}

void DiskScanCache::store(const CachedDiskScan& scan) { store(cached_disk_scan_text(scan).record); }

void DiskScanCache::store(core::JsonText record) {
  std::lock_guard lock(mutex_);
  text_ = std::move(record);
  loaded_ = true;
}

void DiskScanCache::ensure_loaded() {
  {
    std::lock_guard lock(mutex_);
    if (loaded_) return;
  }
  auto from_file = read_file();
  std::lock_guard lock(mutex_);
  // A scan stored while the file was read is newer than the file.
  if (!loaded_) {
    text_ = std::move(from_file);
    loaded_ = true;
  }
}

std::optional<CachedDiskScan> DiskScanCache::load() {
  const auto text = load_text();
  if (!text) return std::nullopt;
  return parse_cached_disk_scan(text->view());
}

std::optional<core::JsonText> DiskScanCache::load_text() {
  ensure_loaded();
  std::lock_guard lock(mutex_);
  return text_;
}

// The file is read as records and written anew, so what is kept and answered is always a
// record of this version's form, whatever spacing or unknown keys the file held.
std::optional<core::JsonText> DiskScanCache::read_file() const {
  // Read once at start-up and up to 32 MiB: on large pages where the system has them, whose few
  // page faults cost less than the thousands of small ones. Never through a link in its place.
  const auto bytes = core::read_file(file_, {kDiskScanCacheMaxBytes, false, platform::prefer_large_pages});
  if (!bytes) return std::nullopt;
  auto record = rewrite_cached_disk_scan_text(*bytes);
  if (!record) return std::nullopt;
  return core::JsonText::whole(std::move(*record));
}

fs::path disk_scan_cache_path() { return core::app_data_dir() / "last-disk-scan.json"; }

DiskScanCache& cached_disk_scan() {
  static DiskScanCache cache(disk_scan_cache_path());
  return cache;
}

std::optional<core::RecordText<CachedDiskScan>> load_cached_disk_scan_text() {
  auto text = cached_disk_scan().load_text();
  if (!text) return std::nullopt;
  return core::RecordText<CachedDiskScan>{std::move(*text)};
}

}  // namespace ondra::storage
