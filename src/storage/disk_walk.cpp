#include "storage/disk_walk.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <span>
#include <thread>
#include <variant>

#include "platform/text_case.hpp"
#include "storage/disk_subtree_pool.hpp"

namespace ondra::storage {

namespace {

using platform::DirectoryEntry;
using platform::DirectoryReader;
using platform::EntryMetadata;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

struct Totals {
  std::uint64_t size = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;

  void add(const Totals& more) {
    size = add_saturating(size, more.size);
    files = add_saturating(files, more.files);
    dirs = add_saturating(dirs, more.dirs);
  }
  Totals plus(const Totals& more) const {
    Totals sum = *this;
    sum.add(more);
    return sum;
  }
  static Totals of(const DiskItemNode& node) { return {node.size_bytes, node.file_count, node.dir_count}; }
};

Totals sum_nodes(std::span<const DiskItemNode> nodes) {
  Totals sum;
  for (const DiskItemNode& node : nodes) sum.add(Totals::of(node));
  return sum;
}

DiskItemNode group_node(const std::string& parent_path, std::string_view suffix, std::string name,
                        const Totals& totals) {
  return DiskItemNode{parent_path + std::string(suffix),
                      std::move(name),
                      parent_path,
                      totals.size,
                      totals.files,
                      totals.dirs,
                      false,
                      std::nullopt,
                      {}};
}

DiskItemNode counted_group(const std::string& parent_path, std::string_view suffix, std::string_view what,
                           std::size_t count, const Totals& totals) {
  return group_node(parent_path, suffix, "[Outros " + std::to_string(count) + " itens " + std::string(what) + "]",
                    totals);
}

DiskItemNode levels_below_node(const std::string& parent_path, const Totals& totals) {
  return group_node(parent_path, kStreamDepthSuffix, "[Níveis abaixo ainda em análise]", totals);
}

DiskItemNode leaf_node(std::string path_text, std::string name, const EntryMetadata& metadata) {
  DiskItemNode leaf{path_text, std::move(name), std::move(path_text), metadata.size, 1, 0, false, {}, {}};
  leaf.modified_at_unix_ms = unix_ms_from_write_time(metadata.last_write_file_time);
  return leaf;
}

DiskItemNode empty_node(const std::string& path_text, std::string name, bool is_dir, std::uint64_t dirs,
                        std::optional<std::int64_t> modified) {
  return DiskItemNode{path_text, std::move(name), path_text, 0, 0, dirs, is_dir, modified, {}};
}

bool larger_first(const DiskItemNode& a, const DiskItemNode& b) { return a.size_bytes > b.size_bytes; }

bool is_separator(char c) { return c == platform::kPathSeparator || c == '/'; }

std::string join_path(std::string folder, std::string_view name) {
  std::string joined = std::move(folder);
  joined.reserve(joined.size() + 1 + name.size());
  if (joined.empty() || !is_separator(joined.back())) joined += platform::kPathSeparator;
  joined += name;
  return joined;
}

// The last component; a path without one (a drive root such as "C:\", or "/") is its own name.
std::string entry_name_of(const std::string& path_text) {
  std::size_t end = path_text.size();
  while (end > 0 && is_separator(path_text[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_separator(path_text[start - 1])) --start;
  const std::string_view last(path_text.data() + start, end - start);
  if (last.empty() || last == "." || last == ".." || last.back() == ':') return path_text;
  return std::string(last);
}

// ---- Live nodes -------------------------------------------------------------------------

// A candidate child of a live node, materialised only when it is kept.
struct LiveCandidate {
  std::uint64_t size = 0;
  Totals totals;
  const DiskItemNode* node = nullptr;
  bool trim_as_finished_folder = false;
  unsigned trim_depth = kFinishedChildTrimDepth;
  DiskItemNode* owned = nullptr;  // moved rather than copied
};

// A finished folder is copied no deeper than the published tree shows it and within the
// published tree's budget, so a live node never copies a large finished subtree whole.
DiskItemNode materialise(const LiveCandidate& candidate) {
  if (candidate.owned != nullptr) return std::move(*candidate.owned);
  if (candidate.trim_as_finished_folder)
    return trim_live_node(*candidate.node, candidate.trim_depth, kLiveChildLimit, kLiveTreeByteBudget);
  return *candidate.node;
}

DiskItemNode live_node_from(const std::string& path_text, const std::string& name, std::optional<std::int64_t> modified,
                            const Totals& totals, std::vector<LiveCandidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const LiveCandidate& a, const LiveCandidate& b) { return a.size > b.size; });
  DiskItemNode live{path_text, name, path_text, totals.size, totals.files, totals.dirs, true, modified, {}};
  const bool capped = candidates.size() > kLiveChildLimit;
  const std::size_t kept = capped ? kLiveChildLimit - 1 : candidates.size();
  live.children.reserve(capped ? kLiveChildLimit : kept);
  for (std::size_t i = 0; i < kept; ++i) live.children.push_back(materialise(candidates[i]));
  if (capped) {
    Totals rest;
    for (std::size_t i = kept; i < candidates.size(); ++i) rest.add(candidates[i].totals);
    live.children.push_back(counted_group(path_text, kStreamRestSuffix, "em análise", candidates.size() - kept, rest));
    std::stable_sort(live.children.begin(), live.children.end(), larger_first);
  }
  return live;
}

LiveCandidate candidate_of(const DiskItemNode& node, bool trim, unsigned trim_depth = kFinishedChildTrimDepth) {
  return LiveCandidate{node.size_bytes, Totals::of(node), &node, trim, trim_depth, nullptr};
}

// ---- Root ordering ------------------------------------------------------------------------

void sort_root_entries(std::vector<DirectoryEntry>& entries, DirectoryReader& reader) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    keys.emplace_back(platform::lower_case_full(reader.display_text(entries[i].name)), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DirectoryEntry> ordered;
  ordered.reserve(entries.size());
  for (const auto& key : keys) ordered.push_back(std::move(entries[key.second]));
  entries = std::move(ordered);
}

// ---- The walk -----------------------------------------------------------------------------

struct WalkFrame {
  std::string native_path;
  std::string path_text;
  std::string name;
  std::optional<std::int64_t> modified;
  unsigned depth = 0;
  Totals totals{0, 0, 1};
  std::vector<DirectoryEntry> entries;
  std::size_t next = 0;
  // The kept children in the order met. A file or link stays its listing entry until the
  // folder is finished: most of them end in a rest node's sums, so only those kept cost a node.
  struct Child {
    std::uint64_t size;
    std::size_t index;  // in `entries` for a listed leaf, else in `folders`
    bool listed_leaf;
  };
  std::vector<Child> children;
  std::vector<DiskItemNode> folders;
  std::vector<std::size_t> live;                  // the live list, as positions in `children`
  std::vector<std::shared_ptr<SubtreeJob>> jobs;  // by entry, for subfolders walked on the pool
};

// A folder being summed. Its path is not kept: the summing walk holds one path, of the folder
// on top, which grows by a name as it enters a folder and shrinks back as it leaves, so a chain
// of thousands of folders with long names costs its own length, not its square.
struct SumFrame {
  std::size_t parent_length = 0;  // of the walk's path before this folder's name was added
  std::vector<DirectoryEntry> entries;
  std::size_t next = 0;
};

// Folders down to this depth have their subfolders walked as jobs of the subtree pool.
constexpr unsigned kParallelSplitDepth = 3;
constexpr auto kWaitingPublishInterval = std::chrono::milliseconds(50);

class DiskWalker;

// The walkers running on this thread, outermost first: a pool thread that takes a job it is
// waiting for runs it inside the walker that waits.
std::vector<DiskWalker*>& walkers_on_this_thread() {
  thread_local std::vector<DiskWalker*> walkers;
  return walkers;
}

class DiskWalker {
 public:
  // The walker of the scan root (without a job) publishes live trees. The others walk one
  // job each on the pool and, when a live tree has gone out, leave what they have gathered
  // in their job, where the walker that owns the job picks it up for the next one.
  DiskWalker(DiskScanContext& context, DirectoryReader& reader, SubtreePool* pool, SubtreeJob* job)
      : context_(context), reader_(reader), pool_(pool), job_(job) {
    stack_.reserve(static_cast<std::size_t>(context.max_depth) + 2);
    if (job_ != nullptr) seen_generation_ = context.live_generation.load(std::memory_order_relaxed);
    walkers_on_this_thread().push_back(this);
  }
  ~DiskWalker() { walkers_on_this_thread().pop_back(); }
  DiskWalker(const DiskWalker&) = delete;
  DiskWalker& operator=(const DiskWalker&) = delete;

  DiskItemNode walk(const std::string& native, const std::string& text, std::string name, unsigned depth) {
    auto opened = open(native, text, std::move(name), depth);
    if (auto* finished = std::get_if<DiskItemNode>(&opened)) return std::move(*finished);
    push(std::move(std::get<WalkFrame>(opened)));
    for (;;) {
      WalkFrame& top = stack_.back();
      if (top.next == top.entries.size() || context_.cancelled()) {
        if (context_.cancelled()) keep_started_jobs(top);
        DiskItemNode finished = finish(top);
        stack_.pop_back();
        if (stack_.empty()) return finished;
        attach_folder(std::move(finished));
        continue;
      }
      const std::size_t index = top.next++;
      visit_entry(top, index);
    }
  }

 private:
  // Steps before a folder's loop: a leaf or empty node when there is nothing to walk.
  std::variant<DiskItemNode, WalkFrame> open(const std::string& native, const std::string& text, std::string name,
                                             unsigned depth) {
    if (context_.cancelled()) return empty_node(text, std::move(name), true, 0, std::nullopt);
    count_scan_item(context_, text);
    const auto metadata = reader_.read_metadata(native);
    if (!metadata) return empty_node(text, std::move(name), false, 0, std::nullopt);
    if (metadata->is_name_surrogate()) return leaf_node(text, std::move(name), *metadata);
    if (!metadata->is_directory()) {
      context_.bytes.fetch_add(metadata->size, std::memory_order_relaxed);
      return leaf_node(text, std::move(name), *metadata);
    }
    WalkFrame frame;
    frame.modified = unix_ms_from_write_time(metadata->last_write_file_time);
    if (!reader_.list_directory(native, frame.entries, listing_budget()))
      return empty_node(text, std::move(name), true, 1, frame.modified);
    if (depth == 0) sort_root_entries(frame.entries, reader_);
    frame.native_path = native;
    frame.path_text = text;
    frame.name = std::move(name);
    frame.depth = depth;
    return frame;
  }

  // A new folder goes on the stack; near the root, or whenever pool threads wait for work,
  // its subfolders start at once on the pool.
  void push(WalkFrame frame) {
    frame.children.reserve(frame.entries.size());
    if (pool_ != nullptr && frame.depth < context_.max_depth &&
        (frame.depth < kParallelSplitDepth || (pool_->wants_work() && subfolders_in(frame) > 1))) {
      frame.jobs.resize(frame.entries.size());
      for (std::size_t i = 0; i < frame.entries.size(); ++i) {
        const DirectoryEntry& entry = frame.entries[i];
        if (entry.metadata.is_name_surrogate() || !entry.metadata.is_directory()) continue;
        std::string name = reader_.display_text(entry.name);
        std::string text = join_path(frame.path_text, name);
        frame.jobs[i] =
            pool_->submit(join_path(frame.native_path, entry.name), std::move(text), std::move(name), frame.depth + 1);
      }
    }
    stack_.push_back(std::move(frame));
    partial_check();
  }

  static std::size_t subfolders_in(const WalkFrame& frame) {
    return static_cast<std::size_t>(std::count_if(
        frame.entries.begin(), frame.entries.end(),
        [](const DirectoryEntry& e) { return e.metadata.is_directory() && !e.metadata.is_name_surrogate(); }));
  }

  void visit_entry(WalkFrame& top, std::size_t index) {
    const DirectoryEntry& entry = top.entries[index];
    const EntryMetadata& metadata = entry.metadata;
    if (metadata.is_name_surrogate() || !metadata.is_directory()) {
      if (!metadata.is_name_surrogate()) context_.bytes.fetch_add(metadata.size, std::memory_order_relaxed);
      top.totals.add(Totals{metadata.size, 1, 0});
      if (top.live.size() <= kLiveChildLimit - 1) top.live.push_back(top.children.size());
      top.children.push_back(WalkFrame::Child{metadata.size, index, true});
      count_scan_item(context_, [&] { return join_path(top.path_text, reader_.display_text(entry.name)); });
      partial_check();
      return;
    }
    const std::string native = join_path(top.native_path, entry.name);
    if (top.depth >= context_.max_depth) {
      Totals sums;
      sum_subtree(native, sums);
      stack_.back().totals.add(sums);
      return;
    }
    if (!top.jobs.empty() && top.jobs[index]) {
      // The job stays in the frame while it runs, so live nodes show what it has gathered.
      SubtreeJob& job = *top.jobs[index];
      auto check = [this] { partial_check(); };
      DiskItemNode folder = job_ == nullptr ? pool_->wait_for(job, kWaitingPublishInterval, check)
                                            : pool_->take(job, kWaitingPublishInterval, check);
      stack_.back().jobs[index].reset();
      attach_folder(std::move(folder));
      return;
    }
    std::string name = reader_.display_text(entry.name);
    std::string text = join_path(top.path_text, name);
    auto opened = open(native, text, std::move(name), top.depth + 1);
    if (auto* finished = std::get_if<DiskItemNode>(&opened)) {
      attach_folder(std::move(*finished));
      return;
    }
    push(std::move(std::get<WalkFrame>(opened)));
  }

  // A walked subfolder joins its parent, now the top of the stack.
  void attach_folder(DiskItemNode child) {
    adopt(stack_.back(), std::move(child));
    partial_check();
  }

  static void adopt(WalkFrame& parent, DiskItemNode child) {
    parent.totals.add(Totals::of(child));
    parent.live.push_back(parent.children.size());
    parent.children.push_back(WalkFrame::Child{child.size_bytes, parent.folders.size(), false});
    parent.folders.push_back(std::move(child));
  }

  // A cancelled folder keeps the subfolders that pool threads have walked or are walking;
  // those that no thread has started are left out, as a walk on one thread leaves them.
  void keep_started_jobs(WalkFrame& frame) {
    for (std::shared_ptr<SubtreeJob>& job : frame.jobs) {
      if (!job) continue;
      if (std::optional<DiskItemNode> folder = pool_->take_if_started(*job)) adopt(frame, std::move(*folder));
      job.reset();
    }
  }

  DiskItemNode listed_leaf(const WalkFrame& frame, const WalkFrame::Child& child) {
    const DirectoryEntry& entry = frame.entries[child.index];
    std::string name = reader_.display_text(entry.name);
    std::string text = join_path(frame.path_text, name);
    return leaf_node(std::move(text), std::move(name), entry.metadata);
  }

  static Totals totals_of(const WalkFrame& frame, const WalkFrame::Child& child) {
    return child.listed_leaf ? Totals{child.size, 1, 0} : Totals::of(frame.folders[child.index]);
  }

  DiskItemNode finish(WalkFrame& frame) {
    std::stable_sort(frame.children.begin(), frame.children.end(),
                     [](const WalkFrame::Child& a, const WalkFrame::Child& b) { return a.size > b.size; });
    const bool capped = frame.children.size() > context_.max_children;
    const std::size_t kept = capped ? context_.max_children - 1 : frame.children.size();
    std::vector<DiskItemNode> children;
    children.reserve(kept + (capped ? 1 : 0));
    for (std::size_t i = 0; i < kept; ++i) {
      const WalkFrame::Child& child = frame.children[i];
      children.push_back(child.listed_leaf ? listed_leaf(frame, child) : std::move(frame.folders[child.index]));
    }
    if (capped) {
      Totals rest;
      for (std::size_t i = kept; i < frame.children.size(); ++i) rest.add(totals_of(frame, frame.children[i]));
      children.push_back(counted_group(frame.path_text, kRestSuffix, "menores", frame.children.size() - kept, rest));
    }
    return DiskItemNode{frame.path_text,
                        std::move(frame.name),
                        std::move(frame.path_text),
                        frame.totals.size,
                        frame.totals.files,
                        frame.totals.dirs,
                        true,
                        frame.modified,
                        std::move(children)};
  }

  // Adds everything under `native` to `sums` without building nodes; live nodes of the
  // walked folder at the top of the stack still go out meanwhile.
  void sum_subtree(const std::string& native, Totals& sums) {
    std::vector<SumFrame> stack;
    std::string path = native;  // of the folder on top of the stack, or of the entry entered
    auto enter = [&](std::size_t parent_length) {
      if (context_.cancelled()) return;
      count_scan_item(context_, [&] { return reader_.display_text(path); });
      sums.dirs = add_saturating(sums.dirs, 1);
      SumFrame frame{parent_length, {}, 0};
      if (!reader_.list_directory(path, frame.entries, listing_budget())) {
        parent_check(sums);
        return;
      }
      stack.push_back(std::move(frame));
    };
    enter(native.size());
    while (!stack.empty()) {
      SumFrame& top = stack.back();
      if (top.next == top.entries.size() || context_.cancelled()) {
        path.resize(top.parent_length);
        stack.pop_back();
        if (!stack.empty()) parent_check(sums);
        continue;
      }
      const DirectoryEntry& entry = top.entries[top.next++];
      if (entry.metadata.is_name_surrogate()) continue;
      const std::size_t folder_length = path.size();
      if (entry.metadata.is_directory()) {
        path = join_path(std::move(path), entry.name);
        const std::size_t depth_before = stack.size();
        enter(folder_length);
        if (stack.size() == depth_before) {
          path.resize(folder_length);
          parent_check(sums);
        }
        continue;
      }
      context_.bytes.fetch_add(entry.metadata.size, std::memory_order_relaxed);
      sums.add(Totals{entry.metadata.size, 1, 0});
      count_scan_item(context_, [&] { return reader_.display_text(join_path(path, entry.name)); });
      parent_check(sums);
    }
  }

  void partial_check() { parent_check(Totals{}); }

  // `sums`: what the folder being summed has added so far, beyond the top frame's totals.
  // A cancelled scan publishes nothing more: its walkers only unwind.
  void parent_check(const Totals& sums) {
    if (context_.cancelled()) return;
    if (job_ == nullptr) {
      if (!partial_tree_due(context_)) return;
      context_.live_generation.fetch_add(1, std::memory_order_relaxed);
      publish_partial_tree(context_,
                           trim_live_node(live_root(sums), kPublishedTreeDepth, kLiveChildLimit, kLiveTreeByteBudget));
      return;
    }
    const std::uint64_t generation = context_.live_generation.load(std::memory_order_relaxed);
    if (generation != seen_generation_) refresh_jobs_on_this_thread(sums, generation);
  }

  // Innermost first, so each walker's live node holds the fresh one of the job it waits for.
  static void refresh_jobs_on_this_thread(const Totals& sums, std::uint64_t generation) {
    const std::vector<DiskWalker*>& walkers = walkers_on_this_thread();
    for (auto it = walkers.rbegin(); it != walkers.rend(); ++it) {
      DiskWalker& walker = **it;
      if (walker.job_ == nullptr || walker.stack_.empty()) continue;
      // Trimmed as the published tree will show it below the job's folder.
      const unsigned depth_left = kPublishedTreeDepth - std::min(walker.job_->depth, kPublishedTreeDepth);
      SubtreePool::publish_live(*walker.job_, trim_live_node(walker.live_root(it == walkers.rbegin() ? sums : Totals{}),
                                                             depth_left, kLiveChildLimit, kLiveTreeByteBudget));
      walker.seen_generation_ = generation;
    }
  }

  // Each folder on the stack passes a live node of its own up, with the child's totals
  // included, to the folder this walker started from.
  DiskItemNode live_root(const Totals& sums) {
    DiskItemNode live = live_node_of(stack_.back(), sums, nullptr);
    for (std::size_t parent = stack_.size() - 1; parent-- > 0;) {
      const Totals child_totals = Totals::of(live);
      live = live_node_of(stack_[parent], child_totals, &live);
    }
    return live;
  }

  DiskItemNode live_node_of(const WalkFrame& frame, const Totals& extra, DiskItemNode* child_in_progress) {
    // The published tree shows real nodes down to its depth limit; a child is trimmed to
    // what is left of it, and a folder at the limit shows only its levels-below node.
    const unsigned child_depth = frame.depth + 1;
    const unsigned trim_depth = child_depth < kPublishedTreeDepth ? kPublishedTreeDepth - child_depth : 0;
    std::vector<LiveCandidate> candidates;
    candidates.reserve(frame.live.size() + 1);
    std::vector<DiskItemNode> leaves;  // reserved whole, so the candidates' pointers stay put
    leaves.reserve(frame.live.size());
    for (std::size_t position : frame.live) {
      const WalkFrame::Child& child = frame.children[position];
      if (child.listed_leaf) {
        leaves.push_back(listed_leaf(frame, child));
        LiveCandidate leaf = candidate_of(leaves.back(), false);
        leaf.owned = &leaves.back();
        candidates.push_back(leaf);
        continue;
      }
      const DiskItemNode& folder = frame.folders[child.index];
      candidates.push_back(candidate_of(folder, folder.is_dir, trim_depth));
    }
    if (child_in_progress != nullptr) {
      LiveCandidate in_progress = candidate_of(*child_in_progress, false);
      in_progress.owned = child_in_progress;
      candidates.push_back(in_progress);
    }
    Totals totals = frame.totals.plus(extra);
    std::vector<std::shared_ptr<const DiskItemNode>> running;  // keeps the jobs' live nodes alive
    for (const std::shared_ptr<SubtreeJob>& job : frame.jobs) {
      if (!job) continue;
      const DiskItemNode* gathered = SubtreePool::finished_of(*job);
      const bool finished = gathered != nullptr;
      if (!finished) {
        running.push_back(SubtreePool::live_of(*job));
        gathered = running.back().get();
      }
      if (gathered == nullptr) continue;
      candidates.push_back(candidate_of(*gathered, finished, trim_depth));
      totals.add(Totals::of(*gathered));
    }
    if (frame.depth >= kPublishedTreeDepth) {
      DiskItemNode live{frame.path_text, frame.name, frame.path_text, totals.size, totals.files,
                        totals.dirs,     true,       frame.modified,  {}};
      if (!candidates.empty()) {
        Totals below;
        for (const LiveCandidate& candidate : candidates) below.add(candidate.totals);
        live.children.push_back(levels_below_node(frame.path_text, below));
      }
      return live;
    }
    return live_node_from(frame.path_text, frame.name, frame.modified, totals, std::move(candidates));
  }

  // A scan measures a drive whole, however large its folders: only a cancel stops a listing,
  // so a cancelled scan never waits for a huge folder to be read to its end.
  platform::ListingBudget listing_budget() const {
    return platform::ListingBudget::of_walk(std::numeric_limits<std::uint64_t>::max(),
                                            [this] { return context_.cancelled(); });
  }

  DiskScanContext& context_;
  DirectoryReader& reader_;
  SubtreePool* pool_;
  SubtreeJob* job_;
  std::uint64_t seen_generation_ = 0;
  std::vector<WalkFrame> stack_;
};

DiskItemNode shallow_copy(const DiskItemNode& node) {
  return DiskItemNode{node.id,
                      node.name,
                      node.path,
                      node.size_bytes,
                      node.file_count,
                      node.dir_count,
                      node.is_dir,
                      node.modified_at_unix_ms,
                      {}};
}

struct TrimStep {
  const DiskItemNode* source;
  DiskItemNode* copy;  // its parent's children were reserved whole, so it stays put
  unsigned depth;
};

}  // namespace

DiskItemNode walk_disk_directory(const std::string& root, DiskScanContext& context, DirectoryReader& reader) {
  const std::string root_text = reader.display_text(root);
  std::optional<SubtreePool> pool;
  if (context.walk_threads > 1)
    pool.emplace(context.walk_threads, [&](SubtreeJob& job) {
      return DiskWalker(context, reader, &*pool, &job).walk(job.native_path, job.path_text, job.name, job.depth);
    });
  return DiskWalker(context, reader, pool ? &*pool : nullptr, nullptr)
      .walk(root, root_text, entry_name_of(root_text), 0);
}

unsigned default_walk_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

DiskItemNode build_live_node(const std::string& path_text, const std::string& name,
                             std::optional<std::int64_t> modified_at_unix_ms, std::uint64_t size_bytes,
                             std::uint64_t file_count, std::uint64_t dir_count, std::vector<DiskItemNode> children) {
  std::vector<LiveCandidate> candidates;
  candidates.reserve(children.size());
  for (DiskItemNode& child : children) {
    LiveCandidate candidate = candidate_of(child, false);
    candidate.owned = &child;
    candidates.push_back(candidate);
  }
  return live_node_from(path_text, name, modified_at_unix_ms, Totals{size_bytes, file_count, dir_count},
                        std::move(candidates));
}

DiskItemNode trim_live_node(const DiskItemNode& node, unsigned depth_limit, unsigned child_limit) {
  return trim_live_node(node, depth_limit, child_limit, std::numeric_limits<std::size_t>::max());
}

// Level by level, so the budget goes to the upper levels of the whole tree first. Each
// child costs its own text and a separator; a node keeps its largest children that fit
// with room left for one group node of the rest.
DiskItemNode trim_live_node(const DiskItemNode& node, unsigned depth_limit, unsigned child_limit,
                            std::size_t byte_budget) {
  child_limit = std::max(child_limit, 1u);
  DiskItemNode root = shallow_copy(node);
  std::size_t used = live_node_bytes(root);
  auto take = [&](std::size_t bytes) {
    if (bytes > byte_budget || used > byte_budget - bytes) return false;
    used += bytes;
    return true;
  };
  std::deque<TrimStep> steps{{&node, &root, 0}};
  std::vector<const DiskItemNode*> ordered;
  while (!steps.empty()) {
    const TrimStep step = steps.front();
    steps.pop_front();
    const DiskItemNode& source = *step.source;
    DiskItemNode& copy = *step.copy;
    if (source.children.empty()) continue;
    if (step.depth >= depth_limit) {
      DiskItemNode below = levels_below_node(source.path, sum_nodes(source.children));
      if (take(live_node_bytes(below) + 1)) copy.children.push_back(std::move(below));
      continue;
    }
    ordered.clear();
    for (const DiskItemNode& child : source.children) ordered.push_back(&child);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return larger_first(*a, *b); });
    const std::size_t keep_at_most = ordered.size() > child_limit ? child_limit - 1 : ordered.size();
    // The group's text is longest with every child in it: its count and sums are largest.
    const std::size_t group_bytes = live_node_bytes(counted_group(source.path, kStreamRestSuffix, "em análise",
                                                                  ordered.size(), sum_nodes(source.children))) +
                                    1;
    std::size_t kept = 0;
    while (kept < keep_at_most) {
      const std::size_t bytes = live_node_bytes(*ordered[kept]) + 1;
      const bool rest_follows = kept + 1 < ordered.size();
      if (!take(bytes + (rest_follows ? group_bytes : 0))) break;
      if (rest_follows) used -= group_bytes;
      ++kept;
    }
    const bool grouped = kept < ordered.size();
    copy.children.reserve(kept + (grouped ? 1 : 0));
    for (std::size_t i = 0; i < kept; ++i) copy.children.push_back(shallow_copy(*ordered[i]));
    if (grouped && take(group_bytes)) {
      Totals rest;
      for (std::size_t i = kept; i < ordered.size(); ++i) rest.add(Totals::of(*ordered[i]));
      copy.children.push_back(counted_group(source.path, kStreamRestSuffix, "em análise", ordered.size() - kept, rest));
    }
    for (std::size_t i = 0; i < kept; ++i) steps.push_back({ordered[i], &copy.children[i], step.depth + 1});
  }
  return root;
}

std::size_t live_node_bytes(const DiskItemNode& node) {
  thread_local std::string text;
  text.clear();
  core::JsonWriter out(text);
  if (node.children.empty()) {
    write_json(out, node);
  } else {
    write_json(out, shallow_copy(node));
  }
  return text.size();
}

std::uint64_t prune_disk_tree(DiskItemNode& node, std::uint64_t budget) {
  const std::uint64_t n = node.children.size();
  if (n == 0) return 1;
  if (budget < 2) {
    node.children.clear();
    return 1;
  }
  if (budget - 1 < n) {
    const Totals all = sum_nodes(node.children);
    node.children.clear();
    node.children.push_back(counted_group(node.path, kBudgetSuffix, "agregados", n, all));
    return 2;
  }
  if (node.size_bytes == 0) {
    for (DiskItemNode& child : node.children) child.children.clear();
    return 1 + n;
  }
  __extension__ using Wide = unsigned __int128;
  std::uint64_t kept = 1;
  for (DiskItemNode& child : node.children) {
    const Wide share = static_cast<Wide>(budget - n - 1) * child.size_bytes / node.size_bytes;
    kept += prune_disk_tree(child, static_cast<std::uint64_t>(share) + 1);
  }
  return kept;
}

std::uint64_t count_tree_nodes(const DiskItemNode& node) {
  std::uint64_t count = 1;
  for (const DiskItemNode& child : node.children) count += count_tree_nodes(child);
  return count;
}

}  // namespace ondra::storage
