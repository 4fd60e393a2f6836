/*
 * Assembles a minimal PE DLL in memory whose one section holds string-table resources. The
 * resource section is built first: space for all directories and data entries is reserved so that
 * their offsets are known, then they are filled in while the strings are appended. The headers
 * follow, once the section's size is fixed. Of the recorded offsets, those of the directories and
 * data entries count from the start of the section, the others from the start of the file.
 */
#include "support/pe_module.h"

#include <cstring>

namespace brackwind::test {

// Writes the low byte first, as PE files do; the buffer must already reach past the offset.
void PutU16(std::vector<uint8_t>& bytes, uint64_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + static_cast<uint64_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

PeModule BuildPeStringModule(const std::vector<PeStringBlock>& blocks, bool pe32Plus) {
  constexpr uint32_t kRva = 0x1000;
  constexpr uint64_t kFileAlign = 0x200;
  PeModule m;

  // Resource section: root, type directory, block directories, data
  // entries, then the strings.
  std::vector<uint8_t> rsrc(16 + 8);
  // The root takes a 16-byte header and one 8-byte entry, so the type directory starts at 24.
  m.typeDirectory = rsrc.size();
  rsrc.resize(rsrc.size() + 16 + 8 * blocks.size());
  for (const auto& block : blocks) {
    m.blockDirectories.push_back(rsrc.size());
    rsrc.resize(rsrc.size() + 16 + 8 * block.languages.size());
  }
  for (const auto& block : blocks) {
    m.dataEntries.emplace_back();
    for (size_t l = 0; l < block.languages.size(); ++l) {
      m.dataEntries.back().push_back(rsrc.size());
      rsrc.resize(rsrc.size() + 16);
    }
  }
  PutU16(rsrc, 14, 1);  // root: one id entry
  // Resource type 6 is the string table.
  PutU32(rsrc, 16, 6);
  // The high bit says that the offset leads to another directory. The language entries below leave
  // it clear, since they lead to data entries.
  PutU32(rsrc, 20, 0x80000000u | static_cast<uint32_t>(m.typeDirectory));
  PutU16(rsrc, m.typeDirectory + 14, static_cast<uint16_t>(blocks.size()));
  std::vector<uint64_t> dataStarts;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const uint64_t entry = m.typeDirectory + 16 + 8 * b;
    PutU32(rsrc, entry, blocks[b].id);
    PutU32(rsrc, entry + 4, 0x80000000u | static_cast<uint32_t>(m.blockDirectories[b]));
    PutU16(rsrc, m.blockDirectories[b] + 14, static_cast<uint16_t>(blocks[b].languages.size()));
    for (size_t l = 0; l < blocks[b].languages.size(); ++l) {
      const uint64_t languageEntry = m.blockDirectories[b] + 16 + 8 * l;
      PutU32(rsrc, languageEntry, blocks[b].languages[l].language);
      PutU32(rsrc, languageEntry + 4, static_cast<uint32_t>(m.dataEntries[b][l]));
      // The strings of this language.
      const uint64_t start = rsrc.size();
      if (l == 0) dataStarts.push_back(start);
      for (const auto& text : blocks[b].languages[l].strings) {
        const uint64_t at = rsrc.size();
        rsrc.resize(at + 2 + 2 * text.size());
        // Strings are counted, not zero-terminated: a text of two units takes 2 + 4 = 6 bytes.
        PutU16(rsrc, at, static_cast<uint16_t>(text.size()));
        for (size_t i = 0; i < text.size(); ++i) PutU16(rsrc, at + 2 + 2 * i, static_cast<uint16_t>(text[i]));
      }
      // Taken before the padding, so the data entry gives the true length: 10 bytes are recorded
      // as 10 although the next data starts 12 on.
      const uint64_t size = rsrc.size() - start;
      rsrc.resize((rsrc.size() + 3) & ~uint64_t{3});
      // A data entry holds an address relative to the loaded image, unlike the directory offsets,
      // so the section's address is added.
      PutU32(rsrc, m.dataEntries[b][l], kRva + static_cast<uint32_t>(start));
      PutU32(rsrc, m.dataEntries[b][l] + 4, static_cast<uint32_t>(size));
    }
    // Keeps firstStrings in step with the blocks; a block without languages ends up pointing at
    // the section's start.
    if (blocks[b].languages.empty()) dataStarts.push_back(0);
  }
  const uint32_t rsrcSize = static_cast<uint32_t>(rsrc.size());
  // Rounds up to whole 0x200 units: 600 bytes take 1024 in the file.
  const uint64_t rawSize = (rsrc.size() + kFileAlign - 1) & ~(kFileAlign - 1);

  // Headers.
  m.ntHeaders = 0x80;
  const uint64_t fileHeader = m.ntHeaders + 4;
  m.optionalHeader = fileHeader + 20;
  // 112 or 96 bytes of fields plus 16 directories of 8 bytes. Even the larger form leaves the
  // section table ending at 0x1B0, before the section's data at 0x200.
  const uint16_t optionalSize = pe32Plus ? 240 : 224;
  m.sectionTable = m.optionalHeader + optionalSize;
  m.resource = kFileAlign;
  std::vector<uint8_t>& out = m.bytes;
  out.assign(m.resource + rawSize, 0);
  out[0] = 'M';
  out[1] = 'Z';
  PutU32(out, 60, static_cast<uint32_t>(m.ntHeaders));
  std::memcpy(out.data() + m.ntHeaders, "PE\0\0", 4);
  PutU16(out, fileHeader, pe32Plus ? 0x8664 : 0x14C);
  PutU16(out, fileHeader + 2, 1);
  PutU16(out, fileHeader + 16, optionalSize);
  PutU16(out, fileHeader + 18, 0x2102);  // executable, DLL, 32-bit words
  PutU16(out, m.optionalHeader, pe32Plus ? 0x20B : 0x10B);
  const uint64_t directories = m.optionalHeader + (pe32Plus ? 112 : 96);
  PutU32(out, m.optionalHeader + (pe32Plus ? 108 : 92), 16);  // number of data directories
  // Directory entries are 8 bytes, so 16 is entry 2, the resource table.
  PutU32(out, directories + 16, kRva);
  PutU32(out, directories + 20, rsrcSize);
  std::memcpy(out.data() + m.sectionTable, ".rsrc\0\0\0", 8);
  PutU32(out, m.sectionTable + 8, rsrcSize);
  PutU32(out, m.sectionTable + 12, kRva);
  PutU32(out, m.sectionTable + 16, static_cast<uint32_t>(rawSize));
  PutU32(out, m.sectionTable + 20, static_cast<uint32_t>(m.resource));
  std::memcpy(out.data() + m.resource, rsrc.data(), rsrc.size());
  for (uint64_t start : dataStarts) m.firstStrings.push_back(m.resource + start);
  return m;
}

}  // namespace brackwind::test
