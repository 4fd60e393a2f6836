#pragma once
// Controller Pak images built byte by byte, independently of the program's
// own writer, so that tests and fuzz seeds can hold forms the writer never
// makes: foreign games, broken chains, damaged index tables.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace brackwind::test {

// Game and publisher codes of the USA, European and Japanese releases.
inline constexpr std::array<std::string_view, 3> kPakFixtureCodes = {"NQXE5D", "NQZP7F", "NQZJ28"};

class PakFixture {
 public:
  // A formatted pak: ID blocks, an empty note table, every data page free.
  PakFixture();

  // A note entry of release `row` whose chain runs over `pages`, each page
  // filled with `fill` plus its position in the chain. The name is coded
  // with the pak's character set; characters outside it become 0x7F.
  PakFixture& AddNote(uint32_t index, std::string_view name, const std::vector<uint16_t>& pages, uint8_t fill,
                      size_t row = 0);
  // Raw access for damage: one byte of a note entry, one index entry.
  PakFixture& SetEntryByte(uint32_t index, size_t offset, uint8_t value);
  PakFixture& SetNext(uint16_t page, uint16_t next);

  // The 32,768 bytes with the index table's check byte set and the table
  // copied to its back-up page.
  std::vector<uint8_t> Image() const;

 private:
  std::vector<uint8_t> bytes_;
};

// The bytes the fixture writes on a page of a note (see AddNote).
std::vector<uint8_t> PakFixturePage(uint8_t fill, size_t position);

}  // namespace brackwind::test
