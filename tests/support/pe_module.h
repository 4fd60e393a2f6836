#pragma once
// Builds small Windows executable images in memory that carry string-table
// resources, laid out the way resource compilers lay them out, with the
// offsets of their parts so that tests can damage them on purpose.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace brackwind::test {

struct PeStringLanguage {
  uint16_t language = 0x409;
  std::array<std::u16string, 16> strings;  // an empty string is stored with count 0
};

struct PeStringBlock {
  uint32_t id = 1;  // strings (id - 1) x 16 + 0..15
  std::vector<PeStringLanguage> languages;
};

struct PeModule {
  std::vector<uint8_t> bytes;
  uint64_t ntHeaders = 0;
  uint64_t optionalHeader = 0;
  uint64_t sectionTable = 0;
  uint64_t resource = 0;  // file offset of the resource section
  // Offsets inside the resource section:
  uint64_t typeDirectory = 0;
  std::vector<uint64_t> blockDirectories;        // one per block
  std::vector<std::vector<uint64_t>> dataEntries;  // per block, per language
  // File offsets of the first string (its count) of each block's first language.
  std::vector<uint64_t> firstStrings;
};

// One section (".rsrc", at RVA 0x1000) holding the resource tree. `pe32Plus`
// writes the 64-bit optional header.
PeModule BuildPeStringModule(const std::vector<PeStringBlock>& blocks, bool pe32Plus = false);

void PutU16(std::vector<uint8_t>& bytes, uint64_t offset, uint16_t value);
void PutU32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value);

}  // namespace brackwind::test
