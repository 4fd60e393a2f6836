#include "sdl/ghost_pair.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "sdl/controller_pak.h"
#include "sdl/sha1.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

using CopyList = std::vector<std::pair<uint64_t, fs::path>>;

std::atomic<CompanionCheck> companionCheck{nullptr};

bool Exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The companion's files hold at most this many bytes.
constexpr uint64_t kCompanionFileLimit = kCompanionPayloadLimit + SaveContainer::kHeaderSize;
constexpr uint64_t kNoteFileLimit = kNoteSizeLimit + SaveContainer::kHeaderSize;
constexpr uint64_t kIntentLimit = 4096;
constexpr std::string_view kIntentHeader = "brackwind pair save 1";

// The payload of a good container under `path`; nothing otherwise.
std::optional<std::vector<uint8_t>> PayloadOf(const fs::path& path, uint64_t limit) {
  const auto file = ReadWholeFile(path, limit);
  const auto payload = file ? CheckSaveContainer(*file) : std::nullopt;
  if (!payload) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(payload->begin(), payload->end());
}

std::optional<std::vector<uint8_t>> NotePayload(FileLock& note) {
  const auto file = ReadWholeFileLocked(note, kNoteFileLimit);
  const auto payload = file ? CheckSaveContainer(*file) : std::nullopt;
  if (!payload) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(payload->begin(), payload->end());
}

std::string Digest(std::span<const uint8_t> bytes) { return Sha1Hex(bytes); }

// Removes a file a save's record names; true when it is gone. What is under
// the name and is no regular file (a folder, say) was never the save's: it
// is left, and counts as gone.
bool RemoveNamed(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return true;
  }
  return RemoveSaveFile(path);
}

fs::path StagedPathOf(const fs::path& companion, std::string_view tag) {
  fs::path staged = companion;
  staged += "." + std::string(tag) + ".new";
  return staged;
}

std::string FormatIntent(const PairPlan& plan) {
  std::ostringstream text;
  text << kIntentHeader << "\nstage " << (plan.stageTag.empty() ? std::string("-") : plan.stageTag) << "\nkeep "
       << plan.number << "\ncompanion " << (plan.companionSource ? 1 : 0) << "\nalone " << plan.alone << "\nnote "
       << plan.newNote << "\n";
  return text.str();
}

bool ReadNumber(std::string_view text, uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The plan a record names; nothing for a record this store did not write
// whole (it then names nothing, and nothing is removed by it).
std::optional<PairPlan> ParseIntent(std::span<const uint8_t> bytes) {
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  std::string line;
  if (!std::getline(text, line) || line != kIntentHeader) {
    return std::nullopt;
  }
  PairPlan plan;
  uint64_t withCompanion = 0;
  const auto field = [&](std::string_view key, std::string& value) {
    if (!std::getline(text, line) || !line.starts_with(std::string(key) + " ")) {
      return false;
    }
    value = line.substr(key.size() + 1);
    return true;
  };
  std::string stage;
  std::string keep;
  std::string companion;
  std::string alone;
  if (!field("stage", stage) || !field("keep", keep) || !field("companion", companion) || !field("alone", alone) ||
      !field("note", plan.newNote) || !ReadNumber(keep, plan.number) || !ReadNumber(companion, withCompanion) ||
      !ReadNumber(alone, plan.alone) || plan.newNote.size() != 40 ||
      (stage != "-" && !IsStagedTag(stage))) {
    return std::nullopt;
  }
  plan.stageTag = stage == "-" ? std::string() : stage;
  if (withCompanion != 0) {
    plan.companionSource = fs::path();  // the copy's source does not matter once it is made
  }
  return plan;
}

// Copies the companion in place aside on its own, before something takes
// its name, unless a copy of the same bytes is already kept (so that
// nothing is kept twice). False, errno set, when no copy can be made.
bool KeepCompanionAlone(FileLock& note, FileLock& companion) {
  const auto bytes = ReadWholeFileLocked(companion, kCompanionFileLimit);
  if (!bytes) {
    return !Exists(companion.Path());
  }
  const std::optional<CopyList> copies = ListReplacedCopies(companion.Path());
  const std::optional<CopyList> notes = ListReplacedCopies(note.Path());
  if (!copies || !notes) {
    return false;
  }
  for (const auto& [number, path] : *copies) {
    if (ReadWholeFile(path, kCompanionFileLimit) == bytes) {
      return true;
    }
  }
  // A number no kept note has either, so that it is never taken for the
  // frames of a note they are not.
  CopyList all = *copies;
  all.insert(all.end(), notes->begin(), notes->end());
  std::sort(all.begin(), all.end());
  for (uint64_t number = NextReplacedCopyNumber(all), attempt = 0; attempt < 16; ++attempt, ++number) {
    const fs::path copy = ReplacedCopyPath(companion.Path(), number);
    if (Exists(copy) || Exists(ReplacedCopyPath(note.Path(), number))) {
      continue;
    }
    if (CopyFileToNewName(companion.Path(), copy)) {
      SyncFolder(copy.parent_path());
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

// A companion staged without a record, by an earlier version of the store:
// brought in when it is the note in place's, by either tag; left otherwise.
bool BringInUnrecorded(FileLock& note, FileLock& companion, const std::optional<std::vector<uint8_t>>& notePayload) {
  if (!notePayload) {
    return true;
  }
  for (const auto& [tag, path] : ListStagedReplacements(companion.Path())) {
    const auto payload = PayloadOf(path, kCompanionFileLimit);
    if (!payload ||
        (PairStageTag(*notePayload, *payload) != tag && EarlierPairStageTag(*notePayload) != tag)) {
      continue;
    }
    // What it replaces may be the only copy of other frames.
    if (!KeepCompanionAlone(note, companion) || !CommitStagedReplacement(companion, tag)) {
      return false;
    }
    return true;
  }
  return true;
}

// The store's record of the kept copies it made: each number with the
// digests of the copies as it made them ("-" for a file it did not make).
// Only a copy named here and unchanged since is the store's to count and
// prune; any other file under a kept copy's name is the player's.
struct LedgerEntry {
  uint64_t number = 0;
  std::string note;
  std::string companion;
};
constexpr std::string_view kLedgerHeader = "brackwind kept pairs 1";

fs::path LedgerPath(const fs::path& companion) {
  fs::path ledger = companion;
  ledger += ".kept";
  return ledger;
}

std::vector<LedgerEntry> ReadLedger(const fs::path& companion) {
  std::vector<LedgerEntry> entries;
  const auto bytes = ReadWholeFile(LedgerPath(companion), 1 << 20);
  if (!bytes) {
    return entries;
  }
  std::istringstream text(std::string(bytes->begin(), bytes->end()));
  std::string line;
  if (!std::getline(text, line) || line != kLedgerHeader) {
    return entries;
  }
  while (std::getline(text, line)) {
    std::istringstream fields(line);
    std::string number;
    LedgerEntry entry;
    if (fields >> number >> entry.note >> entry.companion && ReadNumber(number, entry.number) && entry.number != 0) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

bool WriteLedger(const fs::path& companion, const std::vector<LedgerEntry>& entries) {
  std::string text = std::string(kLedgerHeader) + "\n";
  for (const LedgerEntry& entry : entries) {
    text += std::to_string(entry.number) + " " + entry.note + " " + entry.companion + "\n";
  }
  return WriteFileDurably(LedgerPath(companion), text);
}

// The digest of a file's bytes; "" when it cannot be read.
std::string FileDigest(const fs::path& path) {
  const auto bytes = ReadWholeFile(path, kCompanionFileLimit);
  return bytes ? Sha1Hex(*bytes) : std::string();
}

// Whether the file is the one the store made as `digest` (and not gone).
bool MadeAs(const fs::path& path, const std::string& digest) {
  return digest != "-" && !digest.empty() && FileDigest(path) == digest;
}

}  // namespace

std::string PairStageTag(std::span<const uint8_t> notePayload, std::span<const uint8_t> companionPayload) {
  const std::string both = Sha1Hex(notePayload) + Sha1Hex(companionPayload);
  return Sha1Hex(std::span(reinterpret_cast<const uint8_t*>(both.data()), both.size())).substr(0, kStagedTagLength);
}

std::string EarlierPairStageTag(std::span<const uint8_t> notePayload) {
  return Sha1Hex(notePayload).substr(0, kStagedTagLength);
}

void SetCompanionCheck(CompanionCheck check) { companionCheck.store(check); }

bool CompanionBelongsTo(std::span<const uint8_t> notePayload, std::span<const uint8_t> companionPayload) {
  const CompanionCheck check = companionCheck.load();
  return check != nullptr && check(notePayload, companionPayload);
}

fs::path PairIntentPath(const fs::path& companion) {
  fs::path intent = companion;
  intent += ".intent";
  return intent;
}

bool SettlePair(FileLock& note, FileLock& companion, bool* leftover) {
  const std::optional<std::vector<uint8_t>> notePayload = NotePayload(note);
  const fs::path intentPath = PairIntentPath(companion.Path());
  const auto record = ReadWholeFile(intentPath, kIntentLimit);
  const std::optional<PairPlan> plan = record ? ParseIntent(*record) : std::nullopt;
  if (plan) {
    const bool noteWritten = notePayload && Digest(*notePayload) == plan->newNote;
    if (!noteWritten) {
      // The save never wrote its note: what it made is removed, the note's
      // copy before the companion's, so that no kept note is ever left
      // without its frames. The record goes only once all it names is gone.
      bool gone = plan->stageTag.empty() || RemoveNamed(StagedPathOf(companion.Path(), plan->stageTag));
      if (plan->number != 0) {
        gone = RemoveNamed(ReplacedCopyPath(note.Path(), plan->number)) &&
               RemoveNamed(ReplacedCopyPath(companion.Path(), plan->number)) && gone;
      }
      if (plan->alone != 0) {
        gone = RemoveNamed(ReplacedCopyPath(companion.Path(), plan->alone)) && gone;
      }
      SyncFolder(note.Path().parent_path());
      SyncFolder(companion.Path().parent_path());
      if (!gone) {
        // The record must stay until all it names is gone; a new save
        // would write its own over it.
        const int cause = errno;
        if (leftover != nullptr) {
          *leftover = true;
        }
        errno = cause;
        return false;
      }
    } else {
      if (!plan->stageTag.empty() && HasStagedReplacement(companion, plan->stageTag) &&
          !CommitStagedReplacement(companion, plan->stageTag)) {
        return false;
      }
      if (plan->number != 0) {
        PrunePairs(note, companion, plan->number);
      }
    }
    (void)RemoveNamed(intentPath);
    SyncFolder(intentPath.parent_path());
  }
  return BringInUnrecorded(note, companion, notePayload);
}

std::expected<PairPlan, PairKeepFault> PlanPairSave(FileLock& note, FileLock& companion,
                                                    std::span<const uint8_t> newNotePayload,
                                                    const std::vector<uint8_t>* companionFile, bool keep) {
  PairPlan plan;
  plan.newNote = Digest(newNotePayload);
  if (companionFile != nullptr) {
    const auto payload = CheckSaveContainer(*companionFile);
    if (!payload) {
      return std::unexpected(PairKeepFault{true, EINVAL});
    }
    plan.stageTag = PairStageTag(newNotePayload, *payload);
  }
  const std::optional<std::vector<uint8_t>> inPlace = Exists(companion.Path())
                                                          ? PayloadOf(companion.Path(), kCompanionFileLimit)
                                                          : std::nullopt;
  const std::optional<std::vector<uint8_t>> notePayload = keep ? NotePayload(note) : std::nullopt;
  const bool ownInPlace = notePayload && inPlace && CompanionBelongsTo(*notePayload, *inPlace);
  plan.foreignInPlace = Exists(companion.Path()) && !ownInPlace && keep;
  if (keep) {
    const std::optional<CopyList> notes = ListReplacedCopies(note.Path());
    if (!notes) {
      return std::unexpected(PairKeepFault{false, errno});
    }
    const std::optional<CopyList> companions = ListReplacedCopies(companion.Path());
    if (!companions) {
      return std::unexpected(PairKeepFault{true, errno});
    }
    // The note's own companion: the one in place, or a kept copy of it (a
    // kept note the player put back under its name left its frames there).
    if (ownInPlace) {
      plan.companionSource = companion.Path();
    } else if (notePayload) {
      for (auto copy = companions->rbegin(); copy != companions->rend(); ++copy) {
        const auto payload = PayloadOf(copy->second, kCompanionFileLimit);
        if (payload && CompanionBelongsTo(*notePayload, *payload)) {
          plan.companionSource = copy->second;
          break;
        }
      }
    }
    // One number for both: the next after every copy of either file. A
    // name taken by something that is not a copy (a folder, say) is passed
    // over.
    std::set<uint64_t> taken;
    for (const CopyList* list : {&*notes, &*companions}) {
      for (const auto& [number, path] : *list) {
        taken.insert(number);
      }
    }
    CopyList all;
    for (const uint64_t number : taken) {
      all.emplace_back(number, fs::path());
    }
    const auto free = [&](uint64_t number) {
      return !Exists(ReplacedCopyPath(note.Path(), number)) && !Exists(ReplacedCopyPath(companion.Path(), number));
    };
    uint64_t number = NextReplacedCopyNumber(all);
    for (int attempt = 0; attempt < 16 && number != 0 && !free(number); ++attempt) {
      ++number;
    }
    if (number == 0 || !free(number)) {
      return std::unexpected(PairKeepFault{false, EEXIST});
    }
    plan.number = number;
    // The companion in place goes on its own only when no copy of it is
    // kept already (a save keeps nothing twice).
    const auto keptAlready = [&] {
      const auto bytes = ReadWholeFileLocked(companion, kCompanionFileLimit);
      return bytes && std::any_of(companions->begin(), companions->end(), [&](const auto& copy) {
               return ReadWholeFile(copy.second, kCompanionFileLimit) == bytes;
             });
    };
    if (plan.foreignInPlace && companionFile != nullptr && !keptAlready()) {
      uint64_t alone = number + 1;
      for (int attempt = 0; attempt < 16 && alone != 0 && !free(alone); ++attempt) {
        ++alone;
      }
      if (alone == 0 || !free(alone)) {
        return std::unexpected(PairKeepFault{true, EEXIST});
      }
      plan.alone = alone;
    }
  }
  // The record names what the save will make before any of it is made.
  const std::string record = FormatIntent(plan);
  if (!WriteFileDurably(PairIntentPath(companion.Path()), record)) {
    return std::unexpected(PairKeepFault{true, errno});
  }
  return plan;
}

std::expected<KeptPair, PairKeepFault> KeepPair(FileLock& note, FileLock& companion, const PairPlan& plan) {
  KeptPair kept{plan.number, ReplacedCopyPath(note.Path(), plan.number), std::nullopt, std::nullopt};
  // The note first: a kill before the companion's copy leaves what the
  // record names, which the next save removes.
  if (!CopyFileToNewName(note.Path(), kept.note)) {
    return std::unexpected(PairKeepFault{false, errno});
  }
  const auto undo = [&](bool companionFault) {
    // The note's copy first, so that none stays without its frames; what
    // cannot be removed stays named in the record for the next save.
    const int cause = errno;
    if (RemoveSaveFile(kept.note) && kept.companion) {
      (void)RemoveSaveFile(*kept.companion);
    }
    return std::unexpected(PairKeepFault{companionFault, cause});
  };
  if (plan.companionSource) {
    const fs::path copy = ReplacedCopyPath(companion.Path(), plan.number);
    if (!CopyFileToNewName(*plan.companionSource, copy)) {
      return undo(true);
    }
    kept.companion = copy;
  }
  if (plan.alone != 0) {
    const fs::path copy = ReplacedCopyPath(companion.Path(), plan.alone);
    if (!CopyFileToNewName(companion.Path(), copy)) {
      return undo(true);
    }
    kept.alone = copy;
  }
  SyncFolder(companion.Path().parent_path());
  SyncFolder(kept.note.parent_path());
  // The copies are the store's: recorded as made, so that only they are
  // ever counted and pruned.
  std::vector<LedgerEntry> ledger = ReadLedger(companion.Path());
  // An entry of these numbers is one a failed save left: the files it
  // named are gone, as these names were free.
  std::erase_if(ledger, [&](const LedgerEntry& entry) {
    return entry.number == kept.number || (plan.alone != 0 && entry.number == plan.alone);
  });
  ledger.push_back({kept.number, FileDigest(kept.note), kept.companion ? FileDigest(*kept.companion) : "-"});
  if (kept.alone) {
    ledger.push_back({plan.alone, "-", FileDigest(*kept.alone)});
  }
  if (!WriteLedger(companion.Path(), ledger)) {
    const bool companionFault = true;
    const int cause = errno;
    if (kept.alone) {
      (void)RemoveSaveFile(*kept.alone);
    }
    errno = cause;
    return undo(companionFault);
  }
  return kept;
}

void UndoPairSave(FileLock& companion, const PairPlan& plan, const std::optional<KeptPair>& kept) {
  bool gone = plan.stageTag.empty() || RemoveNamed(StagedPathOf(companion.Path(), plan.stageTag));
  if (kept) {
    if (kept->alone) {
      gone = RemoveNamed(*kept->alone) && gone;
    }
    // The note's copy first: one that cannot be removed (a folder made
    // read-only meanwhile) keeps its frames beside it.
    gone = RemoveNamed(kept->note) && (!kept->companion || RemoveNamed(*kept->companion)) && gone;
    SyncFolder(kept->note.parent_path());
  }
  // Only once all it named is gone does the record go: a kill before, or a
  // file that could not be removed, leaves the record for the next save to
  // finish the undo.
  if (gone) {
    (void)RemoveNamed(PairIntentPath(companion.Path()));
  }
  SyncFolder(companion.Path().parent_path());
}

KeptCopyPrune EndPairSave(FileLock& note, FileLock& companion, const PairPlan& plan) {
  KeptCopyPrune prune;
  if (plan.number != 0) {
    prune = PrunePairs(note, companion, plan.number);
  }
  (void)RemoveSaveFile(PairIntentPath(companion.Path()));
  SyncFolder(companion.Path().parent_path());
  return prune;
}

KeptCopyPrune PrunePairs(FileLock& note, FileLock& companion, uint64_t upTo) {
  std::vector<LedgerEntry> ledger = ReadLedger(companion.Path());
  if (ledger.empty()) {
    return {};
  }
  std::sort(ledger.begin(), ledger.end(), [](const LedgerEntry& a, const LedgerEntry& b) { return a.number < b.number; });
  ledger.erase(std::unique(ledger.begin(), ledger.end(),
                           [](const LedgerEntry& a, const LedgerEntry& b) { return a.number == b.number; }),
               ledger.end());
  // Each recorded number as one unit, the note's copy first, so that no
  // kept note is left without its frames; a companion kept on its own
  // counts for nothing and goes with its number.
  std::vector<KeptCopyUnit> units;
  for (const LedgerEntry& entry : ledger) {
    const fs::path noteCopy = ReplacedCopyPath(note.Path(), entry.number);
    const fs::path companionCopy = ReplacedCopyPath(companion.Path(), entry.number);
    units.push_back({entry.number,
                     {{noteCopy, MadeAs(noteCopy, entry.note)}, {companionCopy, MadeAs(companionCopy, entry.companion)}},
                     entry.note != "-"});
  }
  KeptCopyPrune prune = PruneKeptCopies(std::move(units), upTo);
  if (prune.removed != 0) {
    SyncFolder(note.Path().parent_path());
    SyncFolder(companion.Path().parent_path());
  }
  // Entries whose copies are all gone (pruned, or removed by a failed save)
  // go from the record.
  std::erase_if(ledger, [&](const LedgerEntry& entry) {
    return !MadeAs(ReplacedCopyPath(note.Path(), entry.number), entry.note) &&
           !MadeAs(ReplacedCopyPath(companion.Path(), entry.number), entry.companion);
  });
  (void)WriteLedger(companion.Path(), ledger);
  return prune;
}

}  // namespace brackwind
