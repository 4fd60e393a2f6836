// The exchange of the store's notes with the byte images of a pak: an
// import writes each note of an image through the store's one rule of
// every writer, and an export writes nothing unless every note is there to
// be written.
#include <SDL3/SDL_log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sdl/controller_pak.h"
#include "sdl/text.h"

namespace brackwind {

namespace fs = std::filesystem;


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
                                     cause == EINVAL ? std::string("it is no regular file") : SystemCauseText(cause)));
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
                           PrintableText(store_.DirectoryFor(name).string()), SystemCauseText(cause)));
  }
  void Left(HeldNote& note, const std::string& name, NoteWriteFault fault, int cause);
  // Whether the saves, with this note written, still go on one pak.
  bool Fits(const PakImageEntry& entry);

 public:
  // The paks of a four-pak image after the first that hold notes.
  void LaterPaks(std::vector<int> paks) { laterPaks_ = std::move(paks); }

 private:
  // Notes the image holds that no save can take: "note N, NAME (why)".
  std::vector<std::string> leftOut_;
  // Notes that would take the saves past what one pak holds.
  std::vector<std::string> full_;
  std::optional<std::map<std::string, uint64_t>> pages_;
  bool countable_ = true;
  std::vector<int> laterPaks_;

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
  if (note.CompanionLeft() && note.CompanionLockFile()) {
    // The frames' lock file is named as a note's is, and the others go in.
    lockFiles_.push_back(PrintableText(note.CompanionLockFile()->string()));
    lockCause_ = cause;
  } else if (note.CompanionLeft() && (fault == NoteWriteFault::kReadOnly || fault == NoteWriteFault::kUnreadable)) {
    pairLeft_.push_back(fmt::format("{} ({}: {})", name, PrintableText(companion.string()), NoteLeftCause(companion)));
  } else if (note.CompanionLeft() && fault == NoteWriteFault::kNotKept && !CanList(companion.parent_path())) {
    // Its copies are numbered after those there: a folder that takes files
    // but cannot be listed needs reading, not room.
    Stop(name, fmt::format("The file saved with the note {}, {}, cannot be copied aside, as the folder {} cannot be "
                           "listed ({}), so the note was not replaced; make the folder readable, then import again.",
                           name, PrintableText(companion.string()), PrintableText(companion.parent_path().string()),
                           SystemCauseText(cause)));
  } else if (note.CompanionLeft() && fault == NoteWriteFault::kNotKept) {
    Stop(name, fmt::format("The file saved with the note {}, {}, cannot be copied aside ({}), so the note was not "
                           "replaced; make room on that disk or make its folder writable, then import again.",
                           name, PrintableText(companion.string()), SystemCauseText(cause)));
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
                           name, PrintableText(folder.string()), SystemCauseText(cause)));
  } else if (fault == NoteWriteFault::kNotKept) {
    Stop(name, fmt::format("The note {} cannot be copied aside in {} ({}), so it was not replaced; make room on that "
                           "disk or make the folder writable, then import again.",
                           name, PrintableText(folder.string()), SystemCauseText(cause)));
  } else {
    CannotWrite(name, cause);
  }
}

void ImportTally::Note(const PakImageEntry& entry) {
  switch (entry.kind) {
    case PakImageEntry::Kind::kOtherGame:
      // A pak is shared by many games: another's note is no save of this
      // one, and leaving it where it is is no failure.
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Skipping note %llu in %s; game or release mismatch.",
                  static_cast<unsigned long long>(entry.index), label_.c_str());
      return;
    case PakImageEntry::Kind::kMismatch:
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Skipping note %llu in %s; %s.",
                  static_cast<unsigned long long>(entry.index), label_.c_str(), entry.reason.c_str());
      // This game's note, left out, and named at the end with why: the
      // player may have meant to bring it over.
      leftOut_.push_back(entry.name.empty()
                             ? fmt::format("note {} ({})", entry.index, entry.reason)
                             : fmt::format("note {}, {} ({})", entry.index, entry.name, entry.reason));
      return;
    case PakImageEntry::Kind::kInvalidPages:
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Skipping note %s in %s; invalid pages.", entry.name.c_str(),
                  label_.c_str());
      leftOut_.push_back(fmt::format("note {}, {} (its pages on the pak are broken)", entry.index, entry.name));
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
  if (!Fits(entry)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Skipping note %s in %s; a Controller Pak could not hold it beside "
                "the saves there.", entry.name.c_str(), label_.c_str());
    full_.push_back(entry.name);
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
    // The same bytes again: nothing to write, nothing to keep, but what a
    // killed save of the note left beside it is settled.
    (void)note->Settle();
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
  if (pages_) {
    (*pages_)[entry.name] = PakPagesFor(entry.data.size());
  }
  ++imported_;
}

bool ImportTally::Fits(const PakImageEntry& entry) {
  if (!pages_) {
    // The saves as they stand, once: a listing that fails leaves the
    // count to the writes, which meet the same folder.
    pages_.emplace();
    try {
      for (const NoteEntry& note : store_.ListNotes()) {
        (*pages_)[note.name] = PakPagesFor(note.size);
      }
    } catch (const fs::filesystem_error&) {
      pages_.reset();
      countable_ = false;
    }
  }
  if (!countable_ || !pages_) {
    return true;
  }
  // The saves must still go on one pak, so that an export can write them;
  // a note that takes no more than the one it replaces always goes in.
  if (const auto there = pages_->find(entry.name);
      there != pages_->end() && PakPagesFor(entry.data.size()) <= there->second) {
    return true;
  }
  uint64_t pages = PakPagesFor(entry.data.size());
  size_t count = 1;
  for (const auto& [name, taken] : *pages_) {
    if (name != entry.name) {
      pages += taken;
      ++count;
    }
  }
  return count <= kPakNoteCount && pages <= kPakNotePages;
}

std::optional<std::string> ImportTally::Sentence() const {
  // Notes already there with the same bytes are told apart from notes
  // written: an import of what is there writes nothing.
  const auto notes = [](int count) { return fmt::format("{} {}", count, count == 1 ? "note" : "notes"); };
  if (already_ == 0) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Imported %s from %s.", notes(imported_).c_str(), label_.c_str());
  } else if (imported_ == 0) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s; nothing was written.",
                (already_ == 1 ? fmt::format("The note of {} was already there", label_)
                               : fmt::format("The {} notes of {} were already there", already_, label_))
                    .c_str());
  } else {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Imported %s from %s; %d more %s already there.",
                notes(imported_).c_str(), label_.c_str(), already_, already_ == 1 ? "was" : "were");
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
                                    label_, SystemCauseText(lockCause_), fmt::join(lockFiles_, ", ")));
  }
  if (!unnamed_.empty()) {
    sentences.push_back(fmt::format("Not imported from {}, as their names cannot be file names: {}.", label_,
                                    fmt::join(unnamed_, ", ")));
  }
  if (!leftOut_.empty()) {
    sentences.push_back(fmt::format("Not imported from {}, as no save of this game can take them: {}.", label_,
                                    fmt::join(leftOut_, ", ")));
  }
  if (!full_.empty()) {
    sentences.push_back(fmt::format("Not imported from {}, as a Controller Pak holds {} notes in {} pages and your "
                                    "saves would then need more, so that no export could hold them: {}. Delete or "
                                    "move away saves you no longer need, then import again.",
                                    label_, kPakNoteCount, kPakNotePages, fmt::join(full_, ", ")));
  }
  if (!laterPaks_.empty()) {
    std::vector<std::string> numbers;
    for (const int pak : laterPaks_) {
      numbers.push_back(std::to_string(pak));
    }
    sentences.push_back(fmt::format("Only the first of the four paks in {} is read; the notes of pak {} were not "
                                    "imported.",
                                    label_, fmt::join(numbers, ", ")));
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
  tally.LaterPaks(LaterPaksWithNotes(*bytes));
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
        label, PrintableText(folder.folder.string()), SystemCauseText(folder.cause),
        PrintableText(fmt::format("{}", fmt::join(folder.notes, ", ")))));
  }
  if (!faults.lockFiles.empty()) {
    std::vector<std::string> named;
    for (const NoteListFaults::LockFile& lock : faults.lockFiles) {
      named.push_back(fmt::format("{} ({})", PrintableText(lock.path.string()), SystemCauseText(lock.cause)));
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

namespace {
std::atomic<ExportNoteReadHook> exportNoteReadHook{nullptr};

// The image goes where the player said, never into folders made for it
// without a word: the sentence refusing a folder that is not there.
std::optional<std::string> MissingFolderSentence(const fs::path& image, const std::string& label) {
  if (const fs::path folder = image.parent_path(); !folder.empty()) {
    std::error_code error;
    if (fs::symlink_status(folder, error).type() == fs::file_type::not_found) {
      return fmt::format("Nothing was exported to {}, as the folder {} does not exist. Make it first, or export to "
                         "a folder that is there.",
                         label, PrintableText(folder.string()));
    }
  }
  return std::nullopt;
}

// Every note of the store, or the sentence of why the listing is not all
// of them.
std::expected<std::vector<NoteEntry>, std::string> ListNotesToExport(const ControllerPak& store,
                                                                     const std::string& label) {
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
      return std::unexpected(fmt::format("Nothing was exported to {}, as {} is no folder: a file is under its name. "
                                         "Move that file away, then export again.",
                                         label, folder));
    }
    return std::unexpected(fmt::format("Nothing was exported to {}, as the folder {} cannot be listed: {}. Make it "
                                       "readable, then export again.",
                                       label, folder, SystemCauseText(cause)));
  }
  if (std::optional<std::string> sentence = ListingFaultSentence(store, faults, label)) {
    return std::unexpected(*sentence);
  }
  return listed;
}

// One listed note's bytes, or the sentence of why the image cannot hold it.
std::expected<std::vector<uint8_t>, std::string> ReadNoteToExport(const ControllerPak& store, const NoteEntry& note,
                                                                  const std::string& label) {
  if (!EncodeNoteName(note.name)) {
    // A save under a name no pak gives a note (a copy the player made, a
    // stray container) would be lost from the image without a word.
    return std::unexpected(fmt::format(
        "Nothing was exported to {}, as {} holds a save under a name that no Controller Pak note can have. Move that "
        "file out of the folder, or rename it to a note's name (at most 16 capital letters, digits, blanks and the "
        "signs !\"#'*+,-./:=?@), then export again.",
        label, PrintableText((store.DirectoryFor(note.name) / note.name).string())));
  }
  if (const ExportNoteReadHook hook = exportNoteReadHook.load()) {
    hook(note.name);
  }
  std::expected<std::vector<uint8_t>, SaveReadError> data = store.ReadNoteChecked(note.name);
  if (data) {
    return std::move(*data);
  }
  if (data.error().fault == SaveReadFault::kMissing) {
    // Gone since the listing (another running copy, the player): the
    // image would hold a set of notes the folder never held at once.
    return std::unexpected(fmt::format("Nothing was exported to {}, as the note {} was removed while the notes were "
                                       "read. Export again.",
                                       label, PrintableText(note.name)));
  }
  if (data.error().fault == SaveReadFault::kDamaged && data.error().keptAs) {
    return std::unexpected(fmt::format("Nothing was exported to {}, as the note {} was damaged when it was read; it "
                                       "was kept aside as {}. Export again to leave it out, or put a good copy back "
                                       "under its name.",
                                       label, PrintableText(note.name), PrintableText(data.error().keptAs->string())));
  }
  NoteListFaults unread;
  unread.unreadable.push_back(note.name);
  if (std::optional<std::string> sentence = ListingFaultSentence(store, unread, label)) {
    return std::unexpected(*sentence);
  }
  return std::unexpected(
      fmt::format("Nothing was exported to {}, as the note {} cannot be read.", label, PrintableText(note.name)));
}

// Writes the pak over the image under its lock. An image of four banks
// keeps its later banks: the pak is the first.
std::optional<std::string> WritePakImage(const fs::path& image, const std::string& label, std::vector<uint8_t> pak) {
  std::optional<FileLock> lock = FileLock::Acquire(image);
  if (!lock) {
    return fmt::format("{} cannot be locked: {}.", label, SystemCauseText(errno));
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
                       cause == EINVAL ? std::string("it is not a regular file") : SystemCauseText(cause));
  }
  return std::nullopt;
}

}  // namespace

void SetExportNoteReadHookForTesting(ExportNoteReadHook hook) { exportNoteReadHook.store(hook); }

std::optional<std::string> ExportPakImage(const ControllerPak& store, const fs::path& image, size_t row) {
  if (row >= kPakGameCodes.size()) {
    return std::string("The release of the Controller Pak is not known.");
  }
  const std::string label = PrintableText(image.string());  // the user's path, shown in messages
  if (std::optional<std::string> sentence = MissingFolderSentence(image, label)) {
    return sentence;
  }
  const std::expected<std::vector<NoteEntry>, std::string> listed = ListNotesToExport(store, label);
  if (!listed) {
    return listed.error();
  }
  std::vector<PakImageNote> notes;
  for (const NoteEntry& note : *listed) {
    std::expected<std::vector<uint8_t>, std::string> data = ReadNoteToExport(store, note, label);
    if (!data) {
      return data.error();
    }
    notes.push_back({note.name, std::move(*data)});
  }
  const size_t count = notes.size();
  std::expected<std::vector<uint8_t>, std::string> built = BuildPakImage(notes, row);
  if (!built) {
    return built.error();
  }
  if (std::optional<std::string> sentence = WritePakImage(image, label, std::move(*built))) {
    return sentence;
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Exported %llu notes to %s.", static_cast<unsigned long long>(count),
              label.c_str());
  return std::nullopt;
}

}  // namespace brackwind
