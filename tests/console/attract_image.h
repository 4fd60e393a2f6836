#pragma once
// Synthetic cartridge images around the test program (attract/
// attract_program.c, built by the MIPS cross compiler into ATTRACT_PROGRAM):
// the scenario word at offset 0x40, the program at 0x1000 (the game's entry
// point once booted) and four DMA words at 0x180000.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace brackwind::console_test {

inline constexpr std::size_t kImageSize = 0x200000;
inline constexpr std::size_t kDmaData = 0x180000;

inline std::vector<std::uint8_t> Program() {
  std::ifstream file(ATTRACT_PROGRAM, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void PutBe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
}

inline std::vector<std::uint8_t> Image(std::uint32_t scenario, std::size_t size = kImageSize) {
  const std::vector<std::uint8_t> program = Program();
  EXPECT_FALSE(program.empty()) << "the synthetic program " << ATTRACT_PROGRAM
                                << " is missing: mips-linux-gnu-gcc is needed (scripts/setup.sh)";
  std::vector<std::uint8_t> image(size);
  PutBe32(image, 0x40, scenario);
  std::copy(program.begin(), program.end(), image.begin() + 0x1000);
  if (size >= kDmaData + 16) {
    for (std::uint32_t i = 0; i < 4; ++i) {
      PutBe32(image, kDmaData + 4 * i, 0xD0000000u + i);
    }
  }
  return image;
}

}  // namespace brackwind::console_test
