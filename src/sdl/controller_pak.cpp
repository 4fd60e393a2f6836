#include "sdl/controller_pak.h"

#include <SDL3/SDL_log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sdl/byte_order.h"
#include "sdl/sha1.h"
#include "sdl/text.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

// The pak's 51 name characters, in code order from 0x0F.
constexpr std::string_view kNameCharacters = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"#'*+,-./:=?@";
constexpr uint8_t kFirstNameCode = 0x0F;

constexpr std::string_view kTemporaryPrefix = ".brackwind-save-";
constexpr std::string_view kLockSuffix = ".lock";

// Image layout: page 0 holds the ID blocks, pages 1 and 2 the index table
// and its copy, pages 3 and 4 the note table; notes live on pages 5 to 127.
constexpr size_t kIdBlockOffsets[] = {0x20, 0x60, 0x80, 0xC0};
constexpr size_t kIndexTableOffset = 0x100;
constexpr size_t kIndexCopyOffset = 0x200;
constexpr size_t kNoteTableOffset = 0x300;
constexpr size_t kNoteEntrySize = 32;
constexpr uint32_t kNoteEntries = 16;
constexpr uint32_t kFirstDataPage = 5;
constexpr uint32_t kPageCount = 128;
constexpr uint16_t kLastPageMark = 1;
constexpr uint16_t kFreePageMark = 3;
constexpr uint8_t kNoteInUse = 2;

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && StartsWithIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

uint64_t PagesFor(uint64_t size) { return (size + kPakPageSize - 1) / kPakPageSize; }

// The 8-bit sum that guards an index table: its bytes 10 to 255.
uint8_t PageTableSum(std::span<const uint8_t> table) {
  unsigned sum = 0;
  for (size_t i = 10; i < kPakPageSize; ++i) {
    sum += table[i];
  }
  return static_cast<uint8_t>(sum);
}

bool IndexTableIsGood(std::span<const uint8_t> table) { return table[0] == 0 && table[1] == PageTableSum(table); }

std::array<uint8_t, 32> MakeIdBlock() {
  std::array<uint8_t, 32> block{};
  std::fill_n(block.begin(), 4, uint8_t{0xFF});
  block[4] = 0x05;
  block[5] = 0x1A;
  block[6] = 0x5F;
  block[7] = 0x13;
  std::fill_n(block.begin() + 16, 8, uint8_t{0xFF});
  block[25] = 0x01;  // device identifier 0x0001
  block[26] = 0x01;  // one bank
  uint32_t sum = 0;
  for (size_t i = 0; i < 28; i += 2) {
    sum += LoadBigEndian16(block, i);
  }
  StoreBigEndian16(block, 28, static_cast<uint16_t>(sum));
  StoreBigEndian16(block, 30, static_cast<uint16_t>(0xFFF2u - sum));
  return block;
}

// The release row whose codes an entry carries.
std::optional<size_t> MatchGameCode(std::span<const uint8_t> entry) {
  for (size_t row = 0; row < kPakGameCodes.size(); ++row) {
    const PakGameCode& code = kPakGameCodes[row];
    if (std::equal(code.game.begin(), code.game.end(), entry.begin()) &&
        std::equal(code.publisher.begin(), code.publisher.end(), entry.begin() + 4)) {
      return row;
    }
  }
  return std::nullopt;
}

// Lays notes out on a fresh image one at a time, each on the pages after
// the previous one.
class PakImageWriter {
 public:
  explicit PakImageWriter(size_t row) : row_(row), image_(kPakImageSize, 0) {
    const std::array<uint8_t, 32> id = MakeIdBlock();
    for (size_t offset : kIdBlockOffsets) {
      std::copy(id.begin(), id.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    for (uint32_t page = kFirstDataPage; page < kPageCount; ++page) {
      StoreBigEndian16(image_, kIndexTableOffset + 2 * page, kFreePageMark);
    }
  }

  size_t Count() const { return placed_; }

  // Nothing when the name cannot be encoded; the caller words the error.
  static std::optional<PakNoteName> Name(std::string_view name) { return EncodeNoteName(name); }

  bool Place(const PakNoteName& name, std::span<const uint8_t> data) {
    const uint64_t pages = PagesFor(data.size());
    if (data.empty() || placed_ >= kNoteEntries || pages > kPageCount - nextPage_) {
      return false;
    }
    const std::span<uint8_t> entry(image_.data() + kNoteTableOffset + placed_ * kNoteEntrySize, kNoteEntrySize);
    const PakGameCode& code = kPakGameCodes[row_];
    std::copy(code.game.begin(), code.game.end(), entry.begin());
    std::copy(code.publisher.begin(), code.publisher.end(), entry.begin() + 4);
    StoreBigEndian16(entry, 6, static_cast<uint16_t>(nextPage_));
    entry[8] = kNoteInUse;
    std::copy(name.begin(), name.end(), entry.begin() + 16);
    std::copy(data.begin(), data.end(), image_.begin() + static_cast<std::ptrdiff_t>(nextPage_ * kPakPageSize));
    for (uint64_t i = 0; i < pages; ++i) {
      const uint32_t page = nextPage_ + static_cast<uint32_t>(i);
      StoreBigEndian16(image_, kIndexTableOffset + 2 * page,
                       i + 1 == pages ? kLastPageMark : static_cast<uint16_t>(page + 1));
    }
    nextPage_ += static_cast<uint32_t>(pages);
    ++placed_;
    return true;
  }

  std::vector<uint8_t> Finish() {
    const std::span<uint8_t> table(image_.data() + kIndexTableOffset, kPakPageSize);
    table[0] = 0;
    table[1] = PageTableSum(table);
    std::copy(table.begin(), table.end(), image_.begin() + kIndexCopyOffset);
    return std::move(image_);
  }

 private:
  size_t row_;
  std::vector<uint8_t> image_;
  uint32_t nextPage_ = kFirstDataPage;
  size_t placed_ = 0;
};

std::string NameError(std::string_view name) {
  return fmt::format("The note {} has a name a Controller Pak cannot write.", name);
}

std::string FitError(std::string_view name) { return fmt::format("The note {} does not fit on a Controller Pak.", name); }

}  // namespace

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

// The system's words for an errno value, for a sentence the player reads.
std::string CauseText(int error) {
  return error != 0 ? std::error_code(error, std::generic_category()).message() : "the system gave no reason";
}

// The first 16 hex digits of a payload's digest: the tag under which the
// files saved with a note are staged, so that the staged file of the note
// that is under the name can be told from others.
std::string StageTag(std::span<const uint8_t> payload) { return Sha1Hex(payload).substr(0, 16); }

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
    return CauseText(errno);
  }
  if (::stat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? std::string("it is a link that leads nowhere") : CauseText(errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return "it is not a regular file";
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return CauseText(errno);
  }
  ::close(fd);
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return "it is read-only";
  }
  return "it is damaged and cannot be kept aside";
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
                  folder.c_str(), CauseText(cause).c_str());
      break;
    case NoteWriteFault::kNotWritten:
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The note %s cannot be written in %s: %s.", name.c_str(),
                  folder.c_str(), CauseText(cause).c_str());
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
                              : CauseText(cause);
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s",
              fmt::format(fmt::runtime(what), fmt::arg("companion", companion), fmt::arg("cause", why),
                          fmt::arg("note", PrintableText(name_)))
                  .c_str());
  errno = cause;
  return std::unexpected(fault);
}

std::expected<FileLock, NoteWriteFault> HeldNote::HoldCompanion(bool noteThere) {
  // The note is held first, then its companion; a reader takes them one
  // at a time, so no two holders wait on each other.
  std::optional<FileLock> other = FileLock::Acquire(companion_);
  if (!other) {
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
  // A save killed after its note was written left the companion staged:
  // it is the companion of the note under the name, and comes in first.
  if (noteThere) {
    if (const auto stored = ReadWholeFileLocked(lock_, kNoteSizeLimit + SaveContainer::kHeaderSize)) {
      if (const auto payload = CheckSaveContainer(*stored)) {
        const std::string tag = StageTag(*payload);
        if (HasStagedReplacement(*other, tag) && !CommitStagedReplacement(*other, tag)) {
          return CompanionFault(NoteWriteFault::kNotWritten,
                                "The new {companion} that waits beside it cannot take its name ({cause}); the note "
                                "{note} is not saved.");
        }
      }
    }
  }
  DropStagedReplacements(*other);
  return std::move(*other);
}

NoteWriteResult HeldNote::Save(std::span<const uint8_t> bytes, bool keepGoodNote,
                               const std::vector<uint8_t>* companionFile) {
  const std::optional<std::vector<uint8_t>> file =
      bytes.empty() || bytes.size() > kNoteSizeLimit ? std::nullopt : BuildSaveContainer(bytes);
  companionLeft_ = false;
  if (!file || (companionFile != nullptr && companion_.empty())) {
    errno = EINVAL;
    return std::unexpected(NoteWriteFault::kNotWritten);
  }
  const auto fail = [this](NoteWriteFault fault) -> NoteWriteResult {
    const int cause = errno;
    LogFault(fault, cause);
    errno = cause;
    return std::unexpected(fault);
  };
  const std::expected<bool, NoteWriteFault> there = Plan();
  // Whatever the write does, the note under the name is another one after
  // it: a later write under this hold reads it again.
  const bool good = lastRead_ && lastRead_->has_value();
  lastRead_.reset();
  if (!there) {
    return fail(there.error());
  }
  // A note this pack cannot use, or one an import replaces, is still the
  // player's: a copy of it stays beside the new one, with its companion.
  const bool keepsCopy = *there && (!good || keepGoodNote);
  std::optional<FileLock> other;
  std::optional<fs::path> companionCopy;
  const std::string tag = StageTag(bytes);
  if (!companion_.empty() && (companionFile != nullptr || keepsCopy)) {
    std::expected<FileLock, NoteWriteFault> held = HoldCompanion(*there);
    if (!held) {
      return std::unexpected(held.error());
    }
    other.emplace(std::move(*held));
    if (companionFile != nullptr && !StageReplacement(*other, tag, *companionFile)) {
      return CompanionFault(NoteWriteFault::kNotWritten,
                            "The new {companion} cannot be written ({cause}); the note {note} is not saved.");
    }
    if (keepsCopy) {
      const auto kept = KeepCopyOf(*other);
      if (!kept) {
        const int cause = errno;
        DropStagedReplacements(*other);
        errno = cause;
        return CompanionFault(NoteWriteFault::kNotKept,
                              "No copy of {companion} can be kept ({cause}); the note {note} is not saved.");
      }
      companionCopy = *kept;
    }
  }
  const NoteWriteResult written = WriteNoteFile(*file, keepsCopy);
  if (!written) {
    const int cause = errno;
    if (other) {
      DropStagedReplacements(*other);
    }
    if (companionCopy) {
      ::unlink(companionCopy->c_str());
    }
    errno = cause;
    return fail(written.error());
  }
  if (companionCopy) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s was kept as %s with the note it goes with.",
                PrintableText(companion_.string()).c_str(), PrintableText(companionCopy->string()).c_str());
  }
  if (companionFile != nullptr && !CommitStagedReplacement(*other, tag)) {
    // The new note is saved, and its companion waits staged where a read
    // finds it and the next save of the note brings it in; the save is not
    // whole until then, and says so.
    return CompanionFault(NoteWriteFault::kNotWritten,
                          "The note {note} is saved, but the new {companion} cannot take its name ({cause}); it waits "
                          "beside it, where a load finds it, and the next save of the note brings it in.");
  }
  return written;
}

NoteWriteResult HeldNote::WriteNoteFile(std::span<const uint8_t> file, bool keepCopy) {
  if (!keepCopy) {
    if (!ReplaceFileDurably(lock_, file)) {
      return std::unexpected(NoteWriteFault::kNotWritten);
    }
    return std::nullopt;
  }
  const auto kept = ReplaceFileKeepingCopy(lock_, file);
  if (!kept) {
    return std::unexpected(kept.error() == KeptReplaceFault::kRefused   ? NoteWriteFault::kReadOnly
                           : kept.error() == KeptReplaceFault::kNotKept ? NoteWriteFault::kNotKept
                                                                        : NoteWriteFault::kNotWritten);
  }
  if (*kept) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The note %s is replaced; the old one was kept as %s.",
                PrintableText(name_).c_str(), PrintableText((*kept)->string()).c_str());
  }
  return *kept;
}

NoteWriteResult HeldNote::WriteWith(std::span<const uint8_t> bytes, std::span<const uint8_t> companionPayload) {
  const std::optional<std::vector<uint8_t>> companionFile = BuildSaveContainer(companionPayload);
  if (!companionFile) {
    errno = EINVAL;
    return std::unexpected(NoteWriteFault::kNotWritten);
  }
  return Save(bytes, false, &*companionFile);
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
                CauseText(cause).c_str());
    errno = cause;
    return std::nullopt;
  }
  return HeldNote(std::string(name), std::move(*lock), std::move(check), CompanionFor(name));
}

std::expected<std::vector<uint8_t>, SaveReadError> ControllerPak::ReadNoteChecked(std::string_view name,
                                                                                  const SaveValidator& validator) const {
  std::optional<HeldNote> note = HoldNote(name, validator);
  if (!note) {
    return std::unexpected(SaveReadError{});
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
      pages += PagesFor(note.size);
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

std::optional<std::string> DecodeNoteName(std::span<const uint8_t> field) {
  std::string name;
  for (size_t i = 0; i < std::min<size_t>(field.size(), 16); ++i) {
    const uint8_t code = field[i];
    if (code == 0) {
      break;
    }
    if (code < kFirstNameCode || code >= kFirstNameCode + kNameCharacters.size()) {
      return std::nullopt;
    }
    name.push_back(kNameCharacters[code - kFirstNameCode]);
  }
  return name;
}

std::optional<PakNoteName> EncodeNoteName(std::string_view text) {
  if (text.size() > 16) {
    return std::nullopt;
  }
  PakNoteName field{};
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t at = kNameCharacters.find(text[i]);
    if (at == std::string_view::npos) {
      return std::nullopt;
    }
    field[i] = static_cast<uint8_t>(kFirstNameCode + at);
  }
  return field;
}

std::expected<std::vector<PakImageEntry>, std::string> ReadPakImage(std::span<const uint8_t> image,
                                                                    std::string_view label) {
  if (image.size() != kPakImageSize && image.size() != kPakImageSizeFourBanks) {
    return std::unexpected(fmt::format("{} is not the image of a Controller Pak.", label));
  }
  const std::span<const uint8_t> pak = image.first(kPakImageSize);
  std::span<const uint8_t> table = pak.subspan(kIndexTableOffset, kPakPageSize);
  if (!IndexTableIsGood(table)) {
    table = pak.subspan(kIndexCopyOffset, kPakPageSize);
    if (!IndexTableIsGood(table)) {
      return std::unexpected(fmt::format("Invalid page table in {}.", label));
    }
  }

  std::vector<PakImageEntry> entries;
  for (uint32_t index = 0; index < kNoteEntries; ++index) {
    const std::span<const uint8_t> entry = pak.subspan(kNoteTableOffset + index * kNoteEntrySize, kNoteEntrySize);
    if (std::all_of(entry.begin(), entry.begin() + 6, [](uint8_t b) { return b == 0; })) {
      continue;
    }
    PakImageEntry result;
    result.index = index;
    std::optional<std::string> name = DecodeNoteName(entry.subspan(16, 16));
    if (!name || entry[12] != 0 || !MatchGameCode(entry)) {
      result.kind = PakImageEntry::Kind::kMismatch;
      entries.push_back(std::move(result));
      continue;
    }
    result.name = std::move(*name);

    // Every page number is checked before its page is read, and a page met
    // twice means a chain that would never end.
    std::bitset<kPageCount> visited;
    uint32_t page = LoadBigEndian16(entry, 6);
    bool valid = false;
    for (uint32_t followed = 0; followed < kPageCount; ++followed) {
      if (page < kFirstDataPage || page >= kPageCount || visited.test(page)) {
        break;
      }
      visited.set(page);
      const auto bytes = pak.subspan(page * kPakPageSize, kPakPageSize);
      result.data.insert(result.data.end(), bytes.begin(), bytes.end());
      const uint16_t next = LoadBigEndian16(table, 2 * page);
      if (next == kLastPageMark) {
        valid = true;
        break;
      }
      page = next;
    }
    if (!valid) {
      result.kind = PakImageEntry::Kind::kInvalidPages;
      result.data.clear();
    }
    entries.push_back(std::move(result));
  }
  return entries;
}

std::expected<std::vector<uint8_t>, std::string> BuildPakImage(std::span<const PakImageNote> notes, size_t row) {
  if (row >= kPakGameCodes.size()) {
    return std::unexpected(std::string("The release of the Controller Pak is not known."));
  }
  PakImageWriter writer(row);
  for (const PakImageNote& note : notes) {
    const std::optional<PakNoteName> name = PakImageWriter::Name(note.name);
    if (!name) {
      return std::unexpected(NameError(note.name));
    }
    if (!writer.Place(*name, note.data)) {
      return std::unexpected(FitError(note.name));
    }
  }
  return writer.Finish();
}

namespace {

// The image's bytes, or the sentence of an image that cannot be read.
std::expected<std::vector<uint8_t>, std::string> ReadImageFile(const fs::path& image, const std::string& label) {
  const std::optional<std::vector<uint8_t>> read = ReadWholeFile(image, kPakImageSizeFourBanks);
  if (read) {
    return *read;
  }
  // A file too large is no image; one that cannot be read is told why.
  struct stat info {};
  const bool tooLarge = ::stat(image.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                        static_cast<uint64_t>(info.st_size) > kPakImageSizeFourBanks;
  if (tooLarge) {
    return std::vector<uint8_t>{};
  }
  int cause = errno;
  if (::stat(image.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    cause = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  }
  return std::unexpected(fmt::format("{} cannot be read: {}.", label,
                                     cause == EINVAL ? std::string("it is no regular file") : CauseText(cause)));
}

// Whether a folder can be listed.
bool CanList(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  return !error;
}

// What an import met, note by note, and the sentence that closes it.
class ImportTally {
 public:
  ImportTally(const ControllerPak& store, std::string label) : store_(store), label_(std::move(label)) {}

  void Note(const PakImageEntry& entry);
  std::optional<std::string> Sentence() const;

 private:
  void Stop(const std::string& name, std::string sentence) {
    stop_ = std::move(sentence);
    notImported_.push_back(name);
  }
  void CannotWrite(const std::string& name, int cause) {
    Stop(name, fmt::format("The note {} cannot be written in {}: {}.", name,
                           PrintableText(store_.DirectoryFor(name).string()), CauseText(cause)));
  }
  void Left(HeldNote& note, const std::string& name, NoteWriteFault fault, int cause);

  const ControllerPak& store_;
  std::string label_;
  // A name that cannot be a file name (a "/", a ":", a trailing blank or
  // dot, ".LOCK", ...) is the image's, not the player's doing: such notes
  // are left out and named, and the others are imported all the same.
  std::vector<std::string> unnamed_;
  std::vector<std::string> readOnly_;
  std::vector<std::string> unreadable_;
  // Notes whose paired file (a ghost's frames) the save left: "name (file)".
  std::vector<std::string> pairLeft_;
  // Lock files there that cannot be opened (another user's, say).
  std::vector<std::string> lockFiles_;
  int lockCause_ = 0;
  // The sentence of the first note that could not be written, which stops
  // the import, and the notes left out from it on.
  std::optional<std::string> stop_;
  std::vector<std::string> notImported_;
  int imported_ = 0;
  int already_ = 0;
};

void ImportTally::Left(HeldNote& note, const std::string& name, NoteWriteFault fault, int cause) {
  const fs::path folder = store_.DirectoryFor(name);
  const fs::path companion = store_.CompanionFor(name);
  if (note.CompanionLeft() && (fault == NoteWriteFault::kReadOnly || fault == NoteWriteFault::kUnreadable)) {
    pairLeft_.push_back(fmt::format("{} ({}: {})", name, PrintableText(companion.string()), NoteLeftCause(companion)));
  } else if (note.CompanionLeft() && fault == NoteWriteFault::kNotKept) {
    Stop(name, fmt::format("The file saved with the note {}, {}, cannot be copied aside ({}), so the note was not "
                           "replaced; make room on that disk or make its folder writable, then import again.",
                           name, PrintableText(companion.string()), CauseText(cause)));
  } else if (fault == NoteWriteFault::kReadOnly) {
    // Made read-only by the player, on purpose: left as it is.
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Not replacing note %s; it is read-only.", name.c_str());
    readOnly_.push_back(name);
  } else if (fault == NoteWriteFault::kUnreadable) {
    unreadable_.push_back(name);
  } else if (fault == NoteWriteFault::kNotKept && !CanList(folder)) {
    // A copy is numbered after the copies there: without the list there is
    // no number that could not fall below older ones.
    Stop(name, fmt::format("The note {} cannot be copied aside, as the folder {} cannot be listed ({}), so it was not "
                           "replaced; make the folder readable, then import again.",
                           name, PrintableText(folder.string()), CauseText(cause)));
  } else if (fault == NoteWriteFault::kNotKept) {
    Stop(name, fmt::format("The note {} cannot be copied aside in {} ({}), so it was not replaced; make room on that "
                           "disk or make the folder writable, then import again.",
                           name, PrintableText(folder.string()), CauseText(cause)));
  } else {
    CannotWrite(name, cause);
  }
}

void ImportTally::Note(const PakImageEntry& entry) {
  switch (entry.kind) {
    case PakImageEntry::Kind::kMismatch:
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Skipping note %llu in %s; game or release mismatch.",
                  static_cast<unsigned long long>(entry.index), label_.c_str());
      return;
    case PakImageEntry::Kind::kInvalidPages:
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Skipping note %s in %s; invalid pages.", entry.name.c_str(),
                  label_.c_str());
      return;
    case PakImageEntry::Kind::kNote: break;
  }
  if (!IsValidNoteFileName(entry.name)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Skipping note \"%s\" in %s; its name cannot be a file name.",
                entry.name.c_str(), label_.c_str());
    unnamed_.push_back("\"" + entry.name + "\"");
    return;
  }
  if (stop_) {
    notImported_.push_back(entry.name);
    return;
  }
  // What is under the note's name decides how it is written (left, a copy
  // kept, or a plain write): the read and the write are taken under one
  // hold of the note's lock, so that no other writer comes between.
  std::optional<HeldNote> note = store_.HoldNote(entry.name);
  if (!note) {
    const int cause = errno;
    const fs::path lockFile = store_.DirectoryFor(entry.name) / (entry.name + ".lock");
    struct stat info {};
    if (::lstat(lockFile.c_str(), &info) == 0) {
      // The folder takes files, but this lock file cannot be opened: the
      // note is named at the end, and the others go in.
      lockFiles_.push_back(PrintableText(lockFile.string()));
      lockCause_ = cause;
    } else {
      CannotWrite(entry.name, cause);
    }
    return;
  }
  const auto stored = note->Read();
  if (stored && *stored == entry.data) {
    // The same bytes again: nothing to write, nothing to keep.
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Note %s is already there.", entry.name.c_str());
    ++already_;
    return;
  }
  // The note replaced is a save of the player's (a season, the options,
  // decals, a ghost with its frames): a copy of it is kept beside it, and
  // the log names where. One made read-only, or that is there but cannot be
  // read, is left.
  if (stored) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Replacing note %s.", entry.name.c_str());
  }
  const auto written = note->Replace(entry.data);
  if (!written) {
    Left(*note, entry.name, written.error(), errno);
    return;
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Imported note %s, %llu bytes.", entry.name.c_str(),
              static_cast<unsigned long long>(entry.data.size()));
  ++imported_;
}

std::optional<std::string> ImportTally::Sentence() const {
  // Notes already there with the same bytes are told apart from notes
  // written: an import of what is there writes nothing.
  if (already_ == 0) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Imported %d notes from %s.", imported_, label_.c_str());
  } else if (imported_ == 0) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "The %d notes of %s were already there; nothing was written.", already_,
                label_.c_str());
  } else {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Imported %d notes from %s; %d more were already there.", imported_,
                label_.c_str(), already_);
  }
  std::vector<std::string> sentences;
  if (stop_) {
    sentences.push_back(*stop_);
    sentences.push_back(fmt::format("Not imported from {}: {}.", label_, fmt::join(notImported_, ", ")));
  }
  if (!readOnly_.empty()) {
    sentences.push_back(fmt::format("Not imported from {}, as the notes they would replace are read-only: {}. Make "
                                    "those notes writable to import them.",
                                    label_, fmt::join(readOnly_, ", ")));
  }
  if (!unreadable_.empty()) {
    sentences.push_back(fmt::format("Not imported from {}, as the notes they would replace cannot be read: {}. Those "
                                    "notes are left as they are; make them readable, or move them away, to import "
                                    "these.",
                                    label_, fmt::join(unreadable_, ", ")));
  }
  if (!pairLeft_.empty()) {
    sentences.push_back(fmt::format("Not imported from {}, as the files saved with the notes they would replace are "
                                    "left as they are: {}. Make those files readable and writable, or move them "
                                    "away, to import these.",
                                    label_, fmt::join(pairLeft_, ", ")));
  }
  if (!lockFiles_.empty()) {
    sentences.push_back(fmt::format("Not imported from {}, as the lock files of the notes they would replace cannot "
                                    "be opened ({}): {}. A lock file that a run of the game as another user (root, "
                                    "say) left can be removed; remove them, then import again.",
                                    label_, CauseText(lockCause_), fmt::join(lockFiles_, ", ")));
  }
  if (!unnamed_.empty()) {
    sentences.push_back(fmt::format("Not imported from {}, as their names cannot be file names: {}.", label_,
                                    fmt::join(unnamed_, ", ")));
  }
  if (sentences.empty()) {
    return std::nullopt;
  }
  return fmt::format("{}", fmt::join(sentences, " "));
}

}  // namespace

std::optional<std::string> ImportPakImage(const ControllerPak& store, const fs::path& image) {
  const std::string label = PrintableText(image.string());  // the user's path, shown in messages
  const std::expected<std::vector<uint8_t>, std::string> bytes = ReadImageFile(image, label);
  if (!bytes) {
    return bytes.error();
  }
  auto entries = ReadPakImage(*bytes, label);
  if (!entries) {
    return entries.error();
  }
  ImportTally tally(store, label);
  for (const PakImageEntry& entry : *entries) {
    tally.Note(entry);
  }
  return tally.Sentence();
}

namespace {

// Why a listed note cannot be read, in words for the player.
std::string UnreadableNoteCause(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && ::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      return "it is a folder";
    }
    if (S_ISREG(info.st_mode)) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd >= 0) {
        ::close(fd);
        return "it is damaged";
      }
    }
  }
  return NoteLeftCause(path);
}

// The sentence of what keeps a listing from being all the notes, or
// nothing.
std::optional<std::string> ListingFaultSentence(const ControllerPak& store, const NoteListFaults& faults,
                                                const std::string& label) {
  std::vector<std::string> sentences;
  if (!faults.unreadable.empty()) {
    std::vector<std::string> named;
    for (const std::string& name : faults.unreadable) {
      const fs::path path = store.DirectoryFor(name) / name;
      named.push_back(fmt::format("{} ({})", PrintableText(name), UnreadableNoteCause(path)));
    }
    // A player moving their saves would lose such a note without a word.
    sentences.push_back(fmt::format("Nothing was exported to {}, as these notes cannot be read: {}. Move them away, "
                                    "or make them readable, then export again.",
                                    label, fmt::join(named, ", ")));
  }
  for (const NoteListFaults::Unlockable& folder : faults.unlockable) {
    sentences.push_back(fmt::format(
        "Nothing was exported to {}, as the folder {} cannot be written ({}), so these notes in it cannot be locked "
        "to be read: {}. Make the folder writable, then export again.",
        label, PrintableText(folder.folder.string()), CauseText(folder.cause),
        PrintableText(fmt::format("{}", fmt::join(folder.notes, ", ")))));
  }
  if (!faults.lockFiles.empty()) {
    std::vector<std::string> named;
    for (const NoteListFaults::LockFile& lock : faults.lockFiles) {
      named.push_back(fmt::format("{} ({})", PrintableText(lock.path.string()), CauseText(lock.cause)));
    }
    sentences.push_back(fmt::format("Nothing was exported to {}, as the lock files of these notes cannot be opened: "
                                    "{}. A lock file that a run of the game as another user (root, say) left can be "
                                    "removed; remove them, then export again.",
                                    label, fmt::join(named, ", ")));
  }
  if (sentences.empty()) {
    return std::nullopt;
  }
  return fmt::format("{}", fmt::join(sentences, " "));
}

}  // namespace

std::optional<std::string> ExportPakImage(const ControllerPak& store, const fs::path& image, size_t row) {
  if (row >= kPakGameCodes.size()) {
    return std::string("The release of the Controller Pak is not known.");
  }
  const std::string label = PrintableText(image.string());  // the user's path, shown in messages
  // The image goes where the player said, never into folders made for it
  // without a word.
  if (const fs::path folder = image.parent_path(); !folder.empty()) {
    std::error_code error;
    if (fs::symlink_status(folder, error).type() == fs::file_type::not_found) {
      return fmt::format("Nothing was exported to {}, as the folder {} does not exist. Make it first, or export to "
                         "a folder that is there.",
                         label, PrintableText(folder.string()));
    }
  }
  std::vector<NoteEntry> listed;
  NoteListFaults faults;
  try {
    listed = store.ListNotes(&faults);
  } catch (const fs::filesystem_error& error) {
    // Taken for an empty pak, the folder would give an image of no note in
    // place of the player's.
    const int cause = error.code().value();
    const std::string folder = PrintableText(error.path1().string());
    if (cause == ENOTDIR) {
      return fmt::format("Nothing was exported to {}, as {} is no folder: a file is under its name. Move that file "
                         "away, then export again.",
                         label, folder);
    }
    return fmt::format("Nothing was exported to {}, as the folder {} cannot be listed: {}. Make it readable, then "
                       "export again.",
                       label, folder, CauseText(cause));
  }
  if (std::optional<std::string> sentence = ListingFaultSentence(store, faults, label)) {
    return sentence;
  }
  PakImageWriter writer(row);
  for (const NoteEntry& note : listed) {
    const std::optional<PakNoteName> name = PakImageWriter::Name(note.name);
    if (!name) {
      // A save under a name no pak gives a note (a copy the player made, a
      // stray container) would be lost from the image without a word.
      return fmt::format("Nothing was exported to {}, as {} holds a save under a name that no Controller Pak note "
                         "can have. Move that file out of the folder, or rename it to a note's name (at most 16 "
                         "capital letters, digits, blanks and the signs !\"#'*+,-./:=?@), then export again.",
                         label, PrintableText((store.DirectoryFor(note.name) / note.name).string()));
    }
    const std::optional<std::vector<uint8_t>> data = store.ReadNote(note.name);
    if (!data) {
      NoteListFaults unread;
      unread.unreadable.push_back(note.name);
      return ListingFaultSentence(store, unread, label);
    }
    if (!writer.Place(*name, *data)) {
      return FitError(note.name);
    }
  }
  const size_t count = writer.Count();
  std::vector<uint8_t> pak = writer.Finish();

  std::optional<FileLock> lock = FileLock::Acquire(image);
  if (!lock) {
    return fmt::format("{} cannot be locked: {}.", label, CauseText(errno));
  }
  // The image is the user's file in a folder of the user's choice: the lock
  // that orders two writers goes with the write.
  lock->RemoveLockFileOnRelease();
  std::optional<std::vector<uint8_t>> existing = ReadWholeFileLocked(*lock, kPakImageSizeFourBanks);
  if (existing && existing->size() == kPakImageSizeFourBanks) {
    std::copy(pak.begin(), pak.end(), existing->begin());
    pak = std::move(*existing);
  }
  if (!ReplaceFileDurably(*lock, pak)) {
    // The writer's refusal of a folder, a FIFO or a device under the name.
    const int cause = errno;
    return fmt::format("{} cannot be written: {}.", label,
                       cause == EINVAL ? std::string("it is not a regular file") : CauseText(cause));
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Exported %llu notes to %s.", static_cast<unsigned long long>(count),
              label.c_str());
  return std::nullopt;
}

}  // namespace brackwind
