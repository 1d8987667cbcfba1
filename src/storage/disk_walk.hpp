#pragma once
// The walk that turns a folder into its size tree: at most 40 children a directory, no
// nodes below the depth limit (those folders are only summed), name-surrogate links never
// entered, and live nodes published while it runs. Then the trimming of live nodes for the
// progress stream and the pruning of a finished tree to its node budget.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_listing.hpp"
#include "storage/disk_scan_progress.hpp"
#include "storage/disk_tree.hpp"

namespace ondra::storage {

inline constexpr unsigned kLiveChildLimit = 16;
inline constexpr unsigned kPublishedTreeDepth = 5;
inline constexpr unsigned kFinishedChildTrimDepth = 4;
inline constexpr std::uint64_t kTreeNodeBudget = 40000;
// The text a published live tree may take: the page parses and draws every one of them
// while the scan runs, so the tree's size, not the disk's, bounds that work.
inline constexpr std::size_t kLiveTreeByteBudget = 128 * 1024;

// Group nodes stand for several entries; the page recognises them by "::[" in the id.
inline constexpr std::string_view kRestSuffix = "::[rest]";
inline constexpr std::string_view kBudgetSuffix = "::[budget]";
inline constexpr std::string_view kStreamRestSuffix = "::[stream-rest]";
inline constexpr std::string_view kStreamDepthSuffix = "::[stream-depth]";

// The threads a scan walks on: one per processor.
unsigned default_walk_threads();

// Walks `root` (a folder, a file or a link) and returns its tree. Live trees go to
// publish_partial_tree; the cancel flag is checked before every entry, and a cancelled walk
// returns what it has gathered, sorted and capped. The walk keeps its own stack of folders,
// so no folder chain is deep enough to exhaust the thread's stack.
DiskItemNode walk_disk_directory(const std::string& root, DiskScanContext& context, platform::DirectoryReader& reader);

// A directory's live node: its current totals and at most 16 children, the 15 largest and
// a group node for the others when there are more.
DiskItemNode build_live_node(const std::string& path_text, const std::string& name,
                             std::optional<std::int64_t> modified_at_unix_ms, std::uint64_t size_bytes,
                             std::uint64_t file_count, std::uint64_t dir_count, std::vector<DiskItemNode> children);

// A reduced copy: at most `child_limit` children a node and real nodes at most `depth_limit`
// levels below it, the levels below standing in one group node.
DiskItemNode trim_live_node(const DiskItemNode& node, unsigned depth_limit, unsigned child_limit);
// The same, written in at most `byte_budget` bytes of text: levels are filled from the top,
// and the children a node has no room for stand in one group node ("[Outros N itens em
// análise]", or the levels-below node when none of them fits), so every total still adds up.
DiskItemNode trim_live_node(const DiskItemNode& node, unsigned depth_limit, unsigned child_limit,
                            std::size_t byte_budget);
// The bytes a node takes in the text without its children.
std::size_t live_node_bytes(const DiskItemNode& node);

// Reduces a finished tree in place to at most `budget` nodes, sharing the budget among the
// children by size; answers the number of nodes kept.
std::uint64_t prune_disk_tree(DiskItemNode& node, std::uint64_t budget);

std::uint64_t count_tree_nodes(const DiskItemNode& node);

}  // namespace ondra::storage
