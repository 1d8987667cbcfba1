#include "platform/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <tuple>
#include <utility>

#include "platform/linux/kernel_files.hpp"

namespace ondra::platform {

namespace {

using linux_files::failure_of;
using linux_files::is_dot_or_dot_dot;
using linux_files::KernelDirent;

// Folders kept open along the way down. Deeper trees close the older ones and reopen each
// through ".." on the way back, checked against what was opened, so a deep tree neither runs
// out of descriptors nor lets a folder moved meanwhile stand in for its parent.
constexpr std::size_t kOpenFolders = 64;

void add_saturating(std::uint64_t& total, std::uint64_t amount) {
  total = amount > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + amount;
}

// What statx said of one item, never following a final link.
struct Item {
  int error = 0;  // the read failed with this errno
  mode_t mode = 0;
  uid_t owner = 0;
  FileIdentity identity;
  std::uint64_t mount_id = 0;
  bool has_mount_id = false;
  bool mount_root = false;
  std::uint64_t size = 0;

  bool read() const { return error == 0; }
};

Item read_item(int folder, const char* name, int flags) {
  Item item;
  struct statx info {};
  constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE | STATX_MNT_ID;
  if (::statx(folder, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT, kMask, &info) != 0) {
    item.error = errno;
    return item;
  }
  item.mode = info.stx_mode;
  item.owner = info.stx_uid;
  item.identity = {static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)), info.stx_ino};
  item.has_mount_id = (info.stx_mask & STATX_MNT_ID) != 0;
  item.mount_id = info.stx_mnt_id;
  item.mount_root =
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  item.size = info.stx_size;
  return item;
}

Item read_open(int fd) { return read_item(fd, "", AT_EMPTY_PATH); }

// Another file system below the folder, or a mount of the folder's own one (a bind mount):
// statx reads a mount point's name as the root of what is mounted there.
bool crosses_mount(const Item& entry, const Item& folder) {
  if (entry.identity.device != folder.identity.device || entry.mount_root) return true;
  return entry.has_mount_id && folder.has_mount_id && entry.mount_id != folder.mount_id;
}

struct Listed {
  std::string name;
  Item item;
};

struct Frame {
  int fd = -1;       // -1 while closed to spare descriptors
  Item self;         // the folder as it was opened
  std::string name;  // its name in its parent
  std::vector<Listed> entries;
  std::size_t next = 0;
  bool stayed = false;  // something inside stays, so the folder cannot go
  bool made_writable = false;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Every entry but "." and "..", each read once; a name gone meanwhile is left out.
bool list_folder(Frame& frame) {
  if (::lseek(frame.fd, 0, SEEK_SET) != 0) return false;
  alignas(KernelDirent) char buffer[32 * 1024];
  for (;;) {
    const long read = ::syscall(SYS_getdents64, frame.fd, buffer, sizeof buffer);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return false;
    if (read == 0) return true;
    for (long at = 0; at < read;) {
      const auto* dirent = reinterpret_cast<const KernelDirent*>(buffer + at);
      at += dirent->record_length;
      if (is_dot_or_dot_dot(dirent->name)) continue;
      Item item = read_item(frame.fd, dirent->name, 0);
      if (item.error == ENOENT) continue;
      frame.entries.push_back(Listed{dirent->name, item});
    }
  }
}

enum class Mode { remove, check };

class Walk {
 public:
  Walk(const RemovalOptions& options, Mode mode, bool target_is_entry)
      : options_(options), mode_(mode), target_is_entry_(target_is_entry) {}

  RemovalTally tally;

  // A stay above the target or at it, before any walking. A target that cannot be reached
  // counts as one entry left, except an unreadable folder that is only emptied: that is passed
  // over, as a folder that is not there.
  void stay_at_target(StayReason reason, int error) {
    if (target_is_entry_ || reason != StayReason::unreadable) add_saturating(tally.skipped, 1);
    note(reason, {}, error);
  }

  // Walks the tree whose outermost frame is `top` (the target for emptying and checking, the
  // target's parent, listing only the target, for removing it).
  void run(Frame top) {
    stack_.push_back(std::move(top));
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (stopped_ || frame.next == frame.entries.size()) {
        finish_frame();
        continue;
      }
      if (mode_ == Mode::remove && options_.out_of_time && options_.out_of_time()) {
        stopped_ = true;
        const Listed& entry = frame.entries[frame.next];
        stays(frame, StayReason::out_of_time, entry.name, 0);
        continue;
      }
      const std::size_t index = frame.next++;
      handle(index);
    }
  }

  bool stopped() const { return stopped_; }

 private:
  const RemovalOptions& options_;
  Mode mode_;
  bool target_is_entry_;  // the outermost frame is the target's parent
  std::vector<Frame> stack_;
  std::vector<std::string> names_;  // the names of the frames below the outermost one
  bool stopped_ = false;

  std::vector<std::string> relative_of(const std::string* last) const {
    std::vector<std::string> relative(names_.begin() + (target_is_entry_ && !names_.empty() ? 1 : 0), names_.end());
    if (last != nullptr && !(target_is_entry_ && names_.empty())) relative.push_back(*last);
    return relative;
  }

  void note(StayReason reason, std::vector<std::string> relative, int error) {
    if (tally.first_stay) return;
    tally.first_stay = RemovalStay{reason, std::move(relative), failure_of(error)};
  }

  // An entry of `frame` stays where it is.
  void stays(Frame& frame, StayReason reason, const std::string& name, int error) {
    add_saturating(tally.skipped, 1);
    frame.stayed = true;
    note(reason, relative_of(&name), error);
    if (mode_ == Mode::check) stopped_ = true;
  }

  void attempted() {
    if (options_.after_attempt) options_.after_attempt();
  }

  bool held_open(const Item& item) const {
    return options_.held_open != nullptr && options_.held_open->contains(item.identity);
  }

  // A folder the user owns and left without its write bit refuses the unlinks inside it; the
  // owner may give it back, as Windows clears a read-only attribute, once per folder.
  bool make_writable(Frame& frame) {
    if (frame.made_writable || frame.self.owner != ::geteuid() || (frame.self.mode & S_IWUSR) != 0) return false;
    frame.made_writable = true;
    return ::fchmod(frame.fd, static_cast<mode_t>((frame.self.mode & 07777) | S_IWUSR)) == 0;
  }

  int unlink_in(Frame& frame, const std::string& name, int flags) {
    int result = ::unlinkat(frame.fd, name.c_str(), flags);
    int error = result == 0 ? 0 : errno;
    if (error == EACCES && make_writable(frame)) {
      result = ::unlinkat(frame.fd, name.c_str(), flags);
      error = result == 0 ? 0 : errno;
    }
    attempted();
    return error;
  }

  void remove_file(Frame& frame, const Listed& entry, bool is_link) {
    const int error = unlink_in(frame, entry.name, 0);
    if (error == 0) {
      add_saturating(tally.files_removed, 1);
      if (!is_link) add_saturating(tally.bytes_freed, entry.item.size);
      if (at_top()) report_top(entry.name, true);
    } else if (error == ENOENT) {
      if (at_top()) report_top(entry.name, true);
    } else {
      stays(frame, StayReason::refused, entry.name, error);
      if (at_top()) report_top(entry.name, false);
    }
  }

  // The current frame's entries are those directly inside the target.
  bool at_top() const { return stack_.size() == (target_is_entry_ ? 2u : 1u); }

  void report_top(const std::string& name, bool removed_whole) {
    if (mode_ == Mode::remove && options_.after_top_entry) options_.after_top_entry(name, removed_whole);
  }

  void stays_reported(Frame& frame, StayReason reason, const std::string& name, int error) {
    stays(frame, reason, name, error);
    if (at_top()) report_top(name, false);
  }

  void handle(std::size_t index) {
    Frame& frame = stack_.back();
    const Listed& entry = frame.entries[index];
    const Item& item = entry.item;
    if (!item.read()) return stays_reported(frame, StayReason::unreadable, entry.name, item.error);
    if (crosses_mount(item, frame.self)) return stays_reported(frame, StayReason::mount_point, entry.name, 0);
    if (S_ISDIR(item.mode)) return enter(entry.name, item);
    if (mode_ == Mode::check) return;
    if (S_ISLNK(item.mode)) {
      if (options_.links == LinkRule::keep) return stays_reported(frame, StayReason::link, entry.name, 0);
      return remove_file(frame, entry, true);
    }
    if (S_ISSOCK(item.mode) || held_open(item)) return stays_reported(frame, StayReason::in_use, entry.name, 0);
    remove_file(frame, entry, false);
  }

  // Opens a listed folder without following a link and makes it the walk's current frame.
  void enter(const std::string name, const Item listed) {
    Frame& parent = stack_.back();
    const int fd = ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == ENOENT) {
        if (at_top()) report_top(name, true);
        return;
      }
      // A link or another item put in the folder's place after the listing.
      if (error == ELOOP || error == ENOTDIR) return stays_reported(parent, StayReason::changed, name, error);
      return stays_reported(parent, StayReason::unreadable, name, error);
    }
    Frame child;
    child.fd = fd;
    child.self = read_open(fd);
    child.name = name;
    if (!child.self.read() || child.self.identity != listed.identity) {
      close_fd(child.fd);
      return stays_reported(parent, StayReason::changed, name, child.self.error);
    }
    if (crosses_mount(child.self, parent.self)) {
      close_fd(child.fd);
      return stays_reported(parent, StayReason::mount_point, name, 0);
    }
    if (!list_folder(child)) {
      const int error = errno;
      close_fd(child.fd);
      return stays_reported(parent, StayReason::unreadable, name, error);
    }
    if (stack_.size() > kOpenFolders) close_fd(stack_[stack_.size() - kOpenFolders].fd);
    names_.push_back(name);
    stack_.push_back(std::move(child));
    if (options_.after_listing && mode_ == Mode::remove) options_.after_listing(relative_of(nullptr));
  }

  // The folder at the top of the stack is done with: it goes when nothing inside stayed.
  void finish_frame() {
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    if (stack_.empty()) {
      close_fd(done.fd);
      return;
    }
    Frame& parent = stack_.back();
    const bool top = at_top();
    names_.pop_back();
    if (parent.fd < 0 && !stopped_ && !reopen_parent(done)) {
      close_fd(done.fd);
      stopped_ = true;
      stays(parent, StayReason::changed, done.name, 0);
      if (top) report_top(done.name, false);
      return;
    }
    close_fd(done.fd);
    if (mode_ == Mode::check) return;
    if (done.stayed || stopped_) {
      add_saturating(tally.skipped, 1);
      parent.stayed = true;
      if (top) report_top(done.name, false);
      return;
    }
    // The name must still be the folder that was emptied, not something put in its place.
    const Item now = read_item(parent.fd, done.name.c_str(), 0);
    if (!now.read() || now.identity != done.self.identity) {
      stays(parent, StayReason::changed, done.name, now.error);
      if (top) report_top(done.name, false);
      return;
    }
    const int error = unlink_in(parent, done.name, AT_REMOVEDIR);
    if (error == 0 || error == ENOENT) {
      if (error == 0) add_saturating(tally.folders_removed, 1);
      if (top) report_top(done.name, true);
      return;
    }
    stays(parent, StayReason::refused, done.name, error);
    if (top) report_top(done.name, false);
  }

  // A parent closed on the way down, opened again through the child's "..": only the very
  // folder that was opened before will do.
  bool reopen_parent(const Frame& child) {
    Frame& parent = stack_.back();
    if (child.fd < 0) return false;
    const int fd = ::openat(child.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const Item again = read_open(fd);
    if (!again.read() || again.identity != parent.self.identity) {
      ::close(fd);
      return false;
    }
    parent.fd = fd;
    return true;
  }
};

// Opens the anchor and each level but the last `keep_last` ones. Missing, not a folder: the
// target is not there. A link or mount in a level: the target stays, as a stay of the target.
std::optional<Frame> open_levels(const RemovalTarget& target, std::size_t keep_last, Walk& walk) {
  for (const auto& level : target.levels)
    if (level.empty() || level == "." || level == ".." || level.find('/') != std::string::npos ||
        level.find('\0') != std::string::npos) {
      walk.stay_at_target(StayReason::refused, EINVAL);
      walk.tally.target_found = true;
      return std::nullopt;
    }
  if (target.anchor.empty() || target.anchor.find('\0') != std::string::npos) return std::nullopt;
  Frame frame;
  frame.fd = ::open(target.anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (frame.fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    walk.tally.target_found = true;
    walk.stay_at_target(StayReason::unreadable, error);
    return std::nullopt;
  }
  frame.self = read_open(frame.fd);
  // The folder at the depth an earlier look named must be the one it saw.
  const auto unexpected = [&](std::size_t depth) {
    return target.expected && target.expected->depth == depth && frame.self.read() &&
           frame.self.identity != target.expected->identity;
  };
  if (unexpected(0)) {
    close_fd(frame.fd);
    walk.tally.target_found = true;
    walk.stay_at_target(StayReason::changed, 0);
    return std::nullopt;
  }
  const std::size_t open_count = target.levels.size() - std::min(keep_last, target.levels.size());
  for (std::size_t i = 0; i < open_count && frame.self.read(); ++i) {
    const std::string& level = target.levels[i];
    const Item item = read_item(frame.fd, level.c_str(), 0);
    if (item.error == ENOENT || item.error == ENOTDIR || (item.read() && !S_ISDIR(item.mode) && !S_ISLNK(item.mode))) {
      // No folder at this level: the target is not there, whatever the levels above were.
      walk.tally.target_found = false;
      close_fd(frame.fd);
      return std::nullopt;
    }
    walk.tally.target_found = true;
    StayReason reason = StayReason::unreadable;
    int error = item.error;
    int next = -1;
    if (item.read() && S_ISLNK(item.mode)) {
      reason = StayReason::link;
    } else if (item.read() && crosses_mount(item, frame.self)) {
      reason = StayReason::mount_point;
    } else if (item.read()) {
      next = ::openat(frame.fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      error = next < 0 ? errno : 0;
      reason = error == ELOOP || error == ENOTDIR ? StayReason::link : StayReason::unreadable;
    }
    if (next < 0) {
      close_fd(frame.fd);
      if (error == ENOENT) {
        walk.tally.target_found = false;
        return std::nullopt;
      }
      walk.stay_at_target(reason, error);
      return std::nullopt;
    }
    Item opened = read_open(next);
    const bool same = opened.read() && opened.identity == item.identity;
    const bool mounted = same && crosses_mount(opened, frame.self);
    close_fd(frame.fd);
    frame.fd = next;
    frame.self = opened;
    if (!same || mounted || unexpected(i + 1)) {
      close_fd(frame.fd);
      walk.stay_at_target(same && mounted ? StayReason::mount_point : StayReason::changed, opened.error);
      return std::nullopt;
    }
  }
  if (!frame.self.read()) {
    walk.tally.target_found = true;
    walk.stay_at_target(StayReason::unreadable, frame.self.error);
    close_fd(frame.fd);
    return std::nullopt;
  }
  walk.tally.target_found = true;
  return frame;
}

RemovalTally walk_inside(const RemovalTarget& target, const RemovalOptions& options, Mode mode) {
  Walk walk(options, mode, false);
  std::optional<Frame> top = open_levels(target, 0, walk);
  if (!top) return walk.tally;
  if (!list_folder(*top)) {
    const int error = errno;
    close_fd(top->fd);
    walk.stay_at_target(StayReason::unreadable, error);
    return walk.tally;
  }
  if (mode == Mode::remove && options.after_listing) options.after_listing({});
  walk.run(std::move(*top));
  return walk.tally;
}

// One descriptor for each /proc/<pid>/fd and each entry: numbers only.
bool is_number(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

}  // namespace

RemovalTally empty_folder(const RemovalTarget& target, const RemovalOptions& options) {
  return walk_inside(target, options, Mode::remove);
}

RemovalTally remove_folder(const RemovalTarget& target, const RemovalOptions& options) {
  Walk walk(options, Mode::remove, true);
  if (target.levels.empty()) {
    // The anchor is where the walk starts from, never what it removes.
    walk.tally.target_found = true;
    walk.stay_at_target(StayReason::refused, EINVAL);
    return walk.tally;
  }
  std::optional<Frame> parent = open_levels(target, 1, walk);
  if (!parent) return walk.tally;
  const std::string& last = target.levels.back();
  Item item = read_item(parent->fd, last.c_str(), 0);
  if (item.error == ENOENT || item.error == ENOTDIR) {
    walk.tally.target_found = false;
    close_fd(parent->fd);
    return walk.tally;
  }
  parent->entries.push_back(Listed{last, item});
  walk.run(std::move(*parent));
  return walk.tally;
}

FolderIdentity identify_folder(const RemovalTarget& target) {
  const RemovalOptions options;
  Walk walk(options, Mode::check, false);
  std::optional<Frame> top = open_levels(target, 0, walk);
  if (!top) return {walk.tally.target_found, std::nullopt};
  const FileIdentity identity = top->self.identity;
  close_fd(top->fd);
  return {true, identity};
}

std::optional<RemovalStay> check_tree_readable(const RemovalTarget& target) {
  const RemovalOptions options;
  return walk_inside(target, options, Mode::check).first_stay;
}

FilesHeldOpen read_files_held_open() {
  FilesHeldOpen held;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return held;
  while (const dirent* process = ::readdir(processes)) {
    if (!is_number(process->d_name)) continue;
    const std::string fd_folder = std::string("/proc/") + process->d_name + "/fd";
    DIR* descriptors = ::opendir(fd_folder.c_str());
    if (descriptors == nullptr) continue;
    const int folder = ::dirfd(descriptors);
    while (const dirent* descriptor = ::readdir(descriptors)) {
      if (!is_number(descriptor->d_name)) continue;
      // The magic link followed: the open file itself, wherever it lives.
      struct stat info {};
      if (::fstatat(folder, descriptor->d_name, &info, 0) != 0) continue;
      if (S_ISDIR(info.st_mode)) continue;
      held.sorted.push_back(
          FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
    }
    ::closedir(descriptors);
  }
  ::closedir(processes);
  const auto order = [](const FileIdentity& a, const FileIdentity& b) {
    return std::tie(a.device, a.index) < std::tie(b.device, b.index);
  };
  std::sort(held.sorted.begin(), held.sorted.end(), order);
  held.sorted.erase(std::unique(held.sorted.begin(), held.sorted.end()), held.sorted.end());
  return held;
}

}  // namespace ondra::platform
