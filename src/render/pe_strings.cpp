#include "render/pe_strings.h"

#include <algorithm>
#include <cstring>

#include "render/game_text.h"
#include "sdl/byte_order.h"

namespace brackwind {
namespace {

constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kStringTableType = 6;
constexpr uint64_t kSectionHeaderSize = 40;


bool Fits(const PeImage& image, uint64_t offset, uint64_t length) {
  return offset <= image.size && length <= image.size - offset;
}

// Inside the resource section's file data.
bool InResources(const PeImage& image, uint64_t offset, uint64_t length) {
  return offset >= image.resourceSection && offset <= image.resourceEnd && length <= image.resourceEnd - offset;
}

struct MappedRva {
  uint64_t offset;
  uint64_t sectionEnd;  // end of the section's file data, within the image
};

std::optional<MappedRva> MapRva(const PeImage& image, uint32_t rva) {
  for (uint32_t i = 0; i < image.sectionCount; ++i) {
    const uint64_t header = image.sectionTable + kSectionHeaderSize * i;
    if (!Fits(image, header, kSectionHeaderSize)) {
      return std::nullopt;
    }
    const uint8_t* h = image.bytes + header;
    const uint32_t virtualSize = LoadLittleEndian32(h + 8);
    const uint32_t virtualAddress = LoadLittleEndian32(h + 12);
    const uint32_t rawSize = LoadLittleEndian32(h + 16);
    const uint32_t rawPointer = LoadLittleEndian32(h + 20);
    const uint32_t limit = virtualAddress + std::max(virtualSize, rawSize);  // 32-bit, as the loader computes it
    if (virtualAddress <= rva && rva < limit) {
      const uint64_t end = std::min<uint64_t>(image.size, uint64_t{rawPointer} + rawSize);
      return MappedRva{uint64_t{rva - virtualAddress} + rawPointer, end};
    }
  }
  return std::nullopt;
}

// UTF-16LE code units to UTF-8; surrogate pairs join, lone surrogates are
// encoded as their own value.
std::string Utf16ToUtf8(const uint8_t* units, uint32_t count) {
  std::string text;
  text.reserve(count);
  for (uint32_t i = 0; i < count;) {
    const uint32_t unit = LoadLittleEndian16(units + 2 * i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
      const uint32_t low = LoadLittleEndian16(units + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(text, unit);
    ++i;
  }
  return text;
}

// The 16 strings of block `blockId` from the data at `rva`. A string whose
// units would run past the end of the section is refused and ends the block.
void ReadStringBlock(const PeImage& image, uint32_t blockId, uint32_t rva, StringIdMap& strings) {
  const auto mapped = MapRva(image, rva);
  if (!mapped) {
    return;
  }
  uint64_t position = mapped->offset;
  for (uint32_t j = 0; j < 16; ++j) {
    if (position > mapped->sectionEnd || mapped->sectionEnd - position < 2) {
      return;
    }
    const uint32_t count = LoadLittleEndian16(image.bytes + position);
    const uint64_t units = position + 2;
    if (mapped->sectionEnd - units < uint64_t{count} * 2) {
      return;
    }
    if (count != 0) {
      strings.insert_or_assign((blockId - 1) * 16 + j, Utf16ToUtf8(image.bytes + units, count));
    }
    position = units + uint64_t{count} * 2;
  }
}

}  // namespace

bool ParsePeImage(PeImage& image) {
  if (image.bytes == nullptr || image.size <= 63) {
    return false;
  }
  const uint64_t nt = LoadLittleEndian32(image.bytes + 60);
  if (!Fits(image, nt, 4) || std::memcmp(image.bytes + nt, "PE\0\0", 4) != 0) {
    return false;
  }
  const uint64_t fileHeader = nt + 4;
  const uint64_t optionalHeader = fileHeader + 20;
  if (!Fits(image, fileHeader + 2, 2) || !Fits(image, fileHeader + 16, 2) || !Fits(image, optionalHeader, 2)) {
    return false;
  }
  const uint16_t sectionCount = LoadLittleEndian16(image.bytes + fileHeader + 2);
  const uint16_t optionalSize = LoadLittleEndian16(image.bytes + fileHeader + 16);
  const uint64_t resourceEntry = LoadLittleEndian16(image.bytes + optionalHeader) == 0x20B ? 128 : 112;
  image.sectionTable = optionalHeader + optionalSize;
  image.sectionCount = sectionCount;
  // The resource entry of the data directory must lie inside the optional
  // header; beyond it the bytes belong to the section table.
  if (optionalSize < resourceEntry + 8 || !Fits(image, optionalHeader + resourceEntry, 4)) {
    return false;
  }
  const auto mapped = MapRva(image, LoadLittleEndian32(image.bytes + optionalHeader + resourceEntry));
  if (!mapped) {
    return false;
  }
  image.resourceSection = mapped->offset;
  image.resourceEnd = std::max(mapped->offset, mapped->sectionEnd);
  return true;
}

std::optional<uint64_t> PeRvaToOffset(const PeImage& image, uint32_t rva) {
  const auto mapped = MapRva(image, rva);
  return mapped ? std::optional<uint64_t>(mapped->offset) : std::nullopt;
}

std::optional<uint32_t> FindPeResourceEntry(const PeImage& image, uint64_t directoryOffset,
                                            std::optional<uint32_t> id) {
  const uint64_t directory = image.resourceSection + directoryOffset;
  if (!InResources(image, directory, 16)) {
    return std::nullopt;
  }
  const uint32_t entries =
      uint32_t{LoadLittleEndian16(image.bytes + directory + 12)} + LoadLittleEndian16(image.bytes + directory + 14);
  for (uint32_t k = 0; k < entries; ++k) {
    const uint64_t entry = directory + 16 + 8 * uint64_t{k};
    if (!InResources(image, entry, 8)) {
      return std::nullopt;
    }
    if (!id || LoadLittleEndian32(image.bytes + entry) == *id) {
      return LoadLittleEndian32(image.bytes + entry + 4);
    }
  }
  return std::nullopt;
}

StringIdMap ReadPeStringTable(std::span<const uint8_t> bytes) {
  StringIdMap strings;
  PeImage image{.bytes = bytes.data(), .size = bytes.size()};
  if (!ParsePeImage(image)) {
    return strings;
  }
  const auto type = FindPeResourceEntry(image, 0, kStringTableType);
  if (!type || (*type & kSubdirectory) == 0) {
    return strings;
  }
  // The tree has three levels (type, block, language) over data entries. A
  // directory that points back at the root or the type directory, or a
  // language entry that is itself a directory, is refused.
  const uint32_t typeDirectory = *type & ~kSubdirectory;
  if (typeDirectory == 0) {
    return strings;
  }
  const uint64_t directory = image.resourceSection + typeDirectory;
  if (!InResources(image, directory, 16)) {
    return strings;
  }
  const uint32_t entries =
      uint32_t{LoadLittleEndian16(image.bytes + directory + 12)} + LoadLittleEndian16(image.bytes + directory + 14);
  for (uint32_t k = 0; k < entries; ++k) {
    const uint64_t entry = directory + 16 + 8 * uint64_t{k};
    if (!InResources(image, entry, 8)) {
      break;
    }
    const uint32_t blockId = LoadLittleEndian32(image.bytes + entry);
    const uint32_t offset = LoadLittleEndian32(image.bytes + entry + 4);
    // Block ids are 16-bit; a named entry (top bit set) is no block.
    if ((offset & kSubdirectory) == 0 || blockId == 0 || blockId > 0xFFFF) {
      continue;
    }
    const uint32_t blockDirectory = offset & ~kSubdirectory;
    if (blockDirectory == 0 || blockDirectory == typeDirectory) {
      continue;
    }
    const auto language = FindPeResourceEntry(image, blockDirectory, std::nullopt);
    if (!language || (*language & kSubdirectory) != 0) {
      continue;
    }
    const uint64_t dataEntry = image.resourceSection + *language;
    if (!InResources(image, dataEntry, 4)) {
      continue;
    }
    ReadStringBlock(image, blockId, LoadLittleEndian32(image.bytes + dataEntry), strings);
  }
  return strings;
}

}  // namespace brackwind
