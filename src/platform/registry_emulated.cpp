/*
 * Keeps two in-memory key trees, one for the machine and one for the users, and answers registry
 * calls from them with Windows error codes. Locations and hive paths are both turned by
 * stored_path into lists of lower-case names, which find walks. A handle stores such a list
 * instead of a node, so it outlives a rebuild of the trees. When the trees come from a seed file,
 * open_key rebuilds them after the file changes, and delete_tree writes its deletion back. Public
 * methods that touch this state take mutex_; the helpers they call expect it to be held.
 */
#include "platform/registry_emulated.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/text_case.hpp"

namespace ondra::platform {

namespace {

// First names of the lists that stored_path builds. They are lower case because find and the
// redirection test compare them directly with names already lowered.
constexpr std::string_view kMachineRoot = "hklm";
constexpr std::string_view kUsersRoot = "hku";

// Windows compares key and value names without regard to case over all of Unicode.
std::string key_name_key(std::string_view name) { return lower_case_full(name); }

// Empty pieces are dropped, so leading, trailing and doubled backslashes make no difference:
// "\A\\B\" gives A and B. The loop ends because start moves past the end once the last piece has
// been taken.
std::vector<std::string> split_key_path(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    if (end > start) pieces.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Writes the low byte of each unit first, as Windows stores text. With terminated, two zero bytes
// follow: "Reg" gives 3 * 2 + 2 = 8 bytes, and an empty text gives 2.
std::vector<std::uint8_t> utf16_bytes(std::u16string_view text, bool terminated) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Lowest byte first: 0x12345678 at width 4 gives 78 56 34 12. The width must not exceed 8, since
// shifting a 64-bit value by 64 or more is undefined.
std::vector<std::uint8_t> little_endian(std::uint64_t value, std::size_t width) {
  std::vector<std::uint8_t> bytes(width);
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

struct SeedValue {
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> bytes;
};

// Two digits of either letter case make one byte, so "0aFF" gives 0A FF. An odd length or any
// other character, a space included, rejects the whole text; an empty text is valid and gives no
// bytes.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (char c : hex.substr(i, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

// Converts the explicit form of a seed value. The JSON kind must suit the named type: a negative
// or fractional number is no REG_DWORD or REG_QWORD, and a REG_DWORD must fit 32 bits. Whatever
// matches no branch, bad hex included, ends as nothing, which makes add_seed_locked fail.
std::optional<SeedValue> typed_seed_value(std::string_view type, const core::Json& data) {
  if ((type == "REG_SZ" || type == "REG_EXPAND_SZ") && data.is_string())
    return SeedValue{type == "REG_SZ" ? kRegSz : kRegExpandSz,
                     utf16_bytes(core::utf8_to_utf16(data.get<std::string>()), true)};
  if (type == "REG_DWORD" && data.is_number_unsigned() && data.get<std::uint64_t>() <= 0xFFFFFFFFu)
    return SeedValue{kRegDword, little_endian(data.get<std::uint64_t>(), 4)};
  if (type == "REG_QWORD" && data.is_number_unsigned())
    return SeedValue{kRegQword, little_endian(data.get<std::uint64_t>(), 8)};
  if (type == "REG_BINARY" && data.is_string()) {
    auto bytes = hex_bytes(data.get<std::string>());
    if (bytes) return SeedValue{kRegBinary, std::move(*bytes)};
  }
  // Each string gets its own zero unit and utf16_bytes adds the one that closes the list. ["a",
  // "b"] becomes a, 0, b, 0, 0: five units, ten bytes. An empty array leaves just the closing
  // unit.
  if (type == "REG_MULTI_SZ" && data.is_array()) {
    std::u16string joined;
    for (const auto& item : data) {
      if (!item.is_string()) return std::nullopt;
      joined += core::utf8_to_utf16(item.get<std::string>());
      joined += u'\0';
    }
    return SeedValue{kRegMultiSz, utf16_bytes(joined, true)};
  }
  return std::nullopt;
}

// Accepts a short form and an explicit one. A plain string means REG_SZ and a plain number up to
// 0xFFFFFFFF means REG_DWORD. Anything else, such as a larger number, needs an object with exactly
// the two members "type" and "data".
std::optional<SeedValue> seed_value(const core::Json& value) {
  if (value.is_string()) return SeedValue{kRegSz, utf16_bytes(core::utf8_to_utf16(value.get<std::string>()), true)};
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu)
    return SeedValue{kRegDword, little_endian(value.get<std::uint64_t>(), 4)};
  if (value.is_object() && value.size() == 2 && value.contains("type") && value["type"].is_string() &&
      value.contains("data"))
    return typed_seed_value(value["type"].get<std::string>(), value["data"]);
  return std::nullopt;
}

// Compares whole names, so hklm, software, a is a prefix of hklm, software, a, b but not of hklm,
// software, ab. A path also counts as its own prefix. The size test comes first because std::equal
// would otherwise read past the end of a shorter path.
bool has_prefix(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// What reload_if_changed compares to notice an edit. The size can reveal a change that left the
// write time equal. A file that cannot be read has no time and size 0, so its disappearance counts
// as a change too.
struct FileStamp {
  std::optional<std::filesystem::file_time_type> written;
  std::uintmax_t size = 0;
};

FileStamp stamp_of(const std::filesystem::path& path) {
  std::error_code error;
  FileStamp stamp;
  const auto written = std::filesystem::last_write_time(path, error);
  if (!error) stamp.written = written;
  const auto size = std::filesystem::file_size(path, error);
  if (!error) stamp.size = size;
  return stamp;
}

core::Result<core::Json> read_seed(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) return core::fail("Registro emulado: " + text.error());
  auto seed = core::parse_json_strict(*text);
  if (!seed) return core::fail("Registro emulado: " + seed.error());
  if (!seed->is_object()) return core::fail("Registro emulado: o arquivo não é um objeto JSON");
  return std::move(*seed);
}

}  // namespace

// One key of a tree. The map is indexed by the lowered name, while `name` keeps the spelling that
// enum_subkey returns. Values stay in the order they were added, which is the order enum_value
// uses.
struct EmulatedRegistry::Node {
  struct Value {
    std::string name;
    std::uint32_t type = kRegNone;
    std::vector<std::uint8_t> bytes;
  };
  std::string name;
  // By lower-case name, which is also the order in which Windows lists subkeys.
  std::map<std::string, Node> children;
  std::vector<Value> values;

  // Finds a value by name regardless of letter case; an empty name finds a value stored under the
  // empty name. The pointer points into `values`, so adding a value can invalidate it.
  Value* value(std::string_view wanted) {
    const std::string key = key_name_key(wanted);
    for (auto& value : values)
      if (key_name_key(value.name) == key) return &value;
    return nullptr;
  }
};

EmulatedRegistry::EmulatedRegistry(std::string current_user_sid)
    : current_user_sid_(std::move(current_user_sid)),
      machine_(std::make_unique<Node>(Node{"HKEY_LOCAL_MACHINE", {}, {}})),
      users_(std::make_unique<Node>(Node{"HKEY_USERS", {}, {}})) {}

// Defined here because Node is complete only in this file, and destroying the trees needs the
// complete type.
EmulatedRegistry::~EmulatedRegistry() = default;

// Fails if the file cannot be read or parsed, or if one of its entries is invalid, so a caller
// never receives a half-filled registry. The document is moved into seed_ only after add_seed has
// read it; write_back_deletion later edits that copy.
core::Result<std::unique_ptr<EmulatedRegistry>> EmulatedRegistry::open_seed_file(const std::filesystem::path& seed) {
  auto registry = std::make_unique<EmulatedRegistry>();
  registry->seed_ = SeedFile{seed, std::nullopt, 0, core::Json::object()};
  auto document = read_seed(seed);
  if (!document) return core::Error{document.error()};
  const auto stamp = stamp_of(seed);
  registry->seed_->written = stamp.written;
  registry->seed_->size = stamp.size;
  if (auto added = registry->add_seed(*document); !added) return core::Error{added.error()};
  registry->seed_->document = std::move(*document);
  return registry;
}

// Returns an empty list when the root is unknown, which callers take as "no such key". The current
// user's root is an alias: with the SID S-1-5-21-7, "HKCU\Software" becomes hku, s-1-5-21-7,
// software, the same key as under HKU. No redirection happens here, so a 32-bit key must be named
// with WOW6432Node.
std::vector<std::string> EmulatedRegistry::stored_path(std::string_view location) const {
  auto pieces = split_key_path(location);
  if (pieces.empty()) return {};
  const std::string root = core::to_lower_ascii(pieces.front());
  std::vector<std::string> path;
  if (root == "hklm" || root == "hkey_local_machine") {
    path.emplace_back(kMachineRoot);
  } else if (root == "hku" || root == "hkey_users") {
    path.emplace_back(kUsersRoot);
  } else if (root == "hkcu" || root == "hkey_current_user") {
    path.emplace_back(kUsersRoot);
    path.push_back(key_name_key(current_user_sid_));
  } else {
    return {};
  }
  for (std::size_t i = 1; i < pieces.size(); ++i) path.push_back(key_name_key(pieces[i]));
  return path;
}

// Resolves a path given to open_key. In the 32-bit view, "Software\App" under hklm becomes hklm,
// software, wow6432node, app. A path that already names WOW6432Node is left alone, so the level is
// not inserted twice.
std::vector<std::string> EmulatedRegistry::stored_path(RegistryHive hive, std::string_view path,
                                                       RegistryView view) const {
  std::vector<std::string> stored;
  if (hive == RegistryHive::hklm) {
    stored.emplace_back(kMachineRoot);
  } else {
    stored.emplace_back(kUsersRoot);
    if (hive == RegistryHive::hkcu) stored.push_back(key_name_key(current_user_sid_));
  }
  const std::size_t first = stored.size();
  for (auto& piece : split_key_path(path)) stored.push_back(key_name_key(piece));
  // Only the machine's SOFTWARE branch has a separate copy for 32-bit programs.
  const bool redirected = hive == RegistryHive::hklm && view == RegistryView::bits32 && stored.size() > first &&
                          stored[first] == "software" &&
                          (stored.size() == first + 1 || stored[first + 1] != "wow6432node");
  if (redirected) stored.insert(stored.begin() + static_cast<std::ptrdiff_t>(first) + 1, "wow6432node");
  return stored;
}

// Expects a list from stored_path: any first name other than hklm leads to the users' tree. The
// node belongs to the tree, so the pointer must not be kept after mutex_ is released or the trees
// are rebuilt.
EmulatedRegistry::Node* EmulatedRegistry::find(const std::vector<std::string>& path) const {
  if (path.empty()) return nullptr;
  Node* node = path.front() == kMachineRoot ? machine_.get() : users_.get();
  for (std::size_t i = 1; i < path.size() && node; ++i) {
    auto child = node->children.find(path[i]);
    node = child == node->children.end() ? nullptr : &child->second;
  }
  return node;
}

void EmulatedRegistry::add_key(std::string_view location) {
  std::lock_guard lock(mutex_);
  add_key_locked(location);
}

void EmulatedRegistry::add_key_locked(std::string_view location) {
  const auto path = stored_path(location);
  if (path.empty()) return;
  // Keep the names' letter case as seeded, for listing.
  const auto pieces = split_key_path(location);
  // The stored path can be one level longer than the text, because the current user's root expands
  // to two names. For "HKCU\Software" the path has 3 names and the text 2 pieces, so offset is 3 -
  // 1 = 2: level 1 is named after the SID and level 2 takes pieces[1]. For "HKLM\Software" offset
  // is 1.
  const std::size_t offset = path.size() - (pieces.size() - 1);
  Node* node = path.front() == kMachineRoot ? machine_.get() : users_.get();
  for (std::size_t i = 1; i < path.size(); ++i) {
    // An existing key is kept with its name, values and subkeys, so adding it again changes
    // nothing and the first spelling stays.
    auto [child, created] = node->children.try_emplace(path[i]);
    if (created) child->second.name = i >= offset ? pieces[i - offset + 1] : current_user_sid_;
    node = &child->second;
  }
}

void EmulatedRegistry::set_value(std::string_view location, std::string_view name, std::uint32_t type,
                                 std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  set_value_locked(location, name, type, std::move(bytes));
}

void EmulatedRegistry::set_value_locked(std::string_view location, std::string_view name, std::uint32_t type,
                                        std::vector<std::uint8_t> bytes) {
  const auto path = stored_path(location);
  if (path.empty()) return;
  add_key_locked(location);
  // Cannot be null, since add_key_locked has just created each level of this path.
  Node& node = *find(path);
  // A value set again gets the new type and bytes but keeps its position and the spelling of its
  // name.
  if (auto* existing = node.value(name)) {
    existing->type = type;
    existing->bytes = std::move(bytes);
  } else {
    node.values.push_back({std::string(name), type, std::move(bytes)});
  }
}

void EmulatedRegistry::set_string(std::string_view location, std::string_view name, std::string_view utf8,
                                  std::uint32_t type) {
  set_value(location, name, type, utf16_bytes(core::utf8_to_utf16(utf8), true));
}

void EmulatedRegistry::set_dword(std::string_view location, std::string_view name, std::uint32_t value) {
  set_value(location, name, kRegDword, little_endian(value, 4));
}

void EmulatedRegistry::set_qword(std::string_view location, std::string_view name, std::uint64_t value) {
  set_value(location, name, kRegQword, little_endian(value, 8));
}

core::Status EmulatedRegistry::add_seed(const core::Json& seed) {
  std::lock_guard lock(mutex_);
  return add_seed_locked(seed);
}

// Stops at the first invalid entry and leaves the keys already added in place. Both paths that
// load a file handle this: open_seed_file drops the registry and reload_if_changed empties the
// trees.
core::Status EmulatedRegistry::add_seed_locked(const core::Json& seed) {
  if (seed.contains("currentUserSid")) {
    if (!seed["currentUserSid"].is_string()) return core::fail("Registro emulado: currentUserSid não é um texto");
    // Must come before the keys, because stored_path places HKCU locations under this SID. Keys
    // added earlier under another SID are not moved.
    current_user_sid_ = seed["currentUserSid"].get<std::string>();
  }
  if (!seed.contains("keys")) return core::ok_status();
  if (!seed["keys"].is_object()) return core::fail("Registro emulado: keys não é um objeto");
  for (const auto& [location, values] : seed["keys"].items()) {
    if (stored_path(location).empty()) return core::fail("Registro emulado: chave sem raiz conhecida: " + location);
    if (!values.is_object()) return core::fail("Registro emulado: os valores de " + location + " não são um objeto");
    add_key_locked(location);
    for (const auto& [name, value] : values.items()) {
      auto parsed = seed_value(value);
      if (!parsed) return core::fail("Registro emulado: valor inválido " + name + " em " + location);
      set_value_locked(location, name, parsed->type, std::move(parsed->bytes));
    }
  }
  return core::ok_status();
}

// Makes later calls of one operation on exactly this key answer `code`; keys below it are
// unaffected. The failure stays in force after it is used, and a second call for the same
// operation and key replaces the code.
void EmulatedRegistry::fail(Operation operation, std::string_view location, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  std::string key;
  for (const auto& piece : stored_path(location)) key += piece + "\\";
  failures_[{operation, key}] = code;
}

// Builds the same text as fail, with a backslash after each name. The path is the redirected one,
// so a failure for a 32-bit machine SOFTWARE key has to be registered with WOW6432Node in its
// location.
std::optional<std::uint32_t> EmulatedRegistry::injected(Operation operation,
                                                        const std::vector<std::string>& path) const {
  if (failures_.empty()) return std::nullopt;
  std::string key;
  for (const auto& piece : path) key += piece + "\\";
  auto found = failures_.find({operation, key});
  if (found == failures_.end()) return std::nullopt;
  return found->second;
}

bool EmulatedRegistry::key_exists(std::string_view location) const {
  std::lock_guard lock(mutex_);
  return find(stored_path(location)) != nullptr;
}

std::size_t EmulatedRegistry::open_handles() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

// The store's file is small and is read and written under the registry's own lock, so a
// reader never sees a tree that the file no longer holds.
void EmulatedRegistry::reload_if_changed() {
  if (!seed_) return;
  const auto stamp = stamp_of(seed_->path);
  if (stamp.written == seed_->written && stamp.size == seed_->size) return;
  // The new stamp is recorded before the file is read, so an unreadable or invalid file is not
  // parsed again at each open, only once it changes again.
  seed_->written = stamp.written;
  seed_->size = stamp.size;
  machine_ = std::make_unique<Node>(Node{"HKEY_LOCAL_MACHINE", {}, {}});
  users_ = std::make_unique<Node>(Node{"HKEY_USERS", {}, {}});
  auto document = read_seed(seed_->path);
  // An unreadable file counts as an empty document, which leaves both trees empty.
  seed_->document = document ? std::move(*document) : core::Json::object();
  // An invalid entry may have left part of the keys behind, so both trees are started afresh.
  if (!add_seed_locked(seed_->document)) {
    machine_ = std::make_unique<Node>(Node{"HKEY_LOCAL_MACHINE", {}, {}});
    users_ = std::make_unique<Node>(Node{"HKEY_USERS", {}, {}});
  }
}

// Removes the deleted key and everything below it from the seed document. Locations are compared
// in stored form, so an entry written as HKCU is found when the same key was deleted through HKU.
// Without a seed file there is nothing to do.
void EmulatedRegistry::write_back_deletion(const std::vector<std::string>& deleted) {
  if (!seed_ || !seed_->document.contains("keys") || !seed_->document["keys"].is_object()) return;
  auto& keys = seed_->document["keys"];
  for (auto entry = keys.begin(); entry != keys.end();) {
    if (has_prefix(stored_path(entry.key()), deleted))
      entry = keys.erase(entry);
    else
      ++entry;
  }
  (void)core::write_file_atomic(seed_->path, core::dump_pretty(seed_->document));
  // Without the new stamp, the next open_key would take this write for an outside change and
  // rebuild both trees.
  const auto stamp = stamp_of(seed_->path);
  seed_->written = stamp.written;
  seed_->size = stamp.size;
}

RegistryOpened EmulatedRegistry::open_key(RegistryHive hive, std::u16string_view path, std::uint32_t access) {
  const std::uint32_t views = access & (kKeyWow64_64 | kKeyWow64_32);
  // Neither view flag, or both at once, is refused.
  if (views != kKeyWow64_64 && views != kKeyWow64_32) return {kErrorInvalidParameter, 0};
  const RegistryView view = views == kKeyWow64_64 ? RegistryView::bits64 : RegistryView::bits32;
  std::unique_lock lock(mutex_);
  reload_if_changed();
  auto stored = stored_path(hive, core::utf16_to_utf8(path), view);
  // Checked before the lookup, so a failure can be set even for a key that does not exist.
  if (auto code = injected(Operation::open, stored)) return {*code, 0};
  if (!find(stored)) return {kErrorFileNotFound, 0};
  const RegistryKeyHandle handle = next_handle_++;
  handles_[handle] = Opened{std::move(stored), access};
  return {kRegistryOk, handle};
}

// An unknown or already closed handle is ignored.
void EmulatedRegistry::close_key(RegistryKeyHandle key) {
  std::lock_guard lock(mutex_);
  handles_.erase(key);
}

RegistryValueRead EmulatedRegistry::query_value(RegistryKeyHandle key, std::u16string_view name,
                                                std::optional<std::span<std::uint8_t>> buffer) {
  std::lock_guard lock(mutex_);
  auto opened = handles_.find(key);
  if (opened == handles_.end()) return {kErrorInvalidParameter};
  Node* node = find(opened->second.path);
  // The handle is still open but its key has gone, through delete_tree or a reload. That differs
  // from an unknown handle, which answers kErrorInvalidParameter.
  if (!node) return {kErrorKeyDeleted};
  const auto* value = node->value(core::utf16_to_utf8(name));
  if (!value) return {kErrorFileNotFound};
  const auto size = static_cast<std::uint32_t>(value->bytes.size());
  // No buffer is a question about the size and succeeds. An empty buffer is a real one and answers
  // kErrorMoreData unless the value has no bytes.
  if (!buffer) return {kRegistryOk, value->type, size};
  if (buffer->size() < value->bytes.size()) return {kErrorMoreData, value->type, size};
  std::copy(value->bytes.begin(), value->bytes.end(), buffer->begin());
  return {kRegistryOk, value->type, size};
}

RegistrySubkeyRead EmulatedRegistry::enum_subkey(RegistryKeyHandle key, std::uint32_t index, std::uint32_t capacity) {
  std::lock_guard lock(mutex_);
  auto opened = handles_.find(key);
  if (opened == handles_.end()) return {kErrorInvalidParameter, {}};
  Node* node = find(opened->second.path);
  if (!node) return {kErrorKeyDeleted, {}};
  if (auto code = injected(Operation::enumerate, opened->second.path)) return {*code, {}};
  // The index counts the subkeys present now. Deleting one moves those after it down by one, so a
  // caller that deletes while listing must not simply go on to the next index.
  if (index >= node->children.size()) return {kErrorNoMoreItems, {}};
  auto child = std::next(node->children.begin(), index);
  auto name = core::utf8_to_utf16(child->second.name);
  // Both sides count UTF-16 units without a terminator: a name of 5 units fits a capacity of 5.
  if (name.size() > capacity) return {kErrorMoreData, {}};
  return {kRegistryOk, std::move(name)};
}

RegistrySubkeyRead EmulatedRegistry::enum_value(RegistryKeyHandle key, std::uint32_t index, std::uint32_t capacity) {
  std::lock_guard lock(mutex_);
  auto opened = handles_.find(key);
  if (opened == handles_.end()) return {kErrorInvalidParameter, {}};
  Node* node = find(opened->second.path);
  if (!node) return {kErrorKeyDeleted, {}};
  if (index >= node->values.size()) return {kErrorNoMoreItems, {}};
  auto name = core::utf8_to_utf16(node->values[index].name);
  if (name.size() > capacity) return {kErrorMoreData, {}};
  return {kRegistryOk, std::move(name)};
}

std::uint32_t EmulatedRegistry::delete_tree(RegistryKeyHandle parent, std::u16string_view name) {
  std::lock_guard lock(mutex_);
  auto opened = handles_.find(parent);
  if (opened == handles_.end()) return kErrorInvalidParameter;
  // Each bit of kKeyAllAccess must have been asked for at open_key; a key opened with kKeyRead is
  // refused. The mask leaves the view flags out of the comparison.
  if ((opened->second.access & kKeyAllAccess) != kKeyAllAccess) return kErrorAccessDenied;
  auto target = opened->second.path;
  for (auto& piece : split_key_path(core::utf16_to_utf8(name))) target.push_back(key_name_key(piece));
  // An empty name, or one of backslashes alone, adds no level. Refusing it keeps the opened key
  // itself from being deleted.
  if (target.size() == opened->second.path.size()) return kErrorInvalidParameter;
  if (auto code = injected(Operation::remove, target)) return *code;
  std::vector<std::string> above(target.begin(), target.end() - 1);
  Node* holder = find(above);
  // Erasing the node from its parent destroys its whole subtree. Handles opened on keys inside it
  // stay in handles_ until they are closed.
  if (!holder || holder->children.erase(target.back()) == 0) return kErrorFileNotFound;
  write_back_deletion(target);
  return kRegistryOk;
}

}  // namespace ondra::platform
