#pragma once
// Which pack gives each file of an asset tree, and from which of its files.
// The tree is made of links (aliases materialised, layers
// merged), so a file's path in it says nothing of where it came from: the
// build writes this record beside the tree's stamp, and every name a player
// reads is looked up here, never traced through the tree's links.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace brackwind {

inline constexpr std::string_view kTreeRecordFileName = ".layer-record";

// Where one file of a tree comes from: the pack that gives it, and the file
// as it lies in that pack (an alias's target, the end of a link inside a
// mod).
struct TreeEntry {
  std::string pack;
  std::filesystem::path inPack;

  bool operator==(const TreeEntry&) const = default;
};

// Orders places of a tree as the path's own comparison does, element by
// element (a separator sorts before any character), but over the path's
// text at once: a tree of a few hundred thousand places is looked up in
// many times at each start, and the element-wise comparison, which splits
// both paths at every step, was most of a large mod's start. Meant for
// relative places in normal form, as every tree's are.
struct PlaceLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    const std::string& x = a.native();
    const std::string& y = b.native();
    const size_t common = std::min(x.size(), y.size());
    size_t at = 0;
    while (at < common && x[at] == y[at]) ++at;
    if (at == common) return x.size() < y.size();
    const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return rank(x[at]) < rank(y[at]);
  }
};

// Every regular file of a tree, by its place in the tree.
using TreeRecord = std::map<std::filesystem::path, TreeEntry, PlaceLess>;
// Places of a tree, in the record's order.
using TreePlaces = std::set<std::filesystem::path, PlaceLess>;

// Writes one of a tree's own files whole and on the disk before it takes
// the file's name: a start cut by a power loss finds the old file or the
// new one, never a torn one. False when it cannot be written whole.
bool WriteTreeFileDurably(const std::filesystem::path& file, std::string_view text);

// Writes the record into `tree` durably; false when it cannot be written whole.
bool WriteTreeRecord(const TreeRecord& record, const std::filesystem::path& tree);

// The record written into `tree`, or nothing when it is missing or cannot
// be read whole.
std::optional<TreeRecord> ReadTreeRecord(const std::filesystem::path& tree);

// The record of `tree` as last read, read again only when its file changed:
// a reason that names many files reads it once. Nothing for a tree without
// a record (a pack's own folder used in place).
std::shared_ptr<const TreeRecord> CachedTreeRecord(const std::filesystem::path& tree);

// Copies the entries of `from` at `place` and below it into `to`.
void CopyRecordBranch(const TreeRecord& from, const std::filesystem::path& place, TreeRecord& to);

// The record of a pack's own files, none followed through a link: each
// regular file is its own entry.
TreeRecord RecordPackFiles(const std::filesystem::path& pack, std::string_view packName);

}  // namespace brackwind
