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
#include <nlohmann/json.hpp>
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
};

struct PackReadRefusal {
  std::filesystem::path file;
  PackReadFault fault = PackReadFault::kRead;
  std::string reason;  // in the player's words, without the file's name
};

// An open pack file: a checked regular file, read through its descriptor.
class PackFile {
 public:
  PackFile() = default;
  ~PackFile();
  PackFile(PackFile&& other) noexcept;
  PackFile& operator=(PackFile&& other) noexcept;
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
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
  friend std::expected<PackFile, PackReadRefusal> OpenPackFile(const std::filesystem::path& path, PackFileKind kind);
  int fd_ = -1;
  uint64_t size_ = 0;
  std::filesystem::path path_;
};

// Opens `path` for a reader that streams it. The file is refused unless it
// is a regular file no larger than its kind may hold; nothing is charged
// to the budget (a streamed file is not held whole).
std::expected<PackFile, PackReadRefusal> OpenPackFile(const std::filesystem::path& path, PackFileKind kind);

// The whole file, refused unless it is a regular file no larger than its
// kind may hold (and, for a buffer, than `declared`, its length as the
// document that names it declares it; a GLB-style padding to four bytes is
// taken). Its size is charged to the load's budget before it is read.
std::expected<std::vector<uint8_t>, PackReadRefusal> ReadPackFile(const std::filesystem::path& path,
                                                                  PackFileKind kind,
                                                                  std::optional<uint64_t> declared = std::nullopt);

// The file read as ReadPackFile reads it, then parsed as JSON nested at
// most kPackJsonDepth deep.
std::expected<nlohmann::json, PackReadRefusal> ReadPackJson(const std::filesystem::path& path,
                                                            PackFileKind kind = PackFileKind::kDocument);
// The same, keeping the order of every object's members (for tables whose
// order is their meaning).
std::expected<nlohmann::ordered_json, PackReadRefusal> ReadPackOrderedJson(
    const std::filesystem::path& path, PackFileKind kind = PackFileKind::kDocument);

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
