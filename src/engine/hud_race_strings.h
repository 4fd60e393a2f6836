#pragma once
// The race's texts, numbered 1 to 302. The engine owns the numbering and the
// table; the game text (a layer above the engine) fills the table in the
// chosen language, either by handing over a block it filled itself
// (AdoptRaceStrings) or through a look-up routine (FillRaceStringTable).
#include <cstddef>
#include <string_view>

namespace brackwind {

inline constexpr int kRaceStringCount = 302;

// The game-text key of text n (1..302); empty outside.
std::string_view RaceStringKeyOf(int number);

// The text of number n, or null outside 1..302 and for a number the table
// does not hold (logged once per number).
const char* GetRaceString(int number);

// Frees the block and empties the table.
void FreeRaceStrings();

// Takes a table filled by the layer above: 302 pointers into one block that
// std::malloc allocated; the engine frees it.
void AdoptRaceStrings(const char* const* texts, char* block, std::size_t size, std::size_t used);

// Fills the table through a look-up of keys; a key the look-up does not know
// (null) gets its own key as its text and is logged once.
using RaceTextLookup = const char* (*)(std::string_view key);
void FillRaceStringTable(RaceTextLookup lookup);

// The block's size and used length (0 once freed).
std::size_t RaceStringBlockSize();
std::size_t RaceStringBlockUsed();

}  // namespace brackwind
