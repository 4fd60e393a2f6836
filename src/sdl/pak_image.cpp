/*
 * Converts between a list of named notes and the raw image of a Controller Pak, entirely in
 * memory. Reading picks an index table whose sum holds, goes through the note entries and follows
 * the page links of those that belong to this game. Writing formats a blank image, places the
 * notes one after another and seals the index table last, because its sum covers the links. The
 * offsets, name codes and game codes serve both directions, so changing one alters what is read as
 * well as what is written.
 */
#include "sdl/pak_image.h"

#include <algorithm>
#include <bitset>
#include <utility>

#include <fmt/format.h>

#include "sdl/byte_order.h"

namespace brackwind {

namespace {

// The pak's 51 name characters, in code order from 0x0F.
constexpr std::string_view kNameCharacters = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"#'*+,-./:=?@";
// A code is this value plus the character's position in the string, up to 0x41: A stands at
// position 11, so its code is 0x1A.
constexpr uint8_t kFirstNameCode = 0x0F;

// Image layout: page 0 holds the ID blocks, pages 1 and 2 the index table
// and its copy, pages 3 and 4 the note table; notes live on pages 5 to 127.
constexpr size_t kIdBlockOffsets[] = {0x20, 0x60, 0x80, 0xC0};
constexpr size_t kIndexTableOffset = 0x100;
constexpr size_t kIndexCopyOffset = 0x200;
constexpr size_t kNoteTableOffset = 0x300;
constexpr size_t kNoteEntrySize = 32;
constexpr uint32_t kNoteEntries = 16;
constexpr uint32_t kFirstDataPage = 5;
constexpr uint32_t kPageCount = 128;
// Marks share the 16-bit table slots with page numbers; both lie below the first data page, so
// they cannot be taken for a link.
constexpr uint16_t kLastPageMark = 1;
constexpr uint16_t kFreePageMark = 3;
constexpr uint8_t kNoteInUse = 2;

// The 8-bit sum that guards an index table: its bytes 10 to 255.
uint8_t PageTableSum(std::span<const uint8_t> table) {
  unsigned sum = 0;
  // Each page has a two-byte slot, so byte 10 is where page 5, the first data page, begins. A pak
  // without notes has 123 slots of 3, which makes 369 and is kept as 0x71.
  for (size_t i = 10; i < kPakPageSize; ++i) {
    sum += table[i];
  }
  return static_cast<uint8_t>(sum);
}

bool IndexTableIsGood(std::span<const uint8_t> table) { return table[0] == 0 && table[1] == PageTableSum(table); }

std::array<uint8_t, 32> MakeIdBlock() {
  std::array<uint8_t, 32> block{};
  std::fill_n(block.begin(), 4, uint8_t{0xFF});
  block[4] = 0x05;
  block[5] = 0x1A;
  block[6] = 0x5F;
  block[7] = 0x13;
  std::fill_n(block.begin() + 16, 8, uint8_t{0xFF});
  block[25] = 0x01;  // device identifier 0x0001
  block[26] = 0x01;  // one bank
  uint32_t sum = 0;
  // Covers the fourteen 16-bit words before the checksums, so the bytes above must be set first.
  // The sum is 0x66528; its low half 0x6528 is stored, then 0x9ACA, and the two add up to 0xFFF2.
  for (size_t i = 0; i < 28; i += 2) {
    sum += LoadBigEndian16(block, i);
  }
  StoreBigEndian16(block, 28, static_cast<uint16_t>(sum));
  StoreBigEndian16(block, 30, static_cast<uint16_t>(0xFFF2u - sum));
  return block;
}

// The release row whose codes an entry carries.
std::optional<size_t> MatchGameCode(std::span<const uint8_t> entry) {
  for (size_t row = 0; row < kPakGameCodes.size(); ++row) {
    const PakGameCode& code = kPakGameCodes[row];
    if (std::equal(code.game.begin(), code.game.end(), entry.begin()) &&
        std::equal(code.publisher.begin(), code.publisher.end(), entry.begin() + 4)) {
      return row;
    }
  }
  return std::nullopt;
}

// Lays notes out on a fresh image one at a time, each on the pages after
// the previous one.
class PakImageWriter {
 public:
  explicit PakImageWriter(size_t row) : row_(row), image_(kPakImageSize, 0) {
    const std::array<uint8_t, 32> id = MakeIdBlock();
    for (size_t offset : kIdBlockOffsets) {
      std::copy(id.begin(), id.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    for (uint32_t page = kFirstDataPage; page < kPageCount; ++page) {
      StoreBigEndian16(image_, kIndexTableOffset + 2 * page, kFreePageMark);
    }
  }

  size_t Count() const { return placed_; }

  // Nothing when the name cannot be encoded; the caller words the error.
  static std::optional<PakNoteName> Name(std::string_view name) { return EncodeNoteName(name); }

  // Writes one note's entry, data and links, or returns false and leaves the image as it was. It
  // refuses empty data, a seventeenth note and data needing more pages than are left. A first note
  // of 600 bytes takes three pages: 5 links to 6, 6 to 7, 7 gets the last-page mark, and the next
  // note starts on page 8.
  bool Place(const PakNoteName& name, std::span<const uint8_t> data) {
    const uint64_t pages = PakPagesFor(data.size());
    if (data.empty() || placed_ >= kNoteEntries || pages > kPageCount - nextPage_) {
      return false;
    }
    const std::span<uint8_t> entry(image_.data() + kNoteTableOffset + placed_ * kNoteEntrySize, kNoteEntrySize);
    const PakGameCode& code = kPakGameCodes[row_];
    std::copy(code.game.begin(), code.game.end(), entry.begin());
    std::copy(code.publisher.begin(), code.publisher.end(), entry.begin() + 4);
    StoreBigEndian16(entry, 6, static_cast<uint16_t>(nextPage_));
    entry[8] = kNoteInUse;
    std::copy(name.begin(), name.end(), entry.begin() + 16);
    // The rest of the last page keeps the zeros of the fresh image. The exact length is recorded
    // nowhere, so a reader gets whole pages back.
    std::copy(data.begin(), data.end(), image_.begin() + static_cast<std::ptrdiff_t>(nextPage_ * kPakPageSize));
    for (uint64_t i = 0; i < pages; ++i) {
      const uint32_t page = nextPage_ + static_cast<uint32_t>(i);
      StoreBigEndian16(image_, kIndexTableOffset + 2 * page,
                       i + 1 == pages ? kLastPageMark : static_cast<uint16_t>(page + 1));
    }
    nextPage_ += static_cast<uint32_t>(pages);
    ++placed_;
    return true;
  }

  // Call this once, after the last Place: the sum must cover the final links, the copy must
  // include the sum, and the image is moved out of the writer.
  std::vector<uint8_t> Finish() {
    const std::span<uint8_t> table(image_.data() + kIndexTableOffset, kPakPageSize);
    table[0] = 0;
    table[1] = PageTableSum(table);
    std::copy(table.begin(), table.end(), image_.begin() + kIndexCopyOffset);
    return std::move(image_);
  }

 private:
  size_t row_;
  std::vector<uint8_t> image_;
  uint32_t nextPage_ = kFirstDataPage;
  size_t placed_ = 0;
};

std::string NameError(std::string_view name) {
  return fmt::format("The note {} has a name a Controller Pak cannot write.", name);
}

std::string FitError(std::string_view name) { return fmt::format("The note {} does not fit on a Controller Pak.", name); }
}  // namespace

// Rounds up: 0 bytes take 0 pages, 256 take 1 and 257 take 2.
uint64_t PakPagesFor(uint64_t size) { return (size + kPakPageSize - 1) / kPakPageSize; }

// Stops at the first zero byte and ignores what follows it, so a field of zeros gives an empty
// name, not a failure.
std::optional<std::string> DecodeNoteName(std::span<const uint8_t> field) {
  std::string name;
  for (size_t i = 0; i < std::min<size_t>(field.size(), 16); ++i) {
    const uint8_t code = field[i];
    if (code == 0) {
      break;
    }
    if (code < kFirstNameCode || code >= kFirstNameCode + kNameCharacters.size()) {
      return std::nullopt;
    }
    name.push_back(kNameCharacters[code - kFirstNameCode]);
  }
  return name;
}

// The inverse of DecodeNoteName: AB1 becomes 0x1A, 0x1B, 0x11 and thirteen zeros. A name of 16
// characters leaves no zero to end it. Lower-case letters have no code and are refused, not
// converted.
std::optional<PakNoteName> EncodeNoteName(std::string_view text) {
  if (text.size() > 16) {
    return std::nullopt;
  }
  PakNoteName field{};
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t at = kNameCharacters.find(text[i]);
    if (at == std::string_view::npos) {
      return std::nullopt;
    }
    field[i] = static_cast<uint8_t>(kFirstNameCode + at);
  }
  return field;
}

std::expected<std::vector<PakImageEntry>, std::string> ReadPakImage(std::span<const uint8_t> image,
                                                                    std::string_view label) {
  if (image.size() != kPakImageSize && image.size() != kPakImageSizeFourBanks) {
    return std::unexpected(fmt::format("{} is not the image of a Controller Pak.", label));
  }
  const std::span<const uint8_t> pak = image.first(kPakImageSize);
  std::span<const uint8_t> table = pak.subspan(kIndexTableOffset, kPakPageSize);
  if (!IndexTableIsGood(table)) {
    // The copy is tried only when the first table fails its check; the table chosen here supplies
    // the links of every note below.
    table = pak.subspan(kIndexCopyOffset, kPakPageSize);
    if (!IndexTableIsGood(table)) {
      return std::unexpected(fmt::format("Invalid page table in {}.", label));
    }
  }

  std::vector<PakImageEntry> entries;
  for (uint32_t index = 0; index < kNoteEntries; ++index) {
    const std::span<const uint8_t> entry = pak.subspan(kNoteTableOffset + index * kNoteEntrySize, kNoteEntrySize);
    // No game or publisher code means a free slot. The loop goes on, because used slots may follow
    // it.
    if (std::all_of(entry.begin(), entry.begin() + 6, [](uint8_t b) { return b == 0; })) {
      continue;
    }
    PakImageEntry result;
    result.index = index;
    std::optional<std::string> name = DecodeNoteName(entry.subspan(16, 16));
    if (!name || entry[12] != 0 || !MatchGameCode(entry)) {
      // A pak is shared by many games: only a note under this game's codes
      // and without an extension is one of this game's saves.
      const bool thisGame = entry[12] == 0 && MatchGameCode(entry).has_value();
      // A note with this game's codes and no extension gets into this branch only through an
      // unreadable name, hence a mismatch. The others are foreign notes, even when their names are
      // unreadable too.
      result.kind = thisGame ? PakImageEntry::Kind::kMismatch : PakImageEntry::Kind::kOtherGame;
      if (!name) {
        // The first byte no pak name has (a control code, say), shown as
        // a number: the name itself cannot be printed.
        const auto field = entry.subspan(16, 16);
        const auto bad = std::find_if(field.begin(), field.end(), [](uint8_t code) {
          return code != 0 && (code < kFirstNameCode || code >= kFirstNameCode + kNameCharacters.size());
        });
        result.reason = fmt::format("its name holds the byte 0x{:02X}, which no note name has",
                                    bad != field.end() ? *bad : 0);
      } else {
        result.name = *name;
        result.reason = !MatchGameCode(entry) ? "another game's note, or another release's"
                                              : "it has an extension, which no note of this game has";
      }
      entries.push_back(std::move(result));
      continue;
    }
    result.name = std::move(*name);

    // Every page number is checked before its page is read, and a page met
    // twice means a chain that would never end.
    std::bitset<kPageCount> visited;
    uint32_t page = LoadBigEndian16(entry, 6);
    bool valid = false;
    for (uint32_t followed = 0; followed < kPageCount; ++followed) {
      if (page < kFirstDataPage || page >= kPageCount || visited.test(page)) {
        break;
      }
      visited.set(page);
      const auto bytes = pak.subspan(page * kPakPageSize, kPakPageSize);
      result.data.insert(result.data.end(), bytes.begin(), bytes.end());
      const uint16_t next = LoadBigEndian16(table, 2 * page);
      // The page's bytes are appended before its link is judged, so the last page is included: 5
      // to 6, 6 to 7 and 7 to the mark give 768 bytes. A link holding the free mark, 3, fails the
      // range check on the next round.
      if (next == kLastPageMark) {
        valid = true;
        break;
      }
      page = next;
    }
    if (!valid) {
      result.kind = PakImageEntry::Kind::kInvalidPages;
      result.data.clear();
    }
    entries.push_back(std::move(result));
  }
  return entries;
}

std::vector<int> LaterPaksWithNotes(std::span<const uint8_t> image) {
  std::vector<int> paks;
  if (image.size() != kPakImageSizeFourBanks) {
    return paks;
  }
  for (size_t pak = 1; pak < kPakImageSizeFourBanks / kPakImageSize; ++pak) {
    // A pak whose index tables both fail their check is no formatted pak.
    const std::span<const uint8_t> bytes = image.subspan(pak * kPakImageSize, kPakImageSize);
    if (!IndexTableIsGood(bytes.subspan(kIndexTableOffset, kPakPageSize)) &&
        !IndexTableIsGood(bytes.subspan(kIndexCopyOffset, kPakPageSize))) {
      continue;
    }
    const std::span<const uint8_t> notes = bytes.subspan(kNoteTableOffset, kNoteEntries * kNoteEntrySize);
    for (uint32_t index = 0; index < kNoteEntries; ++index) {
      const auto entry = notes.subspan(index * kNoteEntrySize, kNoteEntrySize);
      if (!std::all_of(entry.begin(), entry.begin() + 6, [](uint8_t b) { return b == 0; })) {
        // Paks are numbered from 1 for the caller, so the one at offset 32,768 is reported as 2.
        // One used slot is enough, and the break keeps a pak from being listed twice.
        paks.push_back(static_cast<int>(pak + 1));
        break;
      }
    }
  }
  return paks;
}

std::expected<std::vector<uint8_t>, std::string> BuildPakImage(std::span<const PakImageNote> notes, size_t row) {
  // The writer indexes the game codes with row unchecked, so the range must be tested before any
  // note is placed.
  if (row >= kPakGameCodes.size()) {
    return std::unexpected(std::string("The release of the Controller Pak is not known."));
  }
  PakImageWriter writer(row);
  for (const PakImageNote& note : notes) {
    const std::optional<PakNoteName> name = PakImageWriter::Name(note.name);
    if (!name) {
      return std::unexpected(NameError(note.name));
    }
    // One failing note abandons the whole image. An empty list of notes gives a formatted pak
    // without notes.
    if (!writer.Place(*name, note.data)) {
      return std::unexpected(FitError(note.name));
    }
  }
  return writer.Finish();
}

}  // namespace brackwind
