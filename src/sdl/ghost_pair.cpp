#include "sdl/ghost_pair.h"

#include <SDL3/SDL_log.h>
#include <sys/stat.h>
#include <time.h>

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
#include "sdl/text.h"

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
constexpr std::string_view kIntentHeader = "brackwind pair save 2";
// A record an earlier version wrote: it names the files but not their
// digests, so nothing under those names is proven the store's.
constexpr std::string_view kEarlierIntentHeader = "brackwind pair save 1";
// No file there, and one there that cannot be read, in place of a digest.
constexpr std::string_view kNoFile = "-";
constexpr std::string_view kUnreadable = "?";

std::string Text(const fs::path& path) { return PrintableText(path.string()); }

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

bool IsDigest(std::string_view text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The digest of the file's bytes, "-" when nothing is under the name, "?"
// when what is there cannot be read.
std::string DigestOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return std::string(errno == ENOENT ? kNoFile : kUnreadable);
  }
  const auto bytes = ReadWholeFile(path, kCompanionFileLimit);
  return bytes ? Sha1Hex(*bytes) : std::string(kUnreadable);
}

// Whether the file under `path` is one the store made as `digest`: a
// regular file of those bytes and, when the store stamped it, of that time
// of change. A player's copy of the same bytes has a time of its own.
bool MadeBy(const fs::path& path, std::string_view digest, int64_t stamp) {
  struct stat info {};
  if (!IsDigest(digest) || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  if (stamp != 0 && FileStamp(path) != stamp) {
    return false;
  }
  return DigestOf(path) == digest;
}

// The time of change the copies of one save carry: whole seconds, a second
// before now, which a file the player copies or writes afterwards does not
// have (a file system that keeps only seconds still keeps these).
int64_t NewStamp() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<int64_t>(now.tv_sec) - 1) * 1'000'000'000;
}

// Removes a file a save's record names and that the save made; true when
// it is gone or was never the save's. Anything else under the name is the
// player's: it stays, and the log says so of a file (what is no file, a
// folder say, is never taken for one).
bool RemoveMade(const fs::path& path, std::string_view digest, int64_t stamp) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return true;
  }
  if (!MadeBy(path, digest, stamp)) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s is not the file the game made under that name; it stays.",
                Text(path).c_str());
    return true;
  }
  return RemoveSaveFile(path);
}

// Removes the record itself: only a regular file under its name.
void RemoveRecord(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    (void)RemoveSaveFile(path);
  }
}

fs::path StagedPathOf(const fs::path& companion, std::string_view tag) {
  fs::path staged = companion;
  staged += "." + std::string(tag) + ".new";
  return staged;
}

std::string FormatIntent(const PairPlan& plan) {
  std::ostringstream text;
  text << kIntentHeader << "\nstage " << (plan.stageTag.empty() ? std::string("-") : plan.stageTag) << " "
       << plan.stageDigest << "\nkeep " << plan.number << "\ncompanion " << (plan.companionSource ? 1 : 0)
       << "\nalone " << plan.alone << "\nnote " << plan.newNote << "\nbefore " << plan.noteBefore << " "
       << plan.companionBefore << "\ncopies " << plan.noteCopy << " " << plan.companionCopy << " "
       << plan.aloneCopy << "\nstamp " << plan.stamp << "\n";
  return text.str();
}

bool ReadNumber(std::string_view text, uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// A digest field of a record: a digest, "-" or "?".
bool IsDigestField(std::string_view text) { return IsDigest(text) || text == kNoFile || text == kUnreadable; }

// The plan a record names; nothing for a record this store did not write
// whole (it then names nothing, and nothing is removed by it).
std::optional<PairPlan> ParseIntent(std::span<const uint8_t> bytes) {
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  std::string line;
  if (!std::getline(text, line) || (line != kIntentHeader && line != kEarlierIntentHeader)) {
    return std::nullopt;
  }
  const bool earlier = line == kEarlierIntentHeader;
  PairPlan plan;
  uint64_t withCompanion = 0;
  const auto field = [&](std::string_view key, std::string& value) {
    if (!std::getline(text, line) || !line.starts_with(std::string(key) + " ")) {
      return false;
    }
    value = line.substr(key.size() + 1);
    return true;
  };
  // A field of several words separated by one space each.
  const auto words = [](const std::string& value, std::initializer_list<std::string*> into) {
    std::istringstream fields(value);
    for (std::string* word : into) {
      if (!(fields >> *word)) {
        return false;
      }
    }
    std::string rest;
    return !(fields >> rest);
  };
  std::string stage;
  std::string keep;
  std::string companion;
  std::string alone;
  if (!field("stage", stage) || !field("keep", keep) || !field("companion", companion) || !field("alone", alone) ||
      !field("note", plan.newNote) || !ReadNumber(keep, plan.number) || !ReadNumber(companion, withCompanion) ||
      !ReadNumber(alone, plan.alone) || !IsDigest(plan.newNote)) {
    return std::nullopt;
  }
  std::string tag = stage;
  if (earlier) {
    // Nothing it names is proven the store's: every digest stays unknown.
    plan.stageDigest = plan.noteBefore = plan.companionBefore = std::string(kUnreadable);
    plan.noteCopy = plan.companionCopy = plan.aloneCopy = std::string(kUnreadable);
  } else {
    std::string before;
    std::string copies;
    std::string stamp;
    uint64_t stampValue = 0;
    if (!words(stage, {&tag, &plan.stageDigest}) || !field("before", before) ||
        !words(before, {&plan.noteBefore, &plan.companionBefore}) || !field("copies", copies) ||
        !words(copies, {&plan.noteCopy, &plan.companionCopy, &plan.aloneCopy}) || !field("stamp", stamp) ||
        !ReadNumber(stamp, stampValue) || stampValue > static_cast<uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    for (const std::string* digest : {&plan.stageDigest, &plan.noteBefore, &plan.companionBefore, &plan.noteCopy,
                                      &plan.companionCopy, &plan.aloneCopy}) {
      if (!IsDigestField(*digest)) {
        return std::nullopt;
      }
    }
    plan.stamp = static_cast<int64_t>(stampValue);
  }
  if (tag != "-" && !IsStagedTag(tag)) {
    return std::nullopt;
  }
  plan.stageTag = tag == "-" ? std::string() : tag;
  if (withCompanion != 0) {
    plan.companionSource = fs::path();  // the copy's source does not matter once it is made
  }
  return plan;
}

// Copies the companion in place aside on its own, before something takes
// its name, unless a copy of the same bytes is already kept (so that
// nothing is kept twice); `keptAs` names the copy that holds it. False,
// errno set, when no copy can be made.
bool KeepCompanionAlone(FileLock& note, FileLock& companion, std::optional<fs::path>* keptAs = nullptr) {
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
      if (keptAs != nullptr) {
        *keptAs = path;
      }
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
      if (keptAs != nullptr) {
        *keptAs = copy;
      }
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
// prune; any other file under a kept copy's name is the player's. (The
// copies' time of change is no part of it: a save folder the player copies
// elsewhere, or moves to the platform folders, keeps its kept copies the
// store's.)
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
  const auto bytes = ReadStoreRecord(LedgerPath(companion), 1 << 20);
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
  return WriteStoreRecord(LedgerPath(companion), text);
}

// Whether the file is the one the store made as a ledger entry's copy.
bool MadeAs(const fs::path& path, const std::string& digest) { return MadeBy(path, digest, 0); }

// Whether a note of the payload digest `noteDigest` is in a file beside the
// store: in place, or a kept copy.
bool NoteKept(FileLock& note, std::string_view noteDigest) {
  const auto inPlace = NotePayload(note);
  if (inPlace && Digest(*inPlace) == noteDigest) {
    return true;
  }
  for (const auto& [number, path] : ListReplacedCopies(note.Path()).value_or(CopyList{})) {
    const auto payload = PayloadOf(path, kNoteFileLimit);
    if (payload && Digest(*payload) == noteDigest) {
      return true;
    }
  }
  return false;
}

// The copies a save made, as the record names them, entered in the ledger
// when they are there as made: a save killed before it wrote the ledger
// leaves them the store's all the same.
void LedgerKeeps(FileLock& note, FileLock& companion, const PairPlan& plan) {
  std::vector<LedgerEntry> ledger = ReadLedger(companion.Path());
  bool changed = false;
  const auto enter = [&](uint64_t number, const fs::path& noteCopy, const std::string& noteDigest,
                         const fs::path& companionCopy, const std::string& companionDigest) {
    const bool noteMade = MadeBy(noteCopy, noteDigest, plan.stamp);
    const bool companionMade = MadeBy(companionCopy, companionDigest, plan.stamp);
    if (number == 0 || (!noteMade && !companionMade) ||
        std::any_of(ledger.begin(), ledger.end(), [&](const LedgerEntry& entry) { return entry.number == number; })) {
      return;
    }
    ledger.push_back({number, noteMade ? noteDigest : "-", companionMade ? companionDigest : "-"});
    changed = true;
  };
  enter(plan.number, ReplacedCopyPath(note.Path(), plan.number), plan.noteCopy,
        ReplacedCopyPath(companion.Path(), plan.number), plan.companionCopy);
  enter(plan.alone, ReplacedCopyPath(note.Path(), plan.alone), "-", ReplacedCopyPath(companion.Path(), plan.alone),
        plan.aloneCopy);
  if (changed) {
    (void)WriteLedger(companion.Path(), ledger);
  }
}

// The staged companion of a killed save goes only when it is the one the
// save staged and no note it belongs to is left beside the store (the
// player may have moved the saved note under another name).
bool DropStaged(FileLock& note, FileLock& companion, const PairPlan& plan) {
  if (plan.stageTag.empty()) {
    return true;
  }
  const fs::path staged = StagedPathOf(companion.Path(), plan.stageTag);
  if (!Exists(staged) || NoteKept(note, plan.newNote)) {
    return true;
  }
  return RemoveMade(staged, plan.stageDigest, 0);
}

// Finishes a killed save that wrote its note: its staged companion takes
// its name, and what is in place then is kept first unless it is what the
// save found there (which the save kept, or had no need to).
bool FinishKilledSave(FileLock& note, FileLock& companion, const PairPlan& plan) {
  if (!plan.stageTag.empty() && HasStagedReplacement(companion, plan.stageTag)) {
    const fs::path staged = StagedPathOf(companion.Path(), plan.stageTag);
    if (!MadeBy(staged, plan.stageDigest, 0)) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s is not the file the game made under that name; it stays.",
                  Text(staged).c_str());
    } else {
      const std::string inPlace = DigestOf(companion.Path());
      if (inPlace != kNoFile && (inPlace != plan.companionBefore || !IsDigest(inPlace))) {
        std::optional<fs::path> keptAs;
        if (!KeepCompanionAlone(note, companion, &keptAs)) {
          return false;
        }
        if (keptAs) {
          SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                      "%s is not the file a stopped save of the note found there; it was kept as %s.",
                      Text(companion.Path()).c_str(), Text(*keptAs).c_str());
        }
      }
      if (!CommitStagedReplacement(companion, plan.stageTag)) {
        return false;
      }
    }
  }
  LedgerKeeps(note, companion, plan);
  if (plan.number != 0) {
    PrunePairs(note, companion, plan.number);
  }
  return true;
}

// Takes back what a killed save that never wrote its note made, when the
// note and the companion in place are still those it found: each copy it
// made holds what is still in place (or in the copy it came from). The
// note's copy goes before the companion's, so that no kept note is left
// without its frames. False, errno set, when one cannot be removed.
bool UndoKilledSave(FileLock& note, FileLock& companion, const PairPlan& plan) {
  bool gone = DropStaged(note, companion, plan);
  if (plan.number != 0) {
    const fs::path noteCopy = ReplacedCopyPath(note.Path(), plan.number);
    const bool noteGone = RemoveMade(noteCopy, plan.noteCopy, plan.stamp);
    if (noteGone && !Exists(noteCopy)) {
      gone = RemoveMade(ReplacedCopyPath(companion.Path(), plan.number), plan.companionCopy, plan.stamp) && gone;
    }
    gone = noteGone && gone;
  }
  if (plan.alone != 0) {
    gone = RemoveMade(ReplacedCopyPath(companion.Path(), plan.alone), plan.aloneCopy, plan.stamp) && gone;
  }
  return gone;
}

// Names the new companion's staged file by the pair it makes; false when
// the new companion is no save container.
bool PlanStagedCompanion(std::span<const uint8_t> newNotePayload, const std::vector<uint8_t>& companionFile,
                         PairPlan& plan) {
  const auto payload = CheckSaveContainer(companionFile);
  if (!payload) {
    return false;
  }
  plan.stageTag = PairStageTag(newNotePayload, *payload);
  plan.stageDigest = Digest(companionFile);
  return true;
}

// What a save finds in place: whether there is a companion, the note's
// payload, and whether the companion is the note's own.
struct PairInPlace {
  bool companionThere = false;
  std::optional<std::vector<uint8_t>> notePayload;
  bool ownInPlace = false;
};

PairInPlace FindInPlace(FileLock& note, FileLock& companion) {
  PairInPlace found;
  found.companionThere = Exists(companion.Path());
  const std::optional<std::vector<uint8_t>> inPlace =
      found.companionThere ? PayloadOf(companion.Path(), kCompanionFileLimit) : std::nullopt;
  found.notePayload = NotePayload(note);
  found.ownInPlace = found.notePayload && inPlace && CompanionBelongsTo(*found.notePayload, *inPlace);
  return found;
}

// The note's own companion: the one in place, or a kept copy of it (a kept
// note the player put back under its name left its frames there).
std::optional<fs::path> NotesOwnCompanion(FileLock& companion, const CopyList& companions,
                                          const PairInPlace& found) {
  if (found.ownInPlace) {
    return companion.Path();
  }
  if (found.notePayload) {
    for (auto copy = companions.rbegin(); copy != companions.rend(); ++copy) {
      const auto payload = PayloadOf(copy->second, kCompanionFileLimit);
      if (payload && CompanionBelongsTo(*found.notePayload, *payload)) {
        return copy->second;
      }
    }
  }
  return std::nullopt;
}

// Every number a copy of either file has.
CopyList TakenNumbers(const CopyList& notes, const CopyList& companions) {
  std::set<uint64_t> taken;
  for (const CopyList* list : {&notes, &companions}) {
    for (const auto& [number, path] : *list) {
      taken.insert(number);
    }
  }
  CopyList all;
  for (const uint64_t number : taken) {
    all.emplace_back(number, fs::path());
  }
  return all;
}

// The first number from `number` under which neither file has a copy's
// name taken (by a copy or by anything else, a folder say), within a few
// tries; none when there is none.
std::optional<uint64_t> FreeCopyNumber(FileLock& note, FileLock& companion, uint64_t number) {
  const auto free = [&](uint64_t candidate) {
    return !Exists(ReplacedCopyPath(note.Path(), candidate)) &&
           !Exists(ReplacedCopyPath(companion.Path(), candidate));
  };
  for (int attempt = 0; attempt < 16 && number != 0 && !free(number); ++attempt) {
    ++number;
  }
  if (number == 0 || !free(number)) {
    return std::nullopt;
  }
  return number;
}

// The kept copy that holds the companion in place already, if any.
std::optional<fs::path> CompanionKeptAlready(FileLock& companion, const CopyList& companions) {
  const auto bytes = ReadWholeFileLocked(companion, kCompanionFileLimit);
  for (const auto& copy : companions) {
    if (bytes && ReadWholeFile(copy.second, kCompanionFileLimit) == bytes) {
      return copy.second;
    }
  }
  return std::nullopt;
}

// Plans the copies a save keeps: the pair under one number, the next after
// every copy of either file, when `keep`; the companion in place on its own
// when the save writes over frames that are not the note's.
std::optional<PairKeepFault> PlanKeptCopies(FileLock& note, FileLock& companion, const PairInPlace& found,
                                            bool keep, bool replacesForeign, PairPlan& plan) {
  const std::optional<CopyList> notes = ListReplacedCopies(note.Path());
  if (!notes) {
    return PairKeepFault{false, errno};
  }
  const std::optional<CopyList> companions = ListReplacedCopies(companion.Path());
  if (!companions) {
    return PairKeepFault{true, errno};
  }
  if (keep) {
    plan.companionSource = NotesOwnCompanion(companion, *companions, found);
  }
  const std::optional<uint64_t> number =
      FreeCopyNumber(note, companion, NextReplacedCopyNumber(TakenNumbers(*notes, *companions)));
  if (!number) {
    return PairKeepFault{false, EEXIST};
  }
  if (keep) {
    plan.number = *number;
    plan.noteCopy = plan.noteBefore;
    if (plan.companionSource) {
      plan.companionCopy = DigestOf(*plan.companionSource);
    }
  }
  // The companion in place goes on its own only when no copy of it is
  // kept already (a save keeps nothing twice).
  if (replacesForeign) {
    plan.keptAlreadyAs = CompanionKeptAlready(companion, *companions);
  }
  if (replacesForeign && !plan.keptAlreadyAs) {
    const std::optional<uint64_t> alone = FreeCopyNumber(note, companion, keep ? *number + 1 : *number);
    if (!alone) {
      return PairKeepFault{true, EEXIST};
    }
    plan.alone = *alone;
    plan.aloneCopy = plan.companionBefore;
  }
  return std::nullopt;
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
  const auto record = ReadStoreRecord(intentPath, kIntentLimit);
  const std::optional<PairPlan> plan = record ? ParseIntent(*record) : std::nullopt;
  if (plan) {
    const bool noteWritten = notePayload && Digest(*notePayload) == plan->newNote;
    // Only when the note and the companion in place are those the save
    // found are its copies of them no longer needed.
    const bool asFound = plan->noteBefore != kUnreadable && plan->companionBefore != kUnreadable &&
                         DigestOf(note.Path()) == plan->noteBefore &&
                         DigestOf(companion.Path()) == plan->companionBefore;
    if (noteWritten) {
      if (!FinishKilledSave(note, companion, *plan)) {
        return false;
      }
    } else if (asFound) {
      if (!UndoKilledSave(note, companion, *plan)) {
        // The record must stay until all it made is gone; a new save
        // would write its own over it.
        const int cause = errno;
        SyncFolder(note.Path().parent_path());
        SyncFolder(companion.Path().parent_path());
        if (leftover != nullptr) {
          *leftover = true;
        }
        errno = cause;
        return false;
      }
      SyncFolder(note.Path().parent_path());
      SyncFolder(companion.Path().parent_path());
    } else {
      // The player changed the note or the companion since the save began
      // (a kept ghost put back, say): the copies it made of what was in
      // place are kept copies like any other, and stay the store's.
      LedgerKeeps(note, companion, *plan);
      (void)DropStaged(note, companion, *plan);
      if (plan->number != 0 && Exists(ReplacedCopyPath(note.Path(), plan->number))) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                    "A save of %s was stopped, and the note has changed since; what it kept stays as %s.",
                    Text(note.Path()).c_str(), Text(ReplacedCopyPath(note.Path(), plan->number)).c_str());
      }
    }
    RemoveRecord(intentPath);
    SyncFolder(intentPath.parent_path());
  }
  return BringInUnrecorded(note, companion, notePayload);
}

std::expected<PairPlan, PairKeepFault> PlanPairSave(FileLock& note, FileLock& companion,
                                                    std::span<const uint8_t> newNotePayload,
                                                    const std::vector<uint8_t>* companionFile, bool keep) {
  PairPlan plan;
  plan.newNote = Digest(newNotePayload);
  plan.stamp = NewStamp();
  if (companionFile != nullptr && !PlanStagedCompanion(newNotePayload, *companionFile, plan)) {
    return std::unexpected(PairKeepFault{true, EINVAL});
  }
  plan.noteBefore = DigestOf(note.Path());
  plan.companionBefore = DigestOf(companion.Path());
  const PairInPlace found = FindInPlace(note, companion);
  plan.foreignInPlace = found.companionThere && !found.ownInPlace && keep;
  // Frames in place that are not the note's, and that the new ones take
  // the name of, are kept on their own even when the note is not kept (no
  // note in place): they may be the only copy of another ghost's frames. The
  // same bytes as the new ones need no copy.
  const bool replacesForeign = found.companionThere && !found.ownInPlace && companionFile != nullptr &&
                               ReadWholeFileLocked(companion, kCompanionFileLimit) != *companionFile;
  if (!keep && !replacesForeign) {
    plan.stamp = 0;
  } else if (std::optional<PairKeepFault> fault =
                 PlanKeptCopies(note, companion, found, keep, replacesForeign, plan)) {
    return std::unexpected(*fault);
  }
  // The record names what the save will make before any of it is made.
  const std::string record = FormatIntent(plan);
  if (!WriteStoreRecord(PairIntentPath(companion.Path()), record)) {
    return std::unexpected(PairKeepFault{true, errno});
  }
  return plan;
}

std::expected<KeptPair, PairKeepFault> KeepPair(FileLock& note, FileLock& companion, const PairPlan& plan) {
  KeptPair kept{plan.number, plan.number != 0 ? ReplacedCopyPath(note.Path(), plan.number) : fs::path(),
                std::nullopt, std::nullopt};
  // The note first: a kill before the companion's copy leaves what the
  // record names, which the next save removes.
  if (plan.number != 0 && !CopyFileToNewNameStamped(note.Path(), kept.note, plan.stamp)) {
    return std::unexpected(PairKeepFault{false, errno});
  }
  const auto undo = [&](bool companionFault) {
    // The note's copy first, so that none stays without its frames; what
    // cannot be removed stays named in the record for the next save.
    const int cause = errno;
    if ((plan.number == 0 || RemoveSaveFile(kept.note)) && kept.companion) {
      (void)RemoveSaveFile(*kept.companion);
    }
    return std::unexpected(PairKeepFault{companionFault, cause});
  };
  if (plan.number != 0 && plan.companionSource) {
    const fs::path copy = ReplacedCopyPath(companion.Path(), plan.number);
    if (!CopyFileToNewNameStamped(*plan.companionSource, copy, plan.stamp)) {
      return undo(true);
    }
    kept.companion = copy;
  }
  if (plan.alone != 0) {
    const fs::path copy = ReplacedCopyPath(companion.Path(), plan.alone);
    if (!CopyFileToNewNameStamped(companion.Path(), copy, plan.stamp)) {
      return undo(true);
    }
    kept.alone = copy;
  }
  SyncFolder(companion.Path().parent_path());
  SyncFolder(note.Path().parent_path());
  // The copies are the store's: recorded as made, so that only they are
  // ever counted and pruned.
  std::vector<LedgerEntry> ledger = ReadLedger(companion.Path());
  // An entry of these numbers is one a failed save left: the files it
  // named are gone, as these names were free.
  std::erase_if(ledger, [&](const LedgerEntry& entry) {
    return (plan.number != 0 && entry.number == plan.number) || (plan.alone != 0 && entry.number == plan.alone);
  });
  if (plan.number != 0) {
    ledger.push_back({kept.number, plan.noteCopy, kept.companion ? plan.companionCopy : "-"});
  }
  if (kept.alone) {
    ledger.push_back({plan.alone, "-", plan.aloneCopy});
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
  // Only what this save made goes: a file under a name it meant to take
  // that is not as it made it is another's.
  bool gone =
      plan.stageTag.empty() || RemoveMade(StagedPathOf(companion.Path(), plan.stageTag), plan.stageDigest, 0);
  if (kept) {
    if (kept->alone) {
      gone = RemoveMade(*kept->alone, plan.aloneCopy, plan.stamp) && gone;
    }
    // The note's copy first: one that cannot be removed (a folder made
    // read-only meanwhile) keeps its frames beside it.
    if (kept->number != 0) {
      const bool noteGone = RemoveMade(kept->note, plan.noteCopy, plan.stamp);
      if (noteGone && !Exists(kept->note) && kept->companion) {
        gone = RemoveMade(*kept->companion, plan.companionCopy, plan.stamp) && gone;
      }
      gone = noteGone && gone;
      SyncFolder(kept->note.parent_path());
    }
  }
  // Only once all it named is gone does the record go: a kill before, or a
  // file that could not be removed, leaves the record for the next save to
  // finish the undo.
  if (gone) {
    RemoveRecord(PairIntentPath(companion.Path()));
  }
  SyncFolder(companion.Path().parent_path());
}

KeptCopyPrune EndPairSave(FileLock& note, FileLock& companion, const PairPlan& plan) {
  KeptCopyPrune prune;
  if (plan.number != 0) {
    prune = PrunePairs(note, companion, plan.number);
  }
  RemoveRecord(PairIntentPath(companion.Path()));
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
