#pragma once
// A note and the file saved with it (the time-attack ghost's note and its
// frames) kept aside as one unit. When a save replaces such a note and
// keeps a copy of it, both files are copied under one number,
// "<name>.<n>.replaced" beside each, before anything is pruned, and the
// kept pairs are pruned together by that number, never by two counts, so
// that a kept note always keeps the frames it was saved with.
//
// Every step is made so that a kill at any point leaves the old set of kept
// pairs or the new one; the next save of the note settles what a killed
// one began. All of this runs under the note's lock and then the
// companion's, which the caller holds.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "sdl/durable_file.h"

namespace brackwind {

// The largest companion payload the store reads back (a ghost's frames).
inline constexpr uint64_t kCompanionPayloadLimit = 64ull << 20;

// The tag a companion is staged under while its note is saved: it names
// the note and the companion's own bytes, so that only the companion staged
// for the note under the name is ever brought in under the companion's
// name, and a file under that name with other bytes is not.
std::string PairStageTag(std::span<const uint8_t> notePayload, std::span<const uint8_t> companionPayload);

// A pair kept aside under one number.
struct KeptPair {
  uint64_t number = 0;
  std::filesystem::path note;
  std::optional<std::filesystem::path> companion;  // none when there was no companion to keep
};

// Which of the two files could not be copied aside, and the system's cause.
struct PairKeepFault {
  bool companion = false;
  int cause = 0;
};

// What a killed save of the pair left, settled before a new one:
// - the companion staged for the note under the name (its tag and bytes
//   agree with the note) is renamed into place; every other file under a
//   staged name of the store's is the leftover of a save that never wrote
//   its note, and is removed;
// - a kept pair that is only a copy of the pair still in place (the newest,
//   made by a save killed before it wrote its note) is removed;
// - pairs beyond the newest kReplacedCopiesKept (a prune killed half-way)
//   are pruned.
// False, errno set, when the staged companion of the note cannot take its
// name: it then stays where a load finds it.
bool SettlePair(FileLock& note, FileLock& companion);

// Copies the note and, when there is one, its companion aside under the next
// number free beside both. Nothing is pruned here; a fault leaves nothing
// new beside either file.
std::expected<KeptPair, PairKeepFault> KeepPair(FileLock& note, FileLock& companion);

// Removes a pair KeepPair made, for a save that failed after it: the
// companion's copy first, so that a kill between leaves a pair SettlePair
// recognises as a copy of the pair in place.
void UndoKeptPair(const KeptPair& kept);

// Removes the kept pairs older than the newest kReplacedCopiesKept, counted
// by the note's copies numbered up to `upTo`: every copy of either file
// numbered below the oldest of those, the note's copy of a number before
// its companion's. A companion's copy without a note copy of its number (a
// note the player put back under its name, say) thus lives as long as the
// pair would have.
void PrunePairs(FileLock& note, FileLock& companion, uint64_t upTo);

}  // namespace brackwind
