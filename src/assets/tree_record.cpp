#include "assets/tree_record.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "assets/asset_store.h"
#include "sdl/durable_file.h"
#include "sdl/file_system.h"
#include "sdl/pack_file.h"
#include "sdl/refused_files.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordMagic = "brackwind-tree-record";
// 2: a file that lies in its pack at its own place omits that place.
constexpr int kRecordVersion = 2;

// `path` is `place` or lies below it, element by element.
bool AtOrBelow(const fs::path& path, const fs::path& place) {
  auto p = path.begin();
  for (const fs::path& element : place) {
    if (p == path.end() || *p != element) return false;
    ++p;
  }
  return true;
}

// What tells one version of a record file from another.
using FileKey = std::tuple<dev_t, ino_t, int64_t, off_t>;

std::optional<FileKey> KeyOf(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileKey{info.st_dev, info.st_ino, int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
                 info.st_size};
}

}  // namespace

bool WriteTreeFileDurably(const fs::path& file, std::string_view text) {
  // The tree is the cache's, which this process alone writes: no lock.
  return WriteOwnFileDurably(file, text);
}

namespace {

// A place's UTF-8 text as the record keeps it: every character of its
// names, a backslash too (a name may hold one here), so that it reads back
// as the very place.
std::string PlaceText(const fs::path& place) {
  const std::u8string text = place.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

bool WriteTreeRecord(const TreeRecord& record, const fs::path& tree) {
  const fs::path file = tree / kTreeRecordFileName;
  std::string text = std::string(kRecordMagic) + ' ' + std::to_string(kRecordVersion) + '\n';
  for (const auto& [place, entry] : record) {
    text += "file ";
    text += QuotePathText(PlaceText(place));
    text += ' ';
    text += QuotePathText(entry.pack);
    // Most files lie in their pack where they lie in the tree: the record
    // of a large mod stays half the size.
    if (entry.inPack != place) {
      text += ' ';
      text += QuotePathText(PlaceText(entry.inPack));
    }
    text += '\n';
  }
  text += "end\n";
  return WriteTreeFileDurably(file, text);
}

namespace {

// A record's text, read a token at a time: its words and its quoted texts
// (a backslash escapes a quote or a backslash), as WriteTreeRecord and
// QuotePathText write them. Read over the whole text at once: a large
// mod's record holds hundreds of thousands of lines, read at each start.
class RecordText {
 public:
  explicit RecordText(std::string_view text) : text_(text) {}

  bool AtLineEnd() {
    SkipBlanks();
    return at_ < text_.size() && text_[at_] == '\n';
  }
  bool NextIsQuoted() {
    SkipBlanks();
    return at_ < text_.size() && text_[at_] == '"';
  }
  std::string_view Word() {
    SkipSpace();
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ' ' && text_[at_] != '\n' && text_[at_] != '\t' &&
           text_[at_] != '\r') {
      ++at_;
    }
    return text_.substr(start, at_ - start);
  }
  bool Quoted(std::string& out) {
    SkipSpace();
    out.clear();
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    for (++at_; at_ < text_.size(); ++at_) {
      char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\' && at_ + 1 < text_.size()) c = text_[++at_];
      out += c;
    }
    return false;
  }
  bool AtEnd() {
    SkipSpace();
    return at_ >= text_.size();
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' ||
                                  text_[at_] == '\r')) {
      ++at_;
    }
  }
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<TreeRecord> ReadTreeRecord(const fs::path& tree) {
  // The record lies in the tree, which may be a pack used in place: it is
  // read as a pack's file, so that a named pipe in its place or a record
  // past what a document may hold is refused (and noted), not waited on.
  const fs::path file = tree / kTreeRecordFileName;
  const auto bytes = ReadPackFile(PackFileAt(file), PackFileKind::kDocument);
  if (!bytes) {
    if (bytes.error().fault != PackReadFault::kMissing) NoteRefusedFile(file, bytes.error().reason);
    return std::nullopt;
  }
  const std::string whole(bytes->begin(), bytes->end());
  RecordText text(whole);
  if (text.Word() != kRecordMagic || text.Word() != std::to_string(kRecordVersion)) return std::nullopt;
  TreeRecord record;
  std::string place;
  std::string pack;
  std::string inPack;
  for (;;) {
    const std::string_view word = text.Word();
    if (word == "end") {
      if (!text.AtEnd()) return std::nullopt;
      return record;
    }
    if (word != "file" || !text.Quoted(place) || !text.Quoted(pack)) return std::nullopt;
    // The file's place in its pack, when it is not its place in the tree,
    // follows on the same line.
    const bool own = !text.NextIsQuoted();
    if (!own && !text.Quoted(inPack)) return std::nullopt;
    if (!text.AtLineEnd()) return std::nullopt;
    fs::path at = PathFromUtf8(place);
    fs::path from = own ? at : PathFromUtf8(inPack);
    record.emplace_hint(record.end(), std::move(at), TreeEntry{pack, std::move(from)});
  }
}

std::shared_ptr<const TreeRecord> CachedTreeRecord(const fs::path& tree) {
  struct Cached {
    FileKey key;
    std::shared_ptr<const TreeRecord> record;
  };
  // Never destroyed: nothing of it runs at the program's exit.
  static std::mutex& mutex = *new std::mutex;
  static std::map<fs::path, Cached>& cache = *new std::map<fs::path, Cached>;
  const fs::path file = tree / kTreeRecordFileName;
  const std::optional<FileKey> key = KeyOf(file);
  if (!key) return nullptr;
  const std::lock_guard lock(mutex);
  if (const auto found = cache.find(tree); found != cache.end() && found->second.key == *key) {
    return found->second.record;
  }
  std::optional<TreeRecord> read = ReadTreeRecord(tree);
  if (!read) return nullptr;
  auto record = std::make_shared<const TreeRecord>(std::move(*read));
  cache[tree] = Cached{*key, record};
  return record;
}

void CopyRecordBranch(const TreeRecord& from, const fs::path& place, TreeRecord& to) {
  // Element-wise order keeps a place and everything below it together.
  for (auto it = from.lower_bound(place); it != from.end() && AtOrBelow(it->first, place); ++it) {
    to.insert_or_assign(it->first, it->second);
  }
}

TreeRecord RecordPackFiles(const fs::path& pack, std::string_view packName) {
  TreeRecord record;
  std::error_code ec;
  fs::recursive_directory_iterator walk(pack, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    std::error_code typeEc;
    if (!walk->is_regular_file(typeEc)) continue;
    const fs::path place = walk->path().lexically_relative(pack);
    if (place == kLayerStampFileName || place == kTreeRecordFileName) continue;
    record[place] = TreeEntry{std::string(packName), place};
  }
  return record;
}

}  // namespace brackwind
