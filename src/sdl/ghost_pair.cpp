#include "sdl/ghost_pair.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "sdl/controller_pak.h"
#include "sdl/sha1.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

using CopyList = std::vector<std::pair<uint64_t, fs::path>>;

bool Exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The companion's files hold at most this many bytes.
constexpr uint64_t kCompanionFileLimit = kCompanionPayloadLimit + SaveContainer::kHeaderSize;
constexpr uint64_t kNoteFileLimit = kNoteSizeLimit + SaveContainer::kHeaderSize;

// Whether two files hold the same bytes; false when either cannot be read.
bool SameBytes(const fs::path& a, const fs::path& b, uint64_t limit) {
  const auto first = ReadWholeFile(a, limit);
  const auto second = first ? ReadWholeFile(b, limit) : std::nullopt;
  return second && *first == *second;
}

}  // namespace

std::string PairStageTag(std::span<const uint8_t> notePayload, std::span<const uint8_t> companionPayload) {
  const std::string both = Sha1Hex(notePayload) + Sha1Hex(companionPayload);
  return Sha1Hex(std::span(reinterpret_cast<const uint8_t*>(both.data()), both.size())).substr(0, kStagedTagLength);
}

bool SettlePair(FileLock& note, FileLock& companion) {
  // The staged companion of the note under the name comes in first; it is
  // told by its tag and its bytes together, never by its name alone.
  const auto noteFile = ReadWholeFileLocked(note, kNoteFileLimit);
  const auto notePayload = noteFile ? CheckSaveContainer(*noteFile) : std::nullopt;
  std::string bound;
  for (const auto& [tag, path] : ListStagedReplacements(companion.Path())) {
    if (!notePayload) {
      break;
    }
    const auto staged = ReadWholeFile(path, kCompanionFileLimit);
    const auto payload = staged ? CheckSaveContainer(*staged) : std::nullopt;
    if (payload && PairStageTag(*notePayload, *payload) == tag) {
      bound = tag;
      break;
    }
  }
  if (!bound.empty() && !CommitStagedReplacement(companion, bound)) {
    const int cause = errno;
    DropStagedReplacements(companion, bound);
    errno = cause;
    return false;
  }
  DropStagedReplacements(companion);

  const std::optional<CopyList> notes = ListReplacedCopies(note.Path());
  const std::optional<CopyList> companions = ListReplacedCopies(companion.Path());
  if (!notes || notes->empty() || !companions) {
    return true;
  }
  // A copy of the pair in place, newer than every other kept file, is what
  // a save killed before it wrote its note left: the pair is there twice.
  const auto& [top, topNote] = notes->back();
  const bool newest = companions->empty() || companions->back().first <= top;
  const fs::path topCompanion = ReplacedCopyPath(companion.Path(), top);
  if (newest && SameBytes(topNote, note.Path(), kNoteFileLimit) &&
      (!Exists(topCompanion) || SameBytes(topCompanion, companion.Path(), kCompanionFileLimit))) {
    if (RemoveSaveFile(topCompanion)) {
      (void)RemoveSaveFile(topNote);
    }
  }
  PrunePairs(note, companion, NextReplacedCopyNumber(*notes) - 1);
  return true;
}

std::expected<KeptPair, PairKeepFault> KeepPair(FileLock& note, FileLock& companion) {
  const std::optional<CopyList> notes = ListReplacedCopies(note.Path());
  if (!notes) {
    return std::unexpected(PairKeepFault{false, errno});
  }
  const std::optional<CopyList> companions = ListReplacedCopies(companion.Path());
  if (!companions) {
    return std::unexpected(PairKeepFault{true, errno});
  }
  // One number for both: the next after every copy of either file.
  CopyList all = *notes;
  all.insert(all.end(), companions->begin(), companions->end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            all.end());
  uint64_t number = NextReplacedCopyNumber(all);
  const bool withCompanion = Exists(companion.Path());
  // A name taken by something that is not a copy (a folder, say) is passed
  // over; a few such names are all a folder can plausibly hold.
  for (int attempt = 0; attempt < 16; ++attempt, ++number) {
    KeptPair kept{number, ReplacedCopyPath(note.Path(), number), std::nullopt};
    const fs::path companionCopy = ReplacedCopyPath(companion.Path(), number);
    if (Exists(kept.note) || Exists(companionCopy)) {
      continue;
    }
    // The note first: a kill before the companion's copy leaves a copy of
    // the note in place, which the next save knows for one.
    if (!CopyFileToNewName(note.Path(), kept.note)) {
      if (errno == EEXIST) {
        continue;
      }
      return std::unexpected(PairKeepFault{false, errno});
    }
    if (withCompanion) {
      if (!CopyFileToNewName(companion.Path(), companionCopy)) {
        const int cause = errno;
        (void)RemoveSaveFile(kept.note);
        return std::unexpected(PairKeepFault{true, cause});
      }
      kept.companion = companionCopy;
      SyncFolder(companionCopy.parent_path());
    }
    SyncFolder(kept.note.parent_path());
    return kept;
  }
  return std::unexpected(PairKeepFault{false, EEXIST});
}

void UndoKeptPair(const KeptPair& kept) {
  if (kept.companion && !RemoveSaveFile(*kept.companion)) {
    return;
  }
  (void)RemoveSaveFile(kept.note);
}

void PrunePairs(FileLock& note, FileLock& companion, uint64_t upTo) {
  std::optional<CopyList> notes = ListReplacedCopies(note.Path());
  const std::optional<CopyList> companions = ListReplacedCopies(companion.Path());
  if (!notes || !companions) {
    return;
  }
  std::erase_if(*notes, [&](const auto& copy) { return copy.first > upTo; });
  if (notes->size() < kReplacedCopiesKept) {
    return;
  }
  // Every number below the oldest of the newest few goes, the note's copy
  // first: a kill between leaves only a companion's copy below them, which
  // the next prune takes, and never a kept note without its companion.
  const uint64_t oldestKept = (*notes)[notes->size() - kReplacedCopiesKept].first;
  for (const auto& [number, path] : *notes) {
    if (number < oldestKept && RemoveSaveFile(path)) {
      (void)RemoveSaveFile(ReplacedCopyPath(companion.Path(), number));
    }
  }
  for (const auto& [number, path] : *companions) {
    if (number < oldestKept) {
      (void)RemoveSaveFile(path);
    }
  }
  SyncFolder(note.Path().parent_path());
  SyncFolder(companion.Path().parent_path());
}

}  // namespace brackwind
