#pragma once
// POD archives of the PC game: a 16-byte header ("POD", a zero byte, version,
// entry count and directory offset as little-endian u32), entry data anywhere
// in the file, and a directory of 76-byte records (data offset, size, two
// attribute bytes, two reserved bytes, a 64-byte upper-case name padded with
// zeros; a name of exactly 64 characters has no terminating zero).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brackwind {

inline constexpr std::size_t kPodHeaderSize = 16;
inline constexpr std::size_t kPodEntrySize = 76;
inline constexpr std::size_t kPodNameSize = 64;
// A writer holds room for this many entries; the reader refuses larger
// directories.
inline constexpr std::size_t kPodMaxEntries = 4096;
inline constexpr std::uint32_t kPodWriterVersion = 500;

using PodName = std::array<char, kPodNameSize>;

// The stored form of a name: the part after the last backslash (forward
// slashes are not separators), ASCII letters in upper case, zero-padded to 64
// bytes. Empty when that part is longer than 64 characters.
std::optional<PodName> NormalizePodName(std::string_view name);

struct PodEntry {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::array<std::uint8_t, 2> attributes{};
  std::array<std::uint8_t, 2> reserved{};
  PodName name{};

  // The name up to its first zero byte (all 64 bytes when there is none).
  std::string_view NameText() const;
};

// Why an image is not a readable archive.
enum class PodReadError {
  kNotAnArchive,      // shorter than its header, or no "POD" at its start
  kTooManyEntries,    // more than 4096 directory entries
  kDirectoryOutside,  // the directory does not fit in the image
  kEntryOutside,      // an entry's data does not fit in the image
};

// The header fields and the directory of an archive image, every entry
// checked to lie inside the image.
struct PodDirectory {
  std::uint32_t version = 0;
  std::uint32_t directoryOffset = 0;
  std::vector<PodEntry> entries;
};

// The one reader of the format: the archive class and the import's
// conversion both read through it.
std::expected<PodDirectory, PodReadError> ReadPodDirectory(std::span<const std::uint8_t> bytes);

// The one encoder of the header and of a directory record, shared by every
// writer of archive images. The image must hold the header (16 bytes) or
// the record (76 bytes at `at`).
void StorePodHeader(std::span<std::uint8_t> image, std::uint32_t version, std::uint32_t entryCount,
                    std::uint32_t directoryOffset);
void StorePodRecord(std::span<std::uint8_t> image, std::size_t at, const PodEntry& entry);

// A POD archive read into memory. The reader checks what the format leaves
// open: the directory and every entry's data must lie inside the file, and
// the directory may hold at most 4096 entries.
class PodArchive {
 public:
  // Reads an archive image from memory (the bytes are copied); an error
  // sentence on failure.
  std::optional<std::string> LoadPodFromMemory(std::span<const std::uint8_t> bytes);

  std::uint32_t Version() const { return version_; }
  std::size_t EntryCount() const { return entries_.size(); }
  std::uint32_t DirectoryOffset() const { return directoryOffset_; }
  const PodEntry& Entry(std::size_t index) const { return entries_.at(index); }
  const std::vector<PodEntry>& Entries() const { return entries_; }
  // The data of entry index (checked to lie in the file when loaded).
  std::span<const std::uint8_t> EntryData(std::size_t index) const;
  // The first entry whose stored name equals the normalised name; -1 when
  // none does or the name cannot be normalised.
  int GetNumForName(std::string_view name) const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<PodEntry> entries_;
  std::uint32_t version_ = 0;
  std::uint32_t directoryOffset_ = 0;
};

// Builds a POD archive: entries in the order of adding, data from offset 16,
// the directory after the last entry's data, then the header.
class PodArchiveWriter {
 public:
  // Adds an entry; an error sentence when the name is longer than 64
  // characters after its last backslash, when the archive already holds 4096
  // entries, or when the archive would exceed 4 GiB.
  std::optional<std::string> AddEntry(std::string_view name, std::span<const std::uint8_t> data,
                                      std::array<std::uint8_t, 2> attributes = {});
  // The archive image.
  std::vector<std::uint8_t> Build() const;
  // Writes the archive image to a file.
  std::optional<std::string> Write(const std::filesystem::path& path) const;

 private:
  struct Pending {
    PodName name;
    std::array<std::uint8_t, 2> attributes;
    std::vector<std::uint8_t> data;
  };
  std::vector<Pending> entries_;
  std::uint64_t dataBytes_ = 0;
};

}  // namespace brackwind
