#include "sdl/controller_pak.h"

#include <SDL3/SDL_log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sdl/ghost_pair.h"
#include "sdl/text.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryPrefix = ".brackwind-save-";
constexpr std::string_view kLockSuffix = ".lock";

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && StartsWithIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

std::string SystemCauseText(int error) {
  return error != 0 ? std::error_code(error, std::generic_category()).message() : "the system gave no reason";
}

bool IsValidNoteFileName(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') {
    return false;
  }
  for (char c : name) {
    if (c < 0x20 || c > 0x7E || c == '/' || c == ':' || c == '\\') {
      return false;
    }
  }
  return !EndsWithIgnoringCase(name, kLockSuffix) && !StartsWithIgnoringCase(name, kTemporaryPrefix) &&
         !IsKeptAsideName(name);
}

ControllerPak::ControllerPak(fs::path notesDirectory, fs::path optionsDirectory, fs::path ghostFrames)
    : notesDirectory_(std::move(notesDirectory)),
      optionsDirectory_(std::move(optionsDirectory)),
      ghostFrames_(std::move(ghostFrames)) {
  if (optionsDirectory_.empty()) {
    optionsDirectory_ = notesDirectory_;
  }
}

const fs::path& ControllerPak::DirectoryFor(std::string_view name) const {
  return name == kOptionsNoteName ? optionsDirectory_ : notesDirectory_;
}

fs::path ControllerPak::CompanionFor(std::string_view name) const {
  return name == kGhostNoteName ? ghostFrames_ : fs::path();
}

bool SaveLeavesNote(const SaveReadError& read) {
  return read.fault == SaveReadFault::kUnreadable || (read.fault == SaveReadFault::kDamaged && !read.keptAs);
}

std::expected<std::vector<uint8_t>, SaveReadError> HeldNote::Read() {
  // No writer makes an empty note, so one is damage, not another pack's.
  const SaveValidator notEmpty = [](std::span<const uint8_t> payload) { return !payload.empty(); };
  auto payload = ReadSaveContainerLocked(lock_, kNoteSizeLimit, true, check_, notEmpty);
  lastRead_ = payload ? std::expected<void, SaveReadError>() : std::unexpected(payload.error());
  return payload;
}

NoteWriteResult HeldNote::Write(std::span<const uint8_t> bytes) { return Save(bytes, false); }

NoteWriteResult HeldNote::Replace(std::span<const uint8_t> bytes) { return Save(bytes, true); }

namespace {



}  // namespace

std::expected<bool, NoteWriteFault> HeldNote::Plan() {
  if (!lastRead_) {
    (void)Read();
  }
  const std::expected<void, SaveReadError>& stored = *lastRead_;
  struct stat info {};
  const bool readOnly = ::stat(lock_.Path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                        (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (!stored && stored.error().fault == SaveReadFault::kDamaged && stored.error().readOnly) {
    errno = EACCES;
    return std::unexpected(NoteWriteFault::kReadOnly);
  }
  if (!stored && SaveLeavesNote(stored.error())) {
    errno = EACCES;
    return std::unexpected(NoteWriteFault::kUnreadable);
  }
  const bool there = stored || stored.error().fault == SaveReadFault::kRefused;
  if (there && readOnly) {
    errno = EACCES;
    return std::unexpected(NoteWriteFault::kReadOnly);
  }
  return there;
}

std::string NoteLeftCause(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return SystemCauseText(errno);
  }
  if (::stat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? std::string("it is a link that leads nowhere") : SystemCauseText(errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return "it is not a regular file";
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return SystemCauseText(errno);
  }
  ::close(fd);
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return "it is read-only";
  }
  return "it is damaged and cannot be kept aside";
}

std::string UnreadableCause(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      if (!FileLock::Acquire(path)) {
        return "it cannot be locked (" + SystemCauseText(errno) + ")";
      }
    }
  }
  return NoteLeftCause(path);
}

void HeldNote::LogFault(NoteWriteFault fault, int cause) const {
  const std::string name = PrintableText(name_);
  const std::string folder = PrintableText(lock_.Path().parent_path().string());
  switch (fault) {
    case NoteWriteFault::kUnreadable:
    case NoteWriteFault::kReadOnly:
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The note %s in %s is left as it is: %s.", name.c_str(),
                  folder.c_str(), NoteLeftCause(lock_.Path()).c_str());
      break;
    case NoteWriteFault::kNotKept:
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                  "No copy of the note %s can be kept in %s (%s); it is left as it is.", name.c_str(),
                  folder.c_str(), SystemCauseText(cause).c_str());
      break;
    case NoteWriteFault::kNotWritten:
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The note %s cannot be written in %s: %s.", name.c_str(),
                  folder.c_str(), SystemCauseText(cause).c_str());
      break;
  }
}

std::unexpected<NoteWriteFault> HeldNote::CompanionFault(NoteWriteFault fault, const char* what) {
  const int cause = errno;
  companionLeft_ = true;
  lastRead_.reset();
  const std::string companion = PrintableText(companion_.string());
  // What the save leaves under the companion's name is said as it is (a
  // FIFO, a link that leads nowhere, read-only); a step that failed gives
  // the system's cause.
  const std::string why = fault == NoteWriteFault::kUnreadable || fault == NoteWriteFault::kReadOnly
                              ? NoteLeftCause(companion_)
                              : SystemCauseText(cause);
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s",
              fmt::format(fmt::runtime(what), fmt::arg("companion", companion), fmt::arg("cause", why),
                          fmt::arg("note", PrintableText(name_)))
                  .c_str());
  errno = cause;
  return std::unexpected(fault);
}

std::expected<FileLock, NoteWriteFault> HeldNote::HoldCompanion() {
  // The note is held first, then its companion; a reader takes them one
  // at a time, so no two holders wait on each other.
  std::optional<FileLock> other = FileLock::Acquire(companion_);
  if (!other) {
    // A lock file there that cannot be opened (another user's, say) is
    // named as a note's is.
    const int cause = errno;
    fs::path lockFile = companion_;
    lockFile += std::string(kLockSuffix);
    struct stat info {};
    if (::lstat(lockFile.c_str(), &info) == 0) {
      companionLockFile_ = lockFile;
    }
    errno = cause;
    return CompanionFault(NoteWriteFault::kNotWritten,
                          "{companion} cannot be locked ({cause}); the note {note} is not saved.");
  }
  // What is under the companion's name is checked before anything beside
  // it moves: a pair the save leaves keeps what waits for it too.
  if (const std::optional<SaveTargetFault> fault = CheckSaveTarget(*other)) {
    return CompanionFault(
        *fault == SaveTargetFault::kReadOnly ? NoteWriteFault::kReadOnly : NoteWriteFault::kUnreadable,
        "{companion} is left as it is: {cause}; the note {note} is not saved.");
  }
  // What a killed save left comes first: the companion of the note under
  // the name that waits staged takes its name, and a pair kept twice or a
  // prune left half-way is settled.
  bool leftover = false;
  if (!SettlePair(lock_, *other, &leftover)) {
    if (leftover) {
      return CompanionFault(NoteWriteFault::kNotWritten,
                            "What a save of the note {note} left beside it and {companion} cannot be removed "
                            "({cause}); the note is not saved.");
    }
    return CompanionFault(NoteWriteFault::kNotWritten,
                          "The new {companion} that waits beside it cannot take its name ({cause}); the note "
                          "{note} is not saved.");
  }
  return std::move(*other);
}

bool HeldNote::Settle() {
  if (companion_.empty()) {
    return true;
  }
  companionLeft_ = false;
  companionLockFile_.reset();
  return HoldCompanion().has_value();
}

NoteWriteResult HeldNote::Save(std::span<const uint8_t> bytes, bool keepGoodNote,
                               const std::vector<uint8_t>* companionFile) {
  const std::optional<std::vector<uint8_t>> file =
      bytes.empty() || bytes.size() > kNoteSizeLimit ? std::nullopt : BuildSaveContainer(bytes);
  companionLeft_ = false;
  companionLockFile_.reset();
  if (!file || (companionFile != nullptr && companion_.empty())) {
    errno = EINVAL;
    return std::unexpected(NoteWriteFault::kNotWritten);
  }
  const std::expected<bool, NoteWriteFault> there = Plan();
  // Whatever the write does, the note under the name is another one after
  // it: a later write under this hold reads it again.
  const bool good = lastRead_ && lastRead_->has_value();
  lastRead_.reset();
  if (!there) {
    return Failed(there.error());
  }
  // A note this pack cannot use, or one an import replaces, is still the
  // player's: a copy of it stays beside the new one.
  bool keepsCopy = *there && (!good || keepGoodNote);
  if (keepsCopy && good && companionFile != nullptr) {
    // The same note saved again replaces nothing worth a copy.
    const auto stored = ReadWholeFileLocked(lock_, kNoteSizeLimit + SaveContainer::kHeaderSize);
    keepsCopy = !stored || *stored != *file;
  }
  if (companion_.empty() || (companionFile == nullptr && !keepsCopy)) {
    const NoteWriteResult written = WriteNoteFile(*file, keepsCopy);
    return written ? written : Failed(written.error());
  }
  return SavePair(*file, bytes, keepsCopy, companionFile);
}

std::unexpected<NoteWriteFault> HeldNote::Failed(NoteWriteFault fault) {
  const int cause = errno;
  LogFault(fault, cause);
  errno = cause;
  return std::unexpected(fault);
}

std::unexpected<NoteWriteFault> HeldNote::NotKept(bool companion) {
  if (companion) {
    return CompanionFault(NoteWriteFault::kNotKept,
                          "No copy of {companion} can be kept ({cause}); the note {note} is not saved.");
  }
  return Failed(NoteWriteFault::kNotKept);
}

NoteWriteResult HeldNote::SavePair(std::span<const uint8_t> file, std::span<const uint8_t> bytes, bool keepsCopy,
                                   const std::vector<uint8_t>* companionFile) {
  std::expected<FileLock, NoteWriteFault> other = HoldCompanion();
  if (!other) {
    return std::unexpected(other.error());
  }
  // What the save will make is named in its intent record first, so that
  // a kill at any point leaves nothing the next save cannot tell for its.
  const std::expected<PairPlan, PairKeepFault> plan = PlanPairSave(lock_, *other, bytes, companionFile, keepsCopy);
  if (!plan) {
    errno = plan.error().cause;
    if (!keepsCopy) {
      return CompanionFault(NoteWriteFault::kNotWritten,
                            "The new {companion} cannot be written ({cause}); the note {note} is not saved.");
    }
    return NotKept(plan.error().companion);
  }
  std::optional<KeptPair> kept;
  // A failure from here on undoes only what this save made.
  const auto undo = [&] {
    const int cause = errno;
    UndoPairSave(*other, *plan, kept);
    errno = cause;
  };
  // The new companion is staged under a tag of the note and its own bytes,
  // so that only it is brought in with this note.
  if (!plan->stageTag.empty() && !StageReplacement(*other, plan->stageTag, *companionFile)) {
    undo();
    return CompanionFault(NoteWriteFault::kNotWritten,
                          "The new {companion} cannot be written ({cause}); the note {note} is not saved.");
  }
  if (plan->number != 0 || plan->alone != 0) {
    std::expected<KeptPair, PairKeepFault> pair = KeepPair(lock_, *other, *plan);
    if (!pair) {
      errno = pair.error().cause;
      // What KeepPair could not take back stays named by the record.
      kept = KeptPair{plan->number, ReplacedCopyPath(lock_.Path(), plan->number),
                      plan->number != 0 && plan->companionSource
                          ? std::optional(ReplacedCopyPath(other->Path(), plan->number))
                          : std::nullopt,
                      plan->alone != 0 ? std::optional(ReplacedCopyPath(other->Path(), plan->alone)) : std::nullopt};
      undo();
      return NotKept(pair.error().companion);
    }
    kept = std::move(*pair);
  }
  if (!ReplaceFileDurably(lock_, file)) {
    undo();  // errno stays the write's
    return Failed(errno == EACCES || errno == EINVAL ? NoteWriteFault::kReadOnly : NoteWriteFault::kNotWritten);
  }
  return BringInCompanion(*other, *plan, kept);
}

NoteWriteResult HeldNote::BringInCompanion(FileLock& other, const PairPlan& plan, const std::optional<KeptPair>& kept) {
  if (kept) {
    LogKeptPair(*kept, plan);
  }
  if (!plan.stageTag.empty() && !CommitStagedReplacement(other, plan.stageTag)) {
    // The new note is saved, and its companion waits staged where a read
    // finds it; the intent record stays, and the next save of the note
    // brings it in. The save is not whole until then, and says so.
    return CompanionFault(NoteWriteFault::kNotWritten,
                          "The note {note} is saved, but the new {companion} cannot take its name ({cause}); it waits "
                          "beside it, where a load finds it, and the next save of the note brings it in.");
  }
  LogPrune(EndPairSave(lock_, other, plan));
  if (!kept || kept->number == 0) {
    return std::nullopt;
  }
  return std::optional<fs::path>(kept->note);
}

void HeldNote::LogPrune(const KeptCopyPrune& prune) {
  for (const fs::path& copy : prune.readOnly) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                "The kept copy %s is read-only, so it is yours: it stays, and is not counted among the newest %zu "
                "kept.",
                PrintableText(copy.string()).c_str(), kReplacedCopiesKept);
  }
}

void HeldNote::LogKeptPair(const KeptPair& kept, const PairPlan& plan) const {
  const std::string name = PrintableText(name_);
  const std::string companion = PrintableText(companion_.string());
  // With no note replaced, only the companion in place was kept, on its own.
  if (kept.number != 0) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The note %s is replaced; the old one was kept as %s.", name.c_str(),
                PrintableText(kept.note.string()).c_str());
    if (kept.companion && plan.companionSource && *plan.companionSource == companion_) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s, saved with it, was kept as %s with it.", companion.c_str(),
                  PrintableText(kept.companion->string()).c_str());
    } else if (kept.companion && plan.companionSource) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Its own frames, %s, were kept with it as %s.",
                  PrintableText(plan.companionSource->string()).c_str(),
                  PrintableText(kept.companion->string()).c_str());
    } else {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "No file saved with the note %s was found; %s was kept without one.",
                  name.c_str(), PrintableText(kept.note.string()).c_str());
    }
  }
  if (kept.alone) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s was not saved with the note %s; it was kept on its own as %s.",
                companion.c_str(), name.c_str(), PrintableText(kept.alone->string()).c_str());
  } else if (plan.keptAlreadyAs) {
    // The new companion takes its name: the copy kept before holds it.
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s was not saved with the note %s; a copy of it is already kept as %s.",
                companion.c_str(), name.c_str(), PrintableText(plan.keptAlreadyAs->string()).c_str());
  } else if (plan.foreignInPlace && plan.stageTag.empty()) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s was not saved with the note %s; it stays under its own name.",
                companion.c_str(), name.c_str());
  }
}

NoteWriteResult HeldNote::WriteNoteFile(std::span<const uint8_t> file, bool keepCopy) {
  if (!keepCopy) {
    if (!ReplaceFileDurably(lock_, file)) {
      return std::unexpected(NoteWriteFault::kNotWritten);
    }
    return std::nullopt;
  }
  KeptCopyPrune prune;
  const auto kept = ReplaceFileKeepingCopy(lock_, file, &prune);
  if (!kept) {
    return std::unexpected(kept.error() == KeptReplaceFault::kRefused   ? NoteWriteFault::kReadOnly
                           : kept.error() == KeptReplaceFault::kNotKept ? NoteWriteFault::kNotKept
                                                                        : NoteWriteFault::kNotWritten);
  }
  if (*kept) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The note %s is replaced; the old one was kept as %s.",
                PrintableText(name_).c_str(), PrintableText((*kept)->string()).c_str());
  }
  LogPrune(prune);
  return *kept;
}

NoteWriteResult HeldNote::WriteWith(std::span<const uint8_t> bytes, std::span<const uint8_t> companionPayload) {
  const std::optional<std::vector<uint8_t>> companionFile = BuildSaveContainer(companionPayload);
  if (!companionFile) {
    errno = EINVAL;
    return std::unexpected(NoteWriteFault::kNotWritten);
  }
  // A ghost is saved over one the game may not have loaded (another pak's,
  // a faster one from an earlier start): the ghost it replaces is kept as
  // a pair, as an import keeps it.
  return Save(bytes, true, &*companionFile);
}

std::optional<HeldNote> ControllerPak::HoldNote(std::string_view name, SaveValidator check) const {
  if (!IsValidNoteFileName(name)) {
    errno = EINVAL;
    return std::nullopt;
  }
  std::optional<FileLock> lock = FileLock::Acquire(DirectoryFor(name) / name);
  if (!lock) {
    const int cause = errno;
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The note %s in %s cannot be locked: %s.",
                PrintableText(std::string(name)).c_str(), PrintableText(DirectoryFor(name).string()).c_str(),
                SystemCauseText(cause).c_str());
    errno = cause;
    return std::nullopt;
  }
  return HeldNote(std::string(name), std::move(*lock), std::move(check), CompanionFor(name));
}

std::expected<std::vector<uint8_t>, SaveReadError> ControllerPak::ReadNoteChecked(std::string_view name,
                                                                                  const SaveValidator& validator) const {
  std::optional<HeldNote> note = HoldNote(name, validator);
  if (!note) {
    // A hold that fails on a note that is there (a lock file another user
    // left, say), or in a folder that cannot be looked in, is no missing
    // note: it cannot be read.
    const int cause = errno;
    struct stat info {};
    const bool missing = !IsValidNoteFileName(name) ||
                         (::lstat((DirectoryFor(name) / name).c_str(), &info) != 0 && errno == ENOENT);
    errno = cause;
    return std::unexpected(SaveReadError{missing ? SaveReadFault::kMissing : SaveReadFault::kUnreadable, {}});
  }
  return note->Read();
}

std::optional<std::vector<uint8_t>> ControllerPak::ReadNote(std::string_view name, const SaveValidator& validator) const {
  auto payload = ReadNoteChecked(name, validator);
  if (!payload) {
    return std::nullopt;
  }
  return std::move(*payload);
}

bool ControllerPak::WriteNote(std::string_view name, std::span<const uint8_t> bytes,
                              const SaveValidator& check) const {
  if (bytes.empty() || bytes.size() > kNoteSizeLimit) {
    errno = EINVAL;
    return false;
  }
  std::optional<HeldNote> note = HoldNote(name, check);
  return note && note->Write(bytes).has_value();
}

bool ControllerPak::DeleteNote(std::string_view name) const {
  if (!IsValidNoteFileName(name)) {
    return false;
  }
  std::optional<FileLock> lock = FileLock::Acquire(DirectoryFor(name) / name);
  return lock && lock->Remove();
}

std::vector<NoteEntry> ControllerPak::ListNotes(NoteListFaults* faults) const {
  std::vector<NoteEntry> notes;
  NoteListFaults found;
  const auto take = [&](const fs::path& path, const std::string& name) {
    // What is under a note's name is a note, one that cannot be read, or a
    // folder (the decal notes of extra cars live in one), which is no note.
    std::error_code typeError;
    if (fs::is_directory(path, typeError)) {
      return;
    }
    if (!EncodeNoteName(name)) {
      // A name no pak gives a note (a stray "notes.txt", say) is a note only
      // when it holds a good one, which the export then names for its name;
      // anything else is no note of the store's: not named, and no lock
      // file is made beside it.
      const auto file = ReadWholeFile(path, kNoteSizeLimit + SaveContainer::kHeaderSize);
      const auto payload = file ? CheckSaveContainer(*file) : std::nullopt;
      if (payload && !payload->empty()) {
        notes.push_back({name, payload->size()});
      }
      return;
    }
    std::optional<FileLock> lock = FileLock::Acquire(path);
    if (!lock) {
      const int cause = errno;
      if (fs::symlink_status(path, typeError).type() == fs::file_type::not_found) {
        return;  // gone meanwhile
      }
      fs::path lockFile = path;
      lockFile += std::string(kLockSuffix);
      if (fs::symlink_status(lockFile, typeError).type() != fs::file_type::not_found) {
        found.lockFiles.push_back({lockFile, cause});
        return;
      }
      const fs::path folder = path.parent_path();
      auto at = std::find_if(found.unlockable.begin(), found.unlockable.end(),
                             [&](const NoteListFaults::Unlockable& entry) { return entry.folder == folder; });
      if (at == found.unlockable.end()) {
        at = found.unlockable.insert(at, {folder, cause, {}});
      }
      at->notes.push_back(name);
      return;
    }
    const auto payload = ReadSaveContainerLocked(*lock, kNoteSizeLimit, false);
    if (payload && !payload->empty()) {
      notes.push_back({name, payload->size()});
    } else if (payload || payload.error().fault != SaveReadFault::kMissing) {
      found.unreadable.push_back(name);
    }
  };
  // Only a folder that is not there lists as empty: one that is there but
  // cannot be listed may hold every save of the player's.
  std::error_code error;
  fs::directory_iterator it(notesDirectory_, error);
  if (error && error.value() != ENOENT) {
    throw fs::filesystem_error("Cannot list the notes", notesDirectory_, error);
  }
  if (!error) {
    for (const fs::directory_iterator end; it != end;) {
      const std::string name = it->path().filename().string();
      if (DirectoryFor(name) == notesDirectory_ && IsValidNoteFileName(name)) {
        take(it->path(), name);
      }
      it.increment(error);
      if (error) {
        throw fs::filesystem_error("Cannot list the notes", notesDirectory_, error);
      }
    }
  }
  if (optionsDirectory_ != notesDirectory_) {
    const fs::path options = optionsDirectory_ / kOptionsNoteName;
    std::error_code typeError;
    const fs::file_status status = fs::symlink_status(options, typeError);
    if (typeError && typeError.value() != ENOENT) {
      throw fs::filesystem_error("Cannot look for the options note", optionsDirectory_, typeError);
    }
    if (status.type() == fs::file_type::directory) {
      // The options note's folder holds no other notes: a folder under its
      // name is no extra car's decals, but something in the note's place.
      found.unreadable.push_back(std::string(kOptionsNoteName));
    } else if (status.type() != fs::file_type::not_found) {
      take(options, std::string(kOptionsNoteName));
    }
  }
  std::sort(notes.begin(), notes.end(), [](const NoteEntry& a, const NoteEntry& b) { return a.name < b.name; });
  if (faults != nullptr) {
    std::sort(found.unreadable.begin(), found.unreadable.end());
    for (NoteListFaults::Unlockable& entry : found.unlockable) {
      std::sort(entry.notes.begin(), entry.notes.end());
    }
    *faults = std::move(found);
  }
  return notes;
}

std::optional<uint64_t> ControllerPak::FreeBytes(std::string_view replacing) const {
  std::vector<NoteEntry> notes;
  try {
    notes = ListNotes();
  } catch (const fs::filesystem_error& error) {
    errno = error.code().value();
    return std::nullopt;
  }
  uint64_t pages = 0;
  for (const NoteEntry& note : notes) {
    if (replacing.empty() || note.name != replacing) {
      pages += PakPagesFor(note.size);
    }
  }
  return pages > kPakNotePages - 1 ? 0 : (kPakNotePages - pages) * kPakPageSize;
}

ControllerPak MakeControllerPak(const fs::path& base, std::string_view name) {
  const fs::path directory = base / name;
  return ControllerPak(directory, directory);
}

ControllerPak MakeGameNoteStore(const fs::path& dataDirectory, const fs::path& optionsDirectory) {
  return ControllerPak(dataDirectory / "controller-pak", optionsDirectory, dataDirectory / kGhostFramesFileName);
}

}  // namespace brackwind
