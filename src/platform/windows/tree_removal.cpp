#include "platform/tree_removal.hpp"

#include <winternl.h>

#include <cstddef>
#include <limits>
#include <memory>

#include "core/text.hpp"
#include "platform/windows/file_handles.hpp"

// Declared by the driver kit's headers only.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc_routine,
                                               PVOID apc_context, PIO_STATUS_BLOCK io, PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                               PUNICODE_STRING file_name, BOOLEAN restart_scan);

namespace ondra::platform {

namespace {

using windows::failure_of;
using windows::OwnedHandle;

// The native answers that tell what the name led to, before they are turned into Win32 codes.
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);

// Reparse tags mingw-w64 does not name: a Unix domain socket is a reparse point of its own.
constexpr DWORD kReparseTagUnixSocket = 0x80000023;
constexpr DWORD kControlGetReparsePoint = 0x000900A8;  // FSCTL_GET_REPARSE_POINT

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kFileAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kOpenOptions = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void add(std::uint64_t& count, std::uint64_t amount) {
  count = amount > std::numeric_limits<std::uint64_t>::max() - count ? std::numeric_limits<std::uint64_t>::max()
                                                                     : count + amount;
}

std::uint64_t joined(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

// A name as the calls take it: one level, nothing the object manager would read as more (a
// separator, a stream after ':', "." or "..") and nothing a lookup would read as a pattern.
bool is_one_level(std::wstring_view name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"\\/:*?<>\"") == std::wstring_view::npos && name.find(L'\0') == std::wstring_view::npos &&
         name.size() * sizeof(wchar_t) < 0xFFFF;
}

struct Opened {
  OwnedHandle handle;
  NTSTATUS status = 0;
  DWORD code = 0;  // the Win32 code of a failed open
};

// The item `name` inside the folder `parent` as it is now, never through a link. The name is
// the one the folder listed, in its own case.
Opened open_below(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG options) {
  Opened opened;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, 0, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  opened.status = ::NtCreateFile(&handle, access, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                                 kOpenOptions | options, nullptr, 0);
  if (NT_SUCCESS(opened.status)) {
    opened.handle = OwnedHandle(handle);
  } else {
    opened.code = ::RtlNtStatusToDosError(opened.status);
  }
  return opened;
}

bool is_gone(NTSTATUS status) {
  return status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound || status == kStatusDeletePending;
}

// What an open handle names: volume and file id, attributes and reparse tag.
struct Identity {
  DWORD volume = 0;
  std::uint64_t index = 0;
  DWORD attributes = 0;
  DWORD tag = 0;
  std::uint64_t size = 0;
};

std::optional<Identity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return std::nullopt;
  Identity identity{information.dwVolumeSerialNumber, joined(information.nFileIndexHigh, information.nFileIndexLow),
                    information.dwFileAttributes, 0, joined(information.nFileSizeHigh, information.nFileSizeLow)};
  if (identity.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) identity.tag = tag.ReparseTag;
  }
  return identity;
}

// A reparse point that stands for another place: a symbolic link, a junction, a mount point.
// One whose tag cannot be read counts as one, since it cannot be told from them.
bool is_name_surrogate(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// The reparse data of a junction or mount point: both have the same tag, and only the volume
// name it leads to tells a mounted volume from a junction.
struct MountPointData {
  DWORD tag;
  USHORT length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  wchar_t names[1];
};

// A junction that leads to a volume's own name ("\??\Volume{...}\"), or one whose data cannot
// be read, is a mounted volume: it is never removed, not even as itself.
bool leads_to_a_volume(HANDLE parent, std::wstring_view name) {
  const Opened link = open_below(parent, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0);
  if (!link.handle.valid()) return true;
  constexpr std::size_t kLargest = 16 * 1024;  // MAXIMUM_REPARSE_DATA_BUFFER_SIZE
  auto buffer = std::make_unique<std::uint64_t[]>(kLargest / sizeof(std::uint64_t));
  DWORD returned = 0;
  if (!::DeviceIoControl(link.handle.get(), kControlGetReparsePoint, nullptr, 0, buffer.get(), kLargest, &returned,
                         nullptr))
    return true;
  const auto* data = reinterpret_cast<const MountPointData*>(buffer.get());
  const std::size_t header = offsetof(MountPointData, names);
  if (returned < header || data->substitute_offset + data->substitute_length > returned - header) return true;
  const std::wstring_view substitute(data->names + data->substitute_offset / sizeof(wchar_t),
                                     data->substitute_length / sizeof(wchar_t));
  return substitute.starts_with(L"\\??\\Volume{");
}

StayReason reason_for_surrogate(HANDLE parent, std::wstring_view name, DWORD tag) {
  if (tag == IO_REPARSE_TAG_MOUNT_POINT && leads_to_a_volume(parent, name)) return StayReason::mount_point;
  return StayReason::link;
}

// One entry of a folder as its listing gave it.
struct Listed {
  std::wstring name;  // as the file system holds it, valid UTF-16 or not
  std::string text;   // for reports: UTF-8, with replacement characters where the name is not valid
  DWORD attributes = 0;
  DWORD tag = 0;
  std::uint64_t size = 0;
  std::uint64_t id = 0;

  bool is_folder() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }
};

// One entry of a listing record; the native record has the same layout as the Win32 one.
template <typename Record>
Listed listed_from(const Record& found) {
  Listed entry;
  entry.name.assign(found.FileName, found.FileNameLength / sizeof(wchar_t));
  entry.text =
      core::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(entry.name.data()), entry.name.size()));
  entry.attributes = found.FileAttributes;
  // For a reparse point the extended-attribute size holds its tag instead.
  if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) entry.tag = found.EaSize;
  if (!entry.is_folder()) entry.size = static_cast<std::uint64_t>(found.EndOfFile.QuadPart);
  entry.id = static_cast<std::uint64_t>(found.FileId.QuadPart);
  return entry;
}

// Every entry of the open folder, "." and ".." left out, in the order the file system gives
// them; the Win32 code of a listing that failed.
std::optional<DWORD> list_folder(HANDLE folder, std::vector<Listed>& entries) {
  constexpr DWORD kBufferSize = 64 * 1024;
  auto buffer = std::make_unique<std::uint64_t[]>(kBufferSize / sizeof(std::uint64_t));
  bool first = true;
  while (true) {
    if (!::GetFileInformationByHandleEx(folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                        buffer.get(), kBufferSize)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) return std::nullopt;
      return code;
    }
    first = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.get());
    for (std::size_t offset = 0;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      const std::wstring_view name(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries.push_back(listed_from(*found));
      if (found->NextEntryOffset == 0) break;
      offset += found->NextEntryOffset;
    }
  }
}

// The one entry of the folder named `name` (in any case), as the folder lists it: a level of
// the target is judged by its own entry like any entry of the tree, since what opening it
// shows may be what a link leads to (Wine opens a Unix link's target even when asked for the
// link). The folder's handle is used for nothing else that lists it: the file system keeps
// the first name asked for on the handle.
struct Lookup {
  std::optional<Listed> entry;
  NTSTATUS status = 0;
};

Lookup look_up(HANDLE folder, const std::wstring& name) {
  Lookup lookup;
  constexpr ULONG kBufferSize = 4096;
  auto buffer = std::make_unique<std::uint64_t[]>(kBufferSize / sizeof(std::uint64_t));
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  IO_STATUS_BLOCK io{};
  lookup.status = ::NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &io, buffer.get(), kBufferSize,
                                         FileIdBothDirectoryInformation, TRUE, &text, TRUE);
  if (lookup.status == 0)
    lookup.entry = listed_from(*reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer.get()));
  return lookup;
}

bool is_no_entry(NTSTATUS status) { return status == kStatusNoSuchFile || status == kStatusNoMoreFiles; }

// Marks the open item deleted: at once and whatever its read-only attribute where the system
// has the extended disposition, otherwise the classic one after the attribute was cleared on
// the same item (and put back when the deletion is refused all the same).
std::optional<FileFailure> delete_by_handle(HANDLE item, DWORD attributes) {
  FILE_DISPOSITION_INFO_EX extended{};
  extended.Flags =
      windows::kDispositionDelete | windows::kDispositionPosixSemantics | windows::kDispositionIgnoreReadOnly;
  if (::SetFileInformationByHandle(item, windows::kFileDispositionInfoEx, &extended, sizeof extended))
    return std::nullopt;
  const DWORD code = ::GetLastError();
  if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION &&
      code != ERROR_CALL_NOT_IMPLEMENTED)
    return failure_of(code);

  OwnedHandle writable;
  FILE_BASIC_INFO basic{};
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    writable = OwnedHandle(::ReOpenFile(item, FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    const DWORD kept = attributes & windows::kSettableAttributes;
    basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    if (writable.valid() && !::SetFileInformationByHandle(writable.get(), FileBasicInfo, &basic, sizeof basic))
      writable.close();
  }
  FILE_DISPOSITION_INFO classic{};
  classic.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(item, FileDispositionInfo, &classic, sizeof classic)) return std::nullopt;
  const DWORD refused = ::GetLastError();
  if (writable.valid()) {
    basic.FileAttributes = (attributes & windows::kSettableAttributes) | FILE_ATTRIBUTE_READONLY;
    ::SetFileInformationByHandle(writable.get(), FileBasicInfo, &basic, sizeof basic);
  }
  return failure_of(refused);
}

StayReason reason_for_refusal(DWORD code) {
  return code == ERROR_SHARING_VIOLATION ? StayReason::in_use : StayReason::refused;
}

// One folder being worked on: its handle, its listing and where the walk is in it.
struct Frame {
  OwnedHandle handle;
  DWORD volume = 0;
  DWORD attributes = 0;
  std::vector<Listed> entries;
  std::size_t next = 0;
  bool something_stayed = false;
  // Why the folder itself cannot go although its contents may (it was opened without
  // deletion access), when that is so.
  std::optional<FileFailure> not_deletable;
};

class Removal {
 public:
  Removal(const RemovalOptions& options, bool only_reading) : options_(options), only_reading_(only_reading) {}

  RemovalTally tally;

  // Records why an entry stayed; `count` is false for a folder being emptied that cannot be
  // read, which is passed over like a folder that is not there.
  void stay(StayReason reason, std::vector<std::string> relative, FileFailure failure = {}, bool count = true) {
    if (count) add(tally.skipped, 1);
    if (!tally.first_stay) tally.first_stay = RemovalStay{reason, std::move(relative), std::move(failure)};
  }

  void attempted() {
    if (options_.after_attempt) options_.after_attempt();
  }

  // Opens a folder below `parent` for the walk: with deletion access when it may go, without
  // it (and noted) when that access alone is refused, so that its contents still go.
  std::optional<Frame> open_folder(HANDLE parent, const std::wstring& name, bool deletable, Opened& opened) {
    Frame frame;
    if (deletable && !only_reading_) {
      opened = open_below(parent, name, kFolderAccess | DELETE, FILE_DIRECTORY_FILE);
      if (!opened.handle.valid() && (opened.code == ERROR_ACCESS_DENIED || opened.code == ERROR_SHARING_VIOLATION)) {
        frame.not_deletable = failure_of(opened.code);
        opened = open_below(parent, name, kFolderAccess, FILE_DIRECTORY_FILE);
      }
    } else {
      opened = open_below(parent, name, kFolderAccess, FILE_DIRECTORY_FILE);
    }
    if (!opened.handle.valid()) return std::nullopt;
    frame.handle = std::move(opened.handle);
    return frame;
  }

  // Walks the folder in `top` (already open and checked) depth first; answers whether it is
  // now empty. `relative` holds its names below the target.
  bool walk(Frame top, std::vector<std::string> relative, bool is_target_of_emptying) {
    std::vector<Frame> frames;
    frames.push_back(std::move(top));
    const std::size_t base = relative.size();
    bool top_empty = false;
    if (!list_into(frames.back(), relative, base == 0 && is_target_of_emptying)) return false;

    while (!frames.empty()) {
      Frame& frame = frames.back();
      if (stopped_ || frame.next == frame.entries.size()) {
        // The folder's contents are done: the folder itself goes now, unless it is the one
        // being emptied.
        Frame done = std::move(frames.back());
        frames.pop_back();
        const bool empty = !done.something_stayed && !stopped_;
        bool gone = false;
        if (frames.empty()) {
          top_empty = empty;
          if (!is_target_of_emptying) gone = finish_folder(done, relative, empty);
        } else {
          gone = finish_folder(done, relative, empty);
          const std::string name = relative.back();
          relative.pop_back();
          if (!gone) frames.back().something_stayed = true;
          top_entry_done(relative, base, is_target_of_emptying, name, gone);
        }
        if (frames.empty()) return is_target_of_emptying ? top_empty : gone;
        continue;
      }
      const Listed& entry = frame.entries[frame.next++];
      relative.push_back(entry.text);
      if (options_.out_of_time && options_.out_of_time()) {
        stopped_ = true;
        stay(StayReason::out_of_time, relative);
        relative.pop_back();
        frame.something_stayed = true;
        continue;
      }
      if (entry.is_folder() && !is_name_surrogate(entry.attributes, entry.tag)) {
        bool gone = false;
        std::optional<Frame> inner = enter(frame, entry, relative, gone);
        if (inner) {
          frames.push_back(std::move(*inner));
          continue;  // `frame` may have moved
        }
        if (!gone) frame.something_stayed = true;
        const std::string name = relative.back();
        relative.pop_back();
        top_entry_done(relative, base, is_target_of_emptying, name, gone);
      } else {
        const bool gone = leaf(frame, entry, relative);
        if (!gone) frame.something_stayed = true;
        relative.pop_back();
        top_entry_done(relative, base, is_target_of_emptying, entry.text, gone);
      }
      // Reading the tree ends at the first entry the removal could not enter.
      if (only_reading_ && tally.first_stay) stopped_ = true;
    }
    return false;
  }

  // The folder entry opened, checked to be the one listed, and listed itself; nothing when it
  // stays (counted) or went meanwhile (`gone`).
  std::optional<Frame> enter(const Frame& parent, const Listed& entry, const std::vector<std::string>& relative,
                             bool& gone) {
    Opened opened;
    std::optional<Frame> frame = open_folder(parent.handle.get(), entry.name, true, opened);
    if (!frame) {
      gone = is_gone(opened.status);
      if (gone) return std::nullopt;
      if (opened.status == kStatusNotADirectory) {
        stay(StayReason::changed, relative, failure_of(opened.code));
      } else {
        stay(StayReason::unreadable, relative, failure_of(opened.code));
      }
      return std::nullopt;
    }
    if (!matches(parent, entry, *frame, relative)) return std::nullopt;
    if (!list_into(*frame, relative, false)) return std::nullopt;
    return frame;
  }

  // The listed entry is what is open: same file id, same kind, a reparse point only when the
  // listing said so, and on the parent's volume.
  bool matches(const Frame& parent, const Listed& entry, Frame& opened, const std::vector<std::string>& relative) {
    const auto identity = identity_of(opened.handle.get());
    if (!identity) {
      stay(StayReason::unreadable, relative, failure_of(::GetLastError()));
      return false;
    }
    const bool reparse = identity->attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    if (identity->index != entry.id || reparse != bool(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (reparse && identity->tag != entry.tag)) {
      stay(StayReason::changed, relative);
      return false;
    }
    if (identity->volume != parent.volume) {
      stay(StayReason::mount_point, relative);
      return false;
    }
    opened.volume = identity->volume;
    opened.attributes = identity->attributes;
    return true;
  }

  bool list_into(Frame& frame, const std::vector<std::string>& relative, bool is_target) {
    if (const auto failure = list_folder(frame.handle.get(), frame.entries)) {
      // A target folder that cannot be listed is passed over without counting anything.
      stay(StayReason::unreadable, relative, failure_of(*failure), !is_target);
      return false;
    }
    if (options_.after_listing) options_.after_listing(relative);
    return true;
  }

  // A file, a link or anything else that is not a folder to enter; answers whether it went.
  bool leaf(const Frame& parent, const Listed& entry, const std::vector<std::string>& relative) {
    if (is_name_surrogate(entry.attributes, entry.tag)) {
      const StayReason reason = reason_for_surrogate(parent.handle.get(), entry.name, entry.tag);
      if (only_reading_) {
        if (reason == StayReason::mount_point) stay(reason, relative);
        return true;
      }
      if (options_.links == LinkRule::keep || reason == StayReason::mount_point) {
        stay(reason, relative);
        return false;
      }
    } else if (only_reading_) {
      return true;
    } else if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && entry.tag == kReparseTagUnixSocket) {
      stay(StayReason::in_use, relative);
      return false;
    }
    const ULONG kind = entry.is_folder() ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE;
    Opened opened = open_below(parent.handle.get(), entry.name, kFileAccess, kind);
    if (!opened.handle.valid()) {
      if (is_gone(opened.status)) return true;
      if (opened.status == kStatusFileIsADirectory || opened.status == kStatusNotADirectory) {
        stay(StayReason::changed, relative, failure_of(opened.code));
      } else {
        stay(reason_for_refusal(opened.code), relative, failure_of(opened.code));
      }
      attempted();
      return false;
    }
    Frame item;
    item.handle = std::move(opened.handle);
    if (!matches(parent, entry, item, relative)) return false;
    if (options_.held_open && !entry.is_folder() &&
        options_.held_open->contains(FileIdentity{parent.volume, entry.id})) {
      stay(StayReason::in_use, relative);
      return false;
    }
    const auto failure = delete_by_handle(item.handle.get(), item.attributes);
    attempted();
    if (failure) {
      stay(reason_for_refusal(failure->code), relative, *failure);
      return false;
    }
    add(tally.files_removed, 1);
    if (!(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) add(tally.bytes_freed, entry.size);
    return true;
  }

  // The folder after its contents: removed when empty; counted as left otherwise.
  bool finish_folder(Frame& folder, const std::vector<std::string>& relative, bool empty) {
    if (only_reading_) return true;
    if (!empty) {
      add(tally.skipped, 1);
      return false;
    }
    std::optional<FileFailure> failure = folder.not_deletable;
    if (!failure) failure = delete_by_handle(folder.handle.get(), folder.attributes);
    attempted();
    if (failure) {
      stay(reason_for_refusal(failure->code), relative, *failure);
      return false;
    }
    add(tally.folders_removed, 1);
    return true;
  }

  void top_entry_done(const std::vector<std::string>& relative, std::size_t base, bool emptying, std::string_view name,
                      bool gone) {
    if (emptying && relative.size() == base && options_.after_top_entry) options_.after_top_entry(name, gone);
  }

 private:
  const RemovalOptions& options_;
  bool only_reading_;
  bool stopped_ = false;
};

// The target's levels opened one below the other: the open target, or with `stop_before_last`
// its open parent and the last level's name, still to open.
struct Reached {
  Frame folder;
  std::optional<Listed> last;
};

std::optional<std::wstring> level_name(const std::string& level) {
  if (core::utf8_error(level).has_value()) return std::nullopt;
  const std::u16string units = core::utf8_to_utf16(level);
  std::wstring name(units.begin(), units.end());
  if (!is_one_level(name)) return std::nullopt;
  return name;
}

// Opens the anchor as named, then each level below it without following links, each a real
// folder on the anchor's volume. Nothing when the target is not there (a missing level, or
// one that is a file) or cannot be reached; the stay then has the target's place. A folder
// being emptied that cannot be read is passed over without counting it.
std::optional<Reached> reach(const RemovalTarget& target, bool stop_before_last, Removal& removal) {
  const bool count_unreadable = stop_before_last;
  const auto unreadable = [&](DWORD code) {
    removal.tally.target_found = true;
    removal.stay(StayReason::unreadable, {}, failure_of(code), count_unreadable);
    return std::nullopt;
  };
  if (target.anchor.empty() || target.anchor.find('\0') != std::string::npos) return std::nullopt;
  Reached reached;
  reached.folder.handle = OwnedHandle(::CreateFileW(windows::wide(target.anchor).c_str(), kFolderAccess, kShareAll,
                                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!reached.folder.handle.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return unreadable(code);
  }
  const auto anchor = identity_of(reached.folder.handle.get());
  if (!anchor) return unreadable(::GetLastError());
  if (!(anchor->attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  reached.folder.volume = anchor->volume;
  reached.folder.attributes = anchor->attributes;
  // The folder at the depth an earlier look named must be the one it saw.
  const auto unexpected = [&](std::size_t depth) {
    if (!target.expected || target.expected->depth != depth) return false;
    const auto now = identity_of(reached.folder.handle.get());
    if (now && now->volume == target.expected->identity.device && now->index == target.expected->identity.index)
      return false;
    removal.tally.target_found = true;
    removal.stay(StayReason::changed, {});
    return true;
  };
  if (unexpected(0)) return std::nullopt;

  for (std::size_t i = 0; i < target.levels.size(); ++i) {
    const auto name = level_name(target.levels[i]);
    if (!name) {
      // Not one level: it would name another item, or a stream of one.
      removal.tally.target_found = true;
      removal.stay(StayReason::refused, {}, failure_of(ERROR_INVALID_NAME));
      return std::nullopt;
    }
    const Lookup lookup = look_up(reached.folder.handle.get(), *name);
    if (!lookup.entry) {
      if (is_no_entry(lookup.status) || is_gone(lookup.status)) return std::nullopt;
      return unreadable(::RtlNtStatusToDosError(lookup.status));
    }
    const Listed& entry = *lookup.entry;
    if (stop_before_last && i + 1 == target.levels.size()) {
      reached.last = entry;
      break;
    }
    if (is_name_surrogate(entry.attributes, entry.tag)) {
      // A link or mount point in the place of a level is never entered, whatever the rule
      // for links inside the tree.
      removal.tally.target_found = true;
      removal.stay(reason_for_surrogate(reached.folder.handle.get(), entry.name, entry.tag), {});
      return std::nullopt;
    }
    if (!entry.is_folder()) return std::nullopt;  // a file: nothing below it
    Opened opened = open_below(reached.folder.handle.get(), entry.name, kFolderAccess, FILE_DIRECTORY_FILE);
    if (!opened.handle.valid()) {
      if (is_gone(opened.status)) return std::nullopt;
      if (opened.status != kStatusNotADirectory) return unreadable(opened.code);
      removal.tally.target_found = true;
      removal.stay(StayReason::changed, {}, failure_of(opened.code));
      return std::nullopt;
    }
    Frame level;
    level.handle = std::move(opened.handle);
    if (!removal.matches(reached.folder, entry, level, {})) {
      removal.tally.target_found = true;
      return std::nullopt;
    }
    reached.folder = std::move(level);
    if (unexpected(i + 1)) return std::nullopt;
  }
  return reached;
}

}  // namespace

FilesHeldOpen read_files_held_open() { return {}; }

RemovalTally empty_folder(const RemovalTarget& target, const RemovalOptions& options) {
  Removal removal(options, false);
  auto reached = reach(target, false, removal);
  if (!reached) return removal.tally;
  removal.tally.target_found = true;
  removal.walk(std::move(reached->folder), {}, true);
  return removal.tally;
}

RemovalTally remove_folder(const RemovalTarget& target, const RemovalOptions& options) {
  Removal removal(options, false);
  if (target.levels.empty()) {
    // The anchor is where the walk starts from, never what it removes.
    removal.tally.target_found = true;
    removal.stay(StayReason::refused, {}, failure_of(ERROR_INVALID_PARAMETER));
    return removal.tally;
  }
  auto reached = reach(target, true, removal);
  if (!reached) return removal.tally;
  const Frame& parent = reached->folder;
  const Listed& self = *reached->last;
  removal.tally.target_found = true;
  if (!self.is_folder() || is_name_surrogate(self.attributes, self.tag)) {
    // Judged again when it is opened for deletion: it must still be this very item.
    removal.leaf(parent, self, {});
    return removal.tally;
  }
  Opened opened;
  std::optional<Frame> folder = removal.open_folder(parent.handle.get(), self.name, true, opened);
  if (!folder) {
    if (is_gone(opened.status)) return removal.tally;
    removal.stay(opened.status == kStatusNotADirectory ? StayReason::changed : StayReason::unreadable, {},
                 failure_of(opened.code));
    return removal.tally;
  }
  if (!removal.matches(parent, self, *folder, {})) return removal.tally;
  removal.walk(std::move(*folder), {}, false);
  return removal.tally;
}

FolderIdentity identify_folder(const RemovalTarget& target) {
  const RemovalOptions options;
  Removal reading(options, true);
  auto reached = reach(target, false, reading);
  if (!reached) return {reading.tally.target_found, std::nullopt};
  const auto identity = identity_of(reached->folder.handle.get());
  if (!identity) return {true, std::nullopt};
  return {true, FileIdentity{identity->volume, identity->index}};
}

std::optional<RemovalStay> check_tree_readable(const RemovalTarget& target) {
  const RemovalOptions options;
  Removal reading(options, true);
  auto reached = reach(target, false, reading);
  if (reached) reading.walk(std::move(reached->folder), {}, false);
  return reading.tally.first_stay;
}

}  // namespace ondra::platform
