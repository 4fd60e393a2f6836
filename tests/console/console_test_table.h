/*
 * Builds a library address table at compile time, with evenly spaced entry points and separate
 * addresses for the observer and game-state rows. Callers can compute a row's entry point without
 * reading the table.
 */
#pragma once
// The address table of the synthetic cartridge programs (attract/image.ld
// places their library calls, observers and game state at these addresses).
#include "console/console.h"

namespace brackwind::console_test {

constexpr std::uint32_t kLibraryBase = 0x80380000;
constexpr std::uint32_t kStartObserver = 0x80240000;
constexpr std::uint32_t kFrameObserver = 0x80240040;
constexpr std::uint32_t kEndObserver = 0x80240080;
constexpr std::uint32_t kGameState = 0x80320000;
constexpr std::uint32_t kFrameFlag = 0x80310000;
constexpr std::uint32_t kHeaderWord = 0x80310004;

// Entries lie 0x10 bytes apart, room for four MIPS instructions: row 53 gives 0x80380350.
constexpr std::uint32_t LibraryEntry(std::size_t row) { return kLibraryBase + 0x10u * static_cast<std::uint32_t>(row); }

constexpr LibultraTable TestTable() {
  LibultraTable table{};
  for (std::size_t row = 0; row < 66; ++row) {
    table[row] = LibraryEntry(row);
  }
  // These assignments must follow the loop, which would otherwise overwrite any of their rows
  // below 66.
  table[libultra_row::kFrameObserver] = kFrameObserver;
  table[libultra_row::kStartObserver] = kStartObserver;
  table[libultra_row::kEndObserver] = kEndObserver;
  table[libultra_row::kGameState] = kGameState;
  table[libultra_row::kFrameFlag] = kFrameFlag;
  table[libultra_row::kHeaderWord] = kHeaderWord;
  return table;
}

inline constexpr LibultraTable kTestTable = TestTable();

}  // namespace brackwind::console_test
