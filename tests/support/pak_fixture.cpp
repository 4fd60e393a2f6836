/*
 * Keeps a raw 32,768-byte image of 128 pages and edits it in place: the constructor formats it,
 * AddNote writes a note's entry, pages and chain, and the Set methods overwrite single values. The
 * check byte and the back-up table are made in Image, so edits need not keep them up to date.
 */
#include "support/pak_fixture.h"

#include <algorithm>

namespace brackwind::test {

namespace {

// A character's code is 0x0F plus its position here: space is 0x0F, '0' is 0x10 and 'A' is 0x1A.
constexpr std::string_view kCharacters = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"#'*+,-./:=?@";

void PakPut16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

std::vector<uint8_t> PakFixturePage(uint8_t fill, size_t position) {
  std::vector<uint8_t> page(256);
  for (size_t i = 0; i < page.size(); ++i) {
    // Wraps at 256. As 7 is odd, each byte value occurs once on a page, and neighbouring positions
    // differ in every byte.
    page[i] = static_cast<uint8_t>(fill + position + i * 7);
  }
  return page;
}

PakFixture::PakFixture() : bytes_(32768, 0) {
  static constexpr uint8_t kId[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x1A, 0x5F, 0x13, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 1, 0, 0x65, 0x28, 0x9A, 0xCA};
  for (size_t offset : {0x20, 0x60, 0x80, 0xC0}) {
    std::copy(std::begin(kId), std::end(kId), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  // 3 marks a page as free. Pages 0 to 4 hold the ID blocks, both index tables and the notes.
  for (uint16_t page = 5; page < 128; ++page) {
    SetNext(page, 3);
  }
}

PakFixture& PakFixture::AddNote(uint32_t index, std::string_view name, const std::vector<uint16_t>& pages,
                                uint8_t fill, size_t row) {
  const size_t entry = 0x300 + 32 * size_t{index};
  std::copy(kPakFixtureCodes[row].begin(), kPakFixtureCodes[row].end(), bytes_.begin() + static_cast<std::ptrdiff_t>(entry));
  PakPut16(bytes_, entry + 6, pages.empty() ? 0 : pages.front());
  bytes_[entry + 8] = 2;
  for (size_t i = 0; i < name.size() && i < 16; ++i) {
    const size_t at = kCharacters.find(name[i]);
    bytes_[entry + 16 + i] = at == std::string_view::npos ? 0x7F : static_cast<uint8_t>(0x0F + at);
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    const uint16_t page = pages[i];
    // A page number out of range gets no content, but the page before still links to it, which
    // makes a broken chain.
    if (page >= 5 && page < 128) {
      const std::vector<uint8_t> content = PakFixturePage(fill, i);
      std::copy(content.begin(), content.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(size_t{page} * 256));
      // 1 ends a chain: pages {5, 9} give 5 -> 9 and 9 -> 1.
      SetNext(page, i + 1 < pages.size() ? pages[i + 1] : 1);
    }
  }
  return *this;
}

PakFixture& PakFixture::SetEntryByte(uint32_t index, size_t offset, uint8_t value) {
  bytes_[0x300 + 32 * size_t{index} + offset] = value;
  return *this;
}

PakFixture& PakFixture::SetNext(uint16_t page, uint16_t next) {
  if (page < 128) {
    PakPut16(bytes_, 0x100 + 2 * size_t{page}, next);
  }
  return *this;
}

std::vector<uint8_t> PakFixture::Image() const {
  std::vector<uint8_t> image = bytes_;
  unsigned sum = 0;
  // The first ten bytes, the entries of pages 0 to 4, are left out. An empty pak sums to 123 x 3 =
  // 369, stored as 0x71.
  for (size_t i = 10; i < 256; ++i) {
    sum += image[0x100 + i];
  }
  image[0x100] = 0;
  image[0x101] = static_cast<uint8_t>(sum);
  // Copied after the check byte is set, so both tables carry it.
  std::copy_n(image.begin() + 0x100, 256, image.begin() + 0x200);
  return image;
}

}  // namespace brackwind::test
