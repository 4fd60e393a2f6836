#pragma once
// A note and the file saved with it (the time-attack ghost's note and its
// frames) saved and kept aside as one unit. When a save replaces such a
// note it keeps a copy of it, "<name>.<n>.replaced", and of the frames that
// are the note's under the same number, before anything is pruned; the
// kept pairs are pruned together by that number, never by two counts.
//
// Nothing beside the store is taken for the store's because of its name: a
// save first writes an intent record beside the companion
// ("<companion>.intent", flushed, never through a link) naming each file it
// will make with the digest it will have, and the copies it makes carry the
// save's stamp as their time of change. The next save finishes a killed one
// (its note was written), takes back what it made (its note was not, and
// the files it copied are still in place as it found them), or keeps its
// copies as kept copies (the player changed the note or its companion
// since). A file is removed or renamed over only when it is the one the
// store made, by the record's digest or the kept copies' record; anything
// else under such a name is the player's, stays, and the log says so. All
// of this runs under the note's lock and then the companion's, which the
// caller holds.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sdl/durable_file.h"

namespace brackwind {

// The largest companion payload the store reads back (a ghost's frames).
inline constexpr uint64_t kCompanionPayloadLimit = 64ull << 20;

// The tag a companion is staged under while its note is saved: it names
// the note and the companion's own bytes, so that only the companion staged
// for the note under the name is ever brought in under the companion's
// name, and a file under that name with other bytes is not.
std::string PairStageTag(std::span<const uint8_t> notePayload, std::span<const uint8_t> companionPayload);
// The tag an earlier version of the store staged a companion under: the
// first 16 hex digits of the note payload's digest. A file staged so is
// still brought in when it belongs to the note in place.
std::string EarlierPairStageTag(std::span<const uint8_t> notePayload);

// Whether a companion's payload is the one saved with a note's payload (a
// ghost's frames hold the ghost's recording as their key). The store itself
// cannot read a ghost, so the program installs the check at its start;
// without one, no companion is taken for a note's, and frames are kept on
// their own rather than with a note they may not belong to.
using CompanionCheck = bool (*)(std::span<const uint8_t> notePayload, std::span<const uint8_t> companionPayload);
void SetCompanionCheck(CompanionCheck check);
bool CompanionBelongsTo(std::span<const uint8_t> notePayload, std::span<const uint8_t> companionPayload);

// The intent record of a save of the pair, beside the companion.
std::filesystem::path PairIntentPath(const std::filesystem::path& companion);

// What a save of the pair will make, named in its intent record before it
// makes any of it.
struct PairPlan {
  std::string stageTag;  // the new companion's staged name; empty when none
  uint64_t number = 0;   // the kept pair's number; 0 when nothing is kept
  // The note's own companion, copied as the kept pair's: the companion in
  // place, a kept copy of it, or nothing when none is the note's.
  std::optional<std::filesystem::path> companionSource;
  // The companion in place when it is not the note's and the save writes
  // over it: kept on its own under this number (0: not needed).
  uint64_t alone = 0;
  // The companion in place is there and is not the note's.
  bool foreignInPlace = false;
  // The companion in place, not the note's, is kept already as this copy
  // (so it is not kept again); not named in the record.
  std::optional<std::filesystem::path> keptAlreadyAs;
  std::string newNote;  // Sha1Hex of the note the save writes
  // What the save finds and what it makes, each by the Sha1Hex of the
  // file's bytes ("-" for no file, "?" for one that cannot be read): a
  // settle or an undo removes or renames over a file only when it is one
  // of these. The copies it makes also carry `stamp` as their time of
  // change, so that a player's copy of the same bytes is not taken for one.
  std::string stageDigest = "-";
  std::string noteBefore = "-";
  std::string companionBefore = "-";
  std::string noteCopy = "-";
  std::string companionCopy = "-";
  std::string aloneCopy = "-";
  int64_t stamp = 0;
};

// Why a plan or a copy could not be made: which of the two files (or the
// intent record, counted as the companion's), and the system's cause.
struct PairKeepFault {
  bool companion = false;
  int cause = 0;
};

// What a killed save of the pair left, settled before a new one, by its
// intent record only: a save whose note was written is finished (its
// staged companion brought in, a companion in place that is not the one
// the save found kept first, the kept pairs pruned); one whose note was
// not, with the note and companion in place as it found them, has the
// files it made removed; otherwise its copies stay as kept copies. A
// companion staged with no record
// (by an earlier version) is brought in when its tag says it is the note
// in place's, the companion it replaces kept first; any other staged file
// stays where a load finds it. False, errno set, when the staged companion
// of the note cannot take its name, or (`leftover` set) when a file the
// record names cannot be removed: the files and the record then stay.
bool SettlePair(FileLock& note, FileLock& companion, bool* leftover = nullptr);

// Plans a save of the note: `companionFile` is the new companion's file
// (staged, then brought in), `keep` whether the note in place is kept as a
// copy. Writes the intent record; nothing else moves.
std::expected<PairPlan, PairKeepFault> PlanPairSave(FileLock& note, FileLock& companion,
                                                    std::span<const uint8_t> newNotePayload,
                                                    const std::vector<uint8_t>* companionFile, bool keep);

// A pair kept aside under one number.
struct KeptPair {
  uint64_t number = 0;
  std::filesystem::path note;
  std::optional<std::filesystem::path> companion;  // none when no companion is the note's
  std::optional<std::filesystem::path> alone;      // the companion in place, kept on its own
};

// Makes the copies the plan names: the note's, its companion's, and the
// companion in place on its own. Nothing is pruned here; a fault leaves
// nothing new beside either file.
std::expected<KeptPair, PairKeepFault> KeepPair(FileLock& note, FileLock& companion, const PairPlan& plan);

// Removes what a failed save made (the copies `kept` names, the staged
// companion, then the intent record), the note's copy before the
// companion's; the record stays when any of them could not be removed.
void UndoPairSave(FileLock& companion, const PairPlan& plan, const std::optional<KeptPair>& kept);

// Ends a save that wrote its note: the kept pairs pruned, then the intent
// record removed.
KeptCopyPrune EndPairSave(FileLock& note, FileLock& companion, const PairPlan& plan);

// Removes the kept pairs older than the newest kReplacedCopiesKept, counted
// by the note's copies numbered up to `upTo`: every copy of either file
// numbered below the oldest of those, the note's copy of a number before
// its companion's. Only copies the store made and recorded
// ("<companion>.kept", written as KeepPair makes them), unchanged since,
// are counted or removed: a file of the player's under a kept copy's name,
// and a pair the player made read-only, are theirs and stay (the rule of
// every save's kept copies, PruneKeptCopies; the read-only ones returned).
KeptCopyPrune PrunePairs(FileLock& note, FileLock& companion, uint64_t upTo);

}  // namespace brackwind
