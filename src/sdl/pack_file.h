#pragma once
// The one way a file that a pack gives (an imported pack's or a mod's) is
// opened, read and, for JSON, parsed. The layered tree's door checked the
// tree once when it was built, but a file can change under its name while
// the game runs (a file turned into a named pipe, a link retargeted, a file
// grown): every read checks what it actually opened.
//
// - The file is opened without blocking (a named pipe would otherwise hold
//   the open for ever) and refused unless what was opened is a regular file.
// - It is read up to what its kind may hold, from one table of limits, and
//   its bytes are charged to the load's budget (DecodeBudget) before they
//   are read.
// - JSON is parsed here, with a bound on nesting checked before the parser
//   runs: the JSON library copies, compares, prints and destroys documents
//   by recursion, so a deep value would overflow the stack of whatever
//   touches it after the parse.
//
// The refusal's reason is in the words a player reads ("it is a named pipe,
// not a file"); the reader notes the file (NoteRefusedFile) with it, as it
// notes any other damage. The program's own files (settings, saves, notes,
// logs) and the originals the importer reads are not pack files and have
// their own readers.
#include <SDL3/SDL.h>

#include <cstdint>
#include <expected>
#include <filesystem>
// Only declared here: a reader that parses uses the whole library, and
// most files that read a pack's file never touch JSON.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackwind {

// What a pack's file is, for the most bytes it may hold.
enum class PackFileKind : uint8_t {
  kDocument,   // a JSON table, layout, menu data, demo recording, text table, alias list
  kModel,      // a glTF or GLB document (a GLB holds its buffer too)
  kBuffer,     // a model's binary buffer: at most its declared length
  kPicture,    // a PNG
  kSound,      // a sound sample or effect bank
  kMusic,      // a music module or a streamed music file
  kEngineData, // a race engine's binary file (a track, a car, a table)
  kMovie,      // the intro movie, which is streamed
  kCartridgeSegment,  // the cartridge's main segment (n64/base/segment.bin)
  kPackDescription,   // a pack's pack.json
  kFontLayout,        // a font layout (fonts/<region>/fonts.json)
};

struct PackFileLimit {
  PackFileKind kind;
  uint64_t bytes;
  const char* what;  // for the refusal's sentence: "a document"
};

// The most bytes a file of `kind` may hold, and what it is called.
const PackFileLimit& PackFileLimitOf(PackFileKind kind);

// How deep a pack's JSON may nest arrays and objects: no file of a pack
// nests more than a handful deep, and this bound keeps every recursion of
// the JSON library far from the stack's end.
inline constexpr int kPackJsonDepth = 64;

enum class PackReadFault : uint8_t {
  kMissing,     // nothing under the name
  kNotRegular,  // a folder, a named pipe, a socket or a device
  kOpen,        // there, but cannot be opened (permission)
  kRead,        // an error while reading
  kTooLarge,    // past what its kind (or its declared length) may hold
  kBudget,      // past the load's budget
  kJson,        // not JSON, or nested past kPackJsonDepth
  kOutside,     // a name that leaves its pack (a root, a "..")
};

struct PackReadRefusal {
  // The file as the notes of refused files and the refusal's words name it
  // (the message layer turns it into the place the player knows); never
  // opened by anyone but the read path.
  std::filesystem::path file;
  PackReadFault fault = PackReadFault::kRead;
  std::string reason;  // in the player's words, without the file's name
};

class PackEntry;
PackEntry PackTreeRoot(const std::filesystem::path& tree);

// A file or folder that a pack gives, inside the tree the door checked.
// Readers are handed these, never a path: every read of one goes through
// the read path below, and a name a document gives (a model's buffer, a
// table's picture) becomes another entry only when it stays inside the
// tree. Where it lies on the disk stays inside the read path.
class PackEntry {
 public:
  // Names nothing: every read of it finds nothing there.
  PackEntry() = default;

  // The entry at `relative` below this folder, for a name the program or a
  // pack's document gives, taken in normal form. A name with a root or a
  // drive, one whose ".." climbs above the tree, an empty one or one
  // holding a NUL makes an entry that leaves its pack: every read of it is
  // refused (PackReadFault::kOutside) with the name in its reason, and
  // Inside() says so beforehand.
  PackEntry operator/(std::string_view relative) const;
  PackEntry operator/(const char* relative) const { return *this / std::string_view(relative); }
  PackEntry operator/(const std::string& relative) const { return *this / std::string_view(relative); }
  PackEntry operator/(const std::filesystem::path& relative) const;
  // The entry at `relative` beside this file (in the folder that holds it).
  PackEntry Sibling(std::string_view relative) const;
  // The folder that holds this entry; the tree itself at its top.
  PackEntry Folder() const;
  // The same entry with its extension replaced (".glb" for ".gltf").
  PackEntry WithExtension(std::string_view extension) const;

  // False when the entry names nothing or a name it was made from leaves
  // its pack.
  bool Inside() const { return made_ && outside_.empty(); }
  // Whether a regular file, or a folder, stands at the entry now (both
  // false outside the pack); a reader still reads it through the read path.
  bool IsFile() const;
  bool IsFolder() const;
  // Whether anything at all stands at the entry (a pipe, a dangling link).
  bool Exists() const;
  // The names in the folder, sorted (nothing for a file or outside).
  std::vector<std::string> List() const;

  // For messages and logs: the file as the notes of refused files name it,
  // and its last element ("fonts.json") and extension (".json").
  std::string Name() const;
  std::string FileName() const;
  std::string Extension() const;
  // Its place below the tree ("fonts/usa/fonts.json").
  std::string Place() const;

  bool operator==(const PackEntry& other) const = default;
  auto operator<=>(const PackEntry& other) const = default;

 private:
  friend PackEntry PackTreeRoot(const std::filesystem::path& tree);
  friend class PackEntryAccess;
  std::filesystem::path root_;
  std::filesystem::path place_;  // relative to root_, in normal form, "" for the tree itself
  std::string outside_;          // the name that left the pack, when one did
  bool made_ = false;
};

// The entry of the tree at `tree` itself. Only the code that built or
// checked the tree makes one (the asset store, the layered tree, a pack's
// directories, the program's pass that holds the tree): the build's check
// of the program's objects holds every other caller to its named list.
PackEntry PackTreeRoot(const std::filesystem::path& tree);

// An open pack file: a checked regular file, read through its descriptor.
class PackFile {
 public:
  PackFile() = default;
  ~PackFile();
  PackFile(PackFile&& other) noexcept;
  PackFile& operator=(PackFile&& other) noexcept;
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;

  // The file for messages, as PackEntry::Name gives it.
  std::string name() const;
  // The size the file had when it was opened.
  uint64_t size() const { return size_; }
  int descriptor() const { return fd_; }

  // Up to `size` bytes at `offset`; fewer at the end of the file, nothing
  // on a read error.
  std::optional<size_t> ReadAt(uint64_t offset, void* data, size_t size) const;

  // A stream over the file for a decoder that reads one (SDL's); it owns
  // the file and closes it when closed. Null (with SDL's error) on failure.
  SDL_IOStream* IntoStream() &&;

 private:
  friend class PackEntryAccess;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::filesystem::path path_;
};

// What a reader that streams a file holds of it in memory at once, charged
// to the load's budget when it opens the file: the whole file (a sample
// read whole, a race file the engine reads into its own memory), or a
// window of at most so many bytes (a decoder's buffer over music or a
// movie).
struct PackHold {
  static PackHold Whole() { return PackHold{UINT64_MAX}; }
  static PackHold Window(uint64_t bytes) { return PackHold{bytes}; }
  uint64_t bytes = UINT64_MAX;
};

// Opens the entry for a reader that streams it. The file is refused unless
// it is a regular file no larger than its kind may hold; what the reader
// holds of it (`hold`, no more than the file) is charged to the load's
// budget, and a file past what is left of the budget is refused.
std::expected<PackFile, PackReadRefusal> OpenPackFile(const PackEntry& entry, PackFileKind kind, PackHold hold);

// The same, as a stream for a decoder that reads SDL's streams (a picture,
// a sound, a movie); it owns the file and closes it when closed.
std::expected<SDL_IOStream*, PackReadRefusal> OpenPackStream(const PackEntry& entry, PackFileKind kind,
                                                             PackHold hold);

// The whole file, refused unless it is a regular file no larger than its
// kind may hold (and, for a buffer, than `declared`, its length as the
// document that names it declares it; a GLB-style padding to four bytes is
// taken). Its size is charged to the load's budget before it is read.
std::expected<std::vector<uint8_t>, PackReadRefusal> ReadPackFile(const PackEntry& entry, PackFileKind kind,
                                                                  std::optional<uint64_t> declared = std::nullopt);

// The file read as ReadPackFile reads it, then parsed as JSON nested at
// most kPackJsonDepth deep.
std::expected<nlohmann::json, PackReadRefusal> ReadPackJson(const PackEntry& entry,
                                                            PackFileKind kind = PackFileKind::kDocument);
// The same, keeping the order of every object's members (for tables whose
// order is their meaning).
std::expected<nlohmann::ordered_json, PackReadRefusal> ReadPackOrderedJson(
    const PackEntry& entry, PackFileKind kind = PackFileKind::kDocument);

// Notes the entry as a file a reader could not use (NoteRefusedFile), with
// the reason in the player's words.
void NoteRefusedEntry(const PackEntry& entry, std::string_view reason);

// The JSON document that keeps its objects' order, as ReadPackOrderedJson
// gives it: the one name readers use for it.
using PackOrderedJson = nlohmann::ordered_json;

// JSON text that a pack file holds, already read through ReadPackFile (the
// JSON chunk of a GLB, a document read with a reader's own framing),
// parsed under the same bound. The error is the reason in the player's words.
std::expected<nlohmann::json, std::string> ParsePackJson(std::string_view text);

// The refusal as one line for a log or an error text: the file's name,
// then the reason.
std::string PackReadRefusalText(const PackReadRefusal& refusal);

}  // namespace brackwind
