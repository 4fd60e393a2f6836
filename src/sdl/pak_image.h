#pragma once
// The byte image of a Controller Pak (.mpk), as console tools read and
// write it: ID blocks, an index table and its copy, a table of 16 notes,
// and 123 pages of 256 bytes for their data. Nothing here touches a file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brackwind {

inline constexpr uint32_t kPakPageSize = 256;
inline constexpr uint32_t kPakNotePages = 123;
inline constexpr size_t kPakImageSize = 32768;
inline constexpr size_t kPakImageSizeFourBanks = 131072;

// The pages a note of `size` bytes takes.
uint64_t PakPagesFor(uint64_t size);

// The 16-byte name field of a pak and its text.
using PakNoteName = std::array<uint8_t, 16>;
std::optional<std::string> DecodeNoteName(std::span<const uint8_t> field);
std::optional<PakNoteName> EncodeNoteName(std::string_view text);

// The releases whose notes the store takes: game and publisher codes.
struct PakGameCode {
  std::array<uint8_t, 4> game;
  std::array<uint8_t, 2> publisher;
};
inline constexpr std::array<PakGameCode, 3> kPakGameCodes = {{
    {{'N', 'Q', 'X', 'E'}, {'5', 'D'}},
    {{'N', 'Q', 'Z', 'P'}, {'7', 'F'}},
    {{'N', 'Q', 'Z', 'J'}, {'2', '8'}},
}};

// One entry of an image's note table as the reader found it.
struct PakImageEntry {
  enum class Kind {
    kNote,          // name and data (whole pages) are set
    kOtherGame,     // another game's or release's note, or one with an extension
    kMismatch,      // this game's codes, but a name no pak character set gives
    kInvalidPages,  // a chain leaving the data pages or never ending; name set
  };
  uint32_t index = 0;  // 0 to 15
  Kind kind = Kind::kNote;
  std::string name;  // also of a mismatch, when its name can be read
  std::vector<uint8_t> data;
  // Why a note of another game or a mismatch is left out, in words for the
  // player.
  std::string reason;
};

// Reads the notes of an image held in memory (the first pak of a four-pak
// image). Every page number is checked before its page is read, so no image
// makes it read outside `image` or follow a chain without end. The error is
// a sentence naming `label` (the image's path).
std::expected<std::vector<PakImageEntry>, std::string> ReadPakImage(std::span<const uint8_t> image,
                                                                    std::string_view label);

// The paks after the first of a four-pak image whose note tables hold
// notes (numbered from 2); none for an image of one pak. The import reads
// the first pak only, and says so when these hold notes.
std::vector<int> LaterPaksWithNotes(std::span<const uint8_t> image);

// How many notes a pak holds.
inline constexpr size_t kPakNoteCount = 16;

// A note to place on an image.
struct PakImageNote {
  std::string name;
  std::vector<uint8_t> data;
};

// The 32,768-byte image of the notes in order under the release `row`, or
// the sentence of the first note that cannot be placed.
std::expected<std::vector<uint8_t>, std::string> BuildPakImage(std::span<const PakImageNote> notes, size_t row);

}  // namespace brackwind
