/*
 * Reads, searches and builds POD images held whole in memory. ReadPodDirectory does the range
 * checks, and PodArchive copies the image and its directory only after they pass, so EntryData can
 * slice the bytes without testing the range again. PodArchiveWriter works the other way: AddEntry
 * collects names and data and enforces the limits, Build lays them out in one buffer, and Write
 * puts that buffer in a file. Lookup and writing both pass names through NormalizePodName, so a
 * search compares the form that the writer stores.
 */
#include "engine/pod_archive.h"

#include <cstring>
#include <fstream>

#include "sdl/byte_order.h"

namespace brackwind {

// For example art\car.raw becomes CAR.RAW followed by 57 zero bytes. A name that ends in a
// backslash leaves an empty part and yields 64 zero bytes, not nullopt.
std::optional<PodName> NormalizePodName(std::string_view name) {
  const std::size_t slash = name.rfind('\\');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.size() > kPodNameSize) return std::nullopt;
  // The value initialisation supplies the zero padding, which GetNumForName needs because it
  // compares all 64 bytes.
  PodName out{};
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out[i] = c;
  }
  return out;
}

std::string_view PodEntry::NameText() const {
  // The search is bounded by the array size because a full-length name has no zero byte to stop
  // at.
  const void* zero = std::memchr(name.data(), 0, name.size());
  const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - name.data()) : name.size();
  return {name.data(), length};
}

std::expected<PodDirectory, PodReadError> ReadPodDirectory(std::span<const std::uint8_t> bytes) {
  // The size is tested first: the comparison and the header loads at offsets 4, 8 and 12 need
  // those 16 bytes.
  if (bytes.size() < kPodHeaderSize || std::memcmp(bytes.data(), "POD", 3) != 0) {
    return std::unexpected(PodReadError::kNotAnArchive);
  }
  const std::uint32_t count = LoadLittleEndian32(bytes.data() + 8);
  const std::uint32_t directory = LoadLittleEndian32(bytes.data() + 12);
  if (count > kPodMaxEntries) return std::unexpected(PodReadError::kTooManyEntries);
  // The sum is taken in 64 bits. In 32 bits an offset of 4294967290 with one record would wrap to
  // 70 and pass the test.
  const std::uint64_t directoryEnd = static_cast<std::uint64_t>(directory) + std::uint64_t{count} * kPodEntrySize;
  if (directoryEnd > bytes.size()) return std::unexpected(PodReadError::kDirectoryOutside);
  PodDirectory out;
  out.version = LoadLittleEndian32(bytes.data() + 4);
  out.directoryOffset = directory;
  out.entries.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* record = bytes.data() + directory + std::size_t{i} * kPodEntrySize;
    PodEntry& entry = out.entries[i];
    entry.offset = LoadLittleEndian32(record);
    entry.size = LoadLittleEndian32(record + 4);
    entry.attributes = {record[8], record[9]};
    entry.reserved = {record[10], record[11]};
    std::memcpy(entry.name.data(), record + 12, kPodNameSize);
    // Widened for the same reason as the directory end. Entries may overlap, and an empty entry
    // may start exactly at the end of the image.
    if (std::uint64_t{entry.offset} + entry.size > bytes.size()) return std::unexpected(PodReadError::kEntryOutside);
  }
  return out;
}

void StorePodHeader(std::span<std::uint8_t> image, std::uint32_t version, std::uint32_t entryCount,
                    std::uint32_t directoryOffset) {
  // Four bytes are copied, so the literal's terminating zero becomes the fourth byte of the
  // header.
  std::memcpy(image.data(), "POD", 4);
  StoreLittleEndian32(image.data() + 4, version);
  StoreLittleEndian32(image.data() + 8, entryCount);
  StoreLittleEndian32(image.data() + 12, directoryOffset);
}

void StorePodRecord(std::span<std::uint8_t> image, std::size_t at, const PodEntry& entry) {
  // The caller must make sure that at + 76 does not exceed the image size; subspan reports nothing
  // back.
  std::uint8_t* record = image.subspan(at, kPodEntrySize).data();
  StoreLittleEndian32(record, entry.offset);
  StoreLittleEndian32(record + 4, entry.size);
  record[8] = entry.attributes[0];
  record[9] = entry.attributes[1];
  record[10] = entry.reserved[0];
  record[11] = entry.reserved[1];
  std::memcpy(record + 12, entry.name.data(), kPodNameSize);
}

std::optional<std::string> PodArchive::LoadPodFromMemory(std::span<const std::uint8_t> bytes) {
  // The old contents go first, so a failed load leaves an empty archive, not the previous one.
  entries_.clear();
  bytes_.clear();
  version_ = 0;
  directoryOffset_ = 0;
  auto directory = ReadPodDirectory(bytes);
  if (!directory) {
    switch (directory.error()) {
      case PodReadError::kNotAnArchive: return std::string("The file is not a POD archive.");
      case PodReadError::kTooManyEntries: return std::string("The POD archive has too many entries.");
      case PodReadError::kDirectoryOutside: return std::string("The POD archive's directory lies outside the file.");
      case PodReadError::kEntryOutside: return std::string("A POD archive entry lies outside the file.");
    }
    return std::string("The file is not a POD archive.");
  }
  bytes_.assign(bytes.begin(), bytes.end());
  entries_ = std::move(directory->entries);
  version_ = directory->version;
  directoryOffset_ = directory->directoryOffset;
  return std::nullopt;
}

std::span<const std::uint8_t> PodArchive::EntryData(std::size_t index) const {
  // An index past the last entry makes at() throw std::out_of_range.
  const PodEntry& entry = entries_.at(index);
  return std::span<const std::uint8_t>(bytes_).subspan(entry.offset, entry.size);
}

int PodArchive::GetNumForName(std::string_view name) const {
  const auto wanted = NormalizePodName(name);
  if (!wanted) return -1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The scan follows directory order, so the first of several equal names wins. A stored name
    // with lower-case letters cannot match, since the wanted name has none.
    if (entries_[i].name == *wanted) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::string> PodArchiveWriter::AddEntry(std::string_view name, std::span<const std::uint8_t> data,
                                                      std::array<std::uint8_t, 2> attributes) {
  const auto stored = NormalizePodName(name);
  if (!stored) return "The POD entry name is longer than 64 characters: " + std::string(name);
  if (entries_.size() >= kPodMaxEntries) return std::string("The POD archive is full.");
  // The total includes the new entry's own directory record: a first entry of 100 bytes gives 16 +
  // 0 + 100 + 76 = 192. Keeping it within 32 bits is what lets Build narrow offsets and sizes
  // without loss.
  const std::uint64_t total = kPodHeaderSize + dataBytes_ + data.size() + (entries_.size() + 1) * kPodEntrySize;
  if (total > UINT32_MAX) return std::string("The POD archive would be larger than 4 GiB.");
  // The data is copied, so the caller's buffer need not outlive the call. Equal names are not
  // refused.
  entries_.push_back({*stored, attributes, std::vector<std::uint8_t>(data.begin(), data.end())});
  dataBytes_ += data.size();
  return std::nullopt;
}

// Two entries of 10 and 20 bytes land at 16 and 26, the directory at 46, and the image is 46 + 2 x
// 76 = 198 bytes long.
std::vector<std::uint8_t> PodArchiveWriter::Build() const {
  const std::size_t directory = kPodHeaderSize + static_cast<std::size_t>(dataBytes_);
  std::vector<std::uint8_t> out(directory + entries_.size() * kPodEntrySize, 0);
  std::size_t position = kPodHeaderSize;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Pending& pending = entries_[i];
    PodEntry entry;
    entry.offset = static_cast<std::uint32_t>(position);
    entry.size = static_cast<std::uint32_t>(pending.data.size());
    entry.attributes = pending.attributes;
    entry.name = pending.name;
    StorePodRecord(out, directory + i * kPodEntrySize, entry);
    // An empty vector's data pointer may be null, which memcpy does not accept even for zero
    // bytes.
    if (!pending.data.empty()) std::memcpy(out.data() + position, pending.data.data(), pending.data.size());
    position += pending.data.size();
  }
  StorePodHeader(out, kPodWriterVersion, static_cast<std::uint32_t>(entries_.size()),
                 static_cast<std::uint32_t>(directory));
  return out;
}

std::optional<std::string> PodArchiveWriter::Write(const std::filesystem::path& path) const {
  const std::vector<std::uint8_t> image = Build();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return "The POD archive cannot be created: " + path.string();
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  // Closing flushes the buffered bytes, so the test below also catches an error that shows up only
  // then, such as a full disk.
  out.close();
  if (!out) return "The POD archive cannot be written: " + path.string();
  return std::nullopt;
}

}  // namespace brackwind
