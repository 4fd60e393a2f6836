#pragma once
// String-table resources read out of a Windows executable module held in
// memory. The module is never loaded or run; every read is checked against
// the image, and the resource tree is walked only to the depth the format
// defines (type, block, language), so a damaged module yields fewer strings,
// never a crash or an endless walk.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace brackwind {

// String id to UTF-8 text.
using StringIdMap = std::map<uint32_t, std::string>;

// The reader's view of a module.
struct PeImage {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  uint32_t sectionCount = 0;
  uint64_t sectionTable = 0;
  // File offset of the resource directory, and the end of the file data of
  // the section that holds it: no resource read goes past it.
  uint64_t resourceSection = 0;
  uint64_t resourceEnd = 0;
};

// Reads the headers: the section table and the resource directory's place.
// False when the image is too short, has no "PE\0\0" signature, or its
// resource directory is missing or lies in no section.
bool ParsePeImage(PeImage& image);

// The file offset of a relative virtual address, from the first section
// whose virtual span holds it.
std::optional<uint64_t> PeRvaToOffset(const PeImage& image, uint32_t rva);

// OffsetToData of the first entry of the directory at `directoryOffset`
// (relative to the resource section) when `id` is empty, else of the first
// entry named `id`.
std::optional<uint32_t> FindPeResourceEntry(const PeImage& image, uint64_t directoryOffset,
                                            std::optional<uint32_t> id);

// Every string of the module's string tables (first language of each block)
// by id. Empty when the module or its strings are not found.
StringIdMap ReadPeStringTable(std::span<const uint8_t> bytes);

}  // namespace brackwind
