#pragma once
// The Controller Pak note store: the game's saves as notes, one save
// container per note in a directory (the options note in a directory of its
// own), the capacity of a real pak for the menus, and the exchange of notes
// with the byte images of a pak (.mpk) that console tools read and write
// (the images' bytes are pak_image's; the exchange is pak_exchange.cpp).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdl/durable_file.h"
#include "sdl/pak_image.h"

namespace brackwind {

// The note that holds the options; it lives in the options-note directory.
inline constexpr std::string_view kOptionsNoteName = "HEXFIELD OPTIONS";
// The time-attack ghost's note, and the file beside the notes' folder that
// keeps the frames the ghost car is drawn from: the two are one save.
inline constexpr std::string_view kGhostNoteName = "HEXFIELD GHOST";
inline constexpr std::string_view kGhostFramesFileName = "ghost-frames.bin";
inline constexpr uint64_t kNoteSizeLimit = 32768;

struct NoteEntry {
  std::string name;
  uint64_t size = 0;

  bool operator==(const NoteEntry&) const = default;
};

// A name the store can keep as a file: printable ASCII without "/", ":" and
// "\", not empty, not ending in a dot or a blank, and clear of the lock-file
// suffix, the durable writer's temporary prefix and the endings of kept
// copies (so that a kept file is never read back as a note).
bool IsValidNoteFileName(std::string_view name);

class ControllerPak;
struct KeptPair;
struct PairPlan;

// Why a save left what is under the note's name as it was.
enum class NoteWriteFault {
  kUnreadable,  // a note that is there but cannot be read (no read
                // permission, an I/O error, no regular file, a link that
                // leads nowhere), or a damaged one that could not be kept
                // aside: it may be the player's only copy, never written over
  kReadOnly,    // a note made read-only, that a copy was to be kept of
  kNotKept,     // no copy could be kept of the note it would replace
  kNotWritten,  // the new note could not be written; errno tells why
                // (EACCES for a read-only note written over without a copy)
};

// A save's outcome: the path of the copy kept of the note it replaced, or
// nothing when none was kept.
using NoteWriteResult = std::expected<std::optional<std::filesystem::path>, NoteWriteFault>;

// Whether a save leaves the stored note as it is, after a read of it met
// `read`: a note that is there but cannot be read, or a damaged one that
// could not be kept aside.
bool SaveLeavesNote(const SaveReadError& read);

// Why what is under `path` is left as it is by a save, in words for the
// log: the system's cause, or that it is no regular file, a link that leads
// nowhere, read-only, or damaged and impossible to keep aside.
std::string NoteLeftCause(const std::filesystem::path& path);

// Why a load could not read what is under `path`, in words for the log:
// NoteLeftCause, or that its lock cannot be taken, with the system's
// cause. The caller holds no lock of the path (one is taken to find out).
std::string UnreadableCause(const std::filesystem::path& path);

// A note held under its lock file for a read and the write that the read
// decides on, so that no other writer of the note comes between the two.
// While it is held, any other operation on that note waits for it, one of
// the same thread too: the holder works on the note through it alone.
class HeldNote {
 public:
  // The note's payload, as ControllerPak::ReadNoteChecked reads it with the
  // check the note is held with.
  std::expected<std::vector<uint8_t>, SaveReadError> Read();

  // Saves 1 to 32,768 bytes as the note, by the one rule of every writer
  // of the store. What is under the name decides, as the last Read under
  // this hold met it (a read is made when there was none): nothing there,
  // or a damaged note that was kept aside, takes the new note; a good note
  // is written over; one that the check refuses (another pack's) is kept
  // beside the new one as ReplaceFileKeepingCopy keeps it, and the log
  // names the copy; a note made read-only (damaged or not) stays as it is,
  // and one that SaveLeavesNote names is left as it is. A save that leaves
  // the note logs the note, its folder and the cause.
  NoteWriteResult Write(std::span<const uint8_t> bytes);

  // Write, keeping a copy of a good note that it writes over as well.
  NoteWriteResult Replace(std::span<const uint8_t> bytes);

  // Write, with the new contents of the file the store pairs with the note
  // (a ghost's frames: a save container of `companionPayload`) as one save:
  // both are written, or both stay as they were. The new companion is
  // staged before the note is written and renamed into place after it, so
  // that a kill at any point leaves the old note with the old companion, or
  // the new note with the new one where ReadSaveContainerOrCopies finds it;
  // the next save of the note brings that one in. A rename that fails after
  // the note was written is reported (kNotWritten, the log saying that the
  // frames wait beside their name). A note with no paired file is refused
  // (kNotWritten, EINVAL). A note there is kept as a copy, as Replace
  // keeps it (unless it is the very note saved again): the game may not
  // have loaded it, and it may be the player's only copy of that ghost.
  //
  // Every save of a paired note (Write and Replace too) holds the pair to
  // the note's rule: a companion there that cannot be read, or made
  // read-only, is left and the save fails (the log naming it and the
  // cause). A save names what it will make in an intent record before it
  // makes any of it (PlanPairSave), and the next save finishes or undoes
  // a killed one by that record alone (SettlePair). When the note is kept
  // as a copy, its own companion is kept with it (one number, both copies
  // files of their own, made before anything is pruned, pruned together),
  // so that the copy still finds its companion once the player puts it
  // back; a companion in place that is not the note's is not kept as its,
  // but on its own when the save writes over it, and the log says so. A
  // failure removes only what it made.
  NoteWriteResult WriteWith(std::span<const uint8_t> bytes, std::span<const uint8_t> companionPayload);

  // Settles what a killed save of the note and its paired file left
  // (SettlePair), for a writer that finds the note it would write already
  // there; true when there is nothing paired or all is settled.
  bool Settle();

  // Whether the last save failed on the paired file rather than the note.
  bool CompanionLeft() const { return companionLeft_; }
  // The paired file's lock file, when the last save failed as it is there
  // but cannot be opened (another user's, say).
  const std::optional<std::filesystem::path>& CompanionLockFile() const { return companionLockFile_; }

 private:
  friend class ControllerPak;
  HeldNote(std::string name, FileLock lock, SaveValidator check, std::filesystem::path companion)
      : name_(std::move(name)), lock_(std::move(lock)), check_(std::move(check)), companion_(std::move(companion)) {}

  // A save of the note; with `companionFile`, the new paired file's bytes.
  NoteWriteResult Save(std::span<const uint8_t> bytes, bool keepGoodNote,
                       const std::vector<uint8_t>* companionFile = nullptr);
  // The paired file held for a save that keeps the note as a copy or
  // replaces the companion: what is under the companion's name is checked,
  // and what a killed save of the pair left is settled (SettlePair); the
  // fault (logged) when the save must leave the pair.
  std::expected<FileLock, NoteWriteFault> HoldCompanion();
  // A save of the note with its companion: the new companion staged, the
  // old pair kept as one unit when `keepsCopy`, the note written, the
  // companion brought in, then the kept pairs pruned.
  NoteWriteResult SavePair(std::span<const uint8_t> file, std::span<const uint8_t> bytes, bool keepsCopy,
                           const std::vector<uint8_t>* companionFile);
  // Logs a save that failed on its companion (`what`, with the names
  // "companion", "cause" and "note" in braces), and gives the fault back.
  std::unexpected<NoteWriteFault> CompanionFault(NoteWriteFault fault, const char* what);
  // A save that could keep no copy of what it replaces (of the companion
  // when `companion`, else of the note), errno its cause: logged, and the
  // fault given back.
  std::unexpected<NoteWriteFault> NotKept(bool companion);
  // A save that left the note, errno its cause: logged, and the fault given
  // back.
  std::unexpected<NoteWriteFault> Failed(NoteWriteFault fault);
  // The log lines of a pair kept aside: the note's copy, its own companion
  // (or that none was found), and a companion in place that is not its.
  void LogKeptPair(const KeptPair& kept, const PairPlan& plan) const;
  // Names the kept copies a prune left as the player's (read-only).
  static void LogPrune(const KeptCopyPrune& prune);
  // The last steps of a pair's save, its note written: the kept pair
  // logged, the staged companion renamed over its own and the intent record
  // ended; the kept note's copy, if any.
  NoteWriteResult BringInCompanion(FileLock& other, const PairPlan& plan, const std::optional<KeptPair>& kept);
  // Writes the note's file over what is under its name, or keeps a copy of
  // that first; logs nothing.
  NoteWriteResult WriteNoteFile(std::span<const uint8_t> file, bool keepCopy);
  // Whether a save may go on, after the last Read (one is made when there
  // was none): whether a note is there that it replaces, or why it leaves
  // the note as it is (errno set to the cause where there is one).
  std::expected<bool, NoteWriteFault> Plan();
  // The log line of a save that left the note, with the note, its folder and
  // the cause.
  void LogFault(NoteWriteFault fault, int cause) const;

  std::string name_;
  FileLock lock_;
  SaveValidator check_;
  std::filesystem::path companion_;  // empty when nothing is paired with the note
  bool companionLeft_ = false;
  std::optional<std::filesystem::path> companionLockFile_;
  // What the last Read met, for the write that follows it under this hold.
  std::optional<std::expected<void, SaveReadError>> lastRead_;
};

// What a listing met that keeps it from being all the notes.
struct NoteListFaults {
  std::vector<std::string> unreadable;
  struct Unlockable {
    std::filesystem::path folder;
    int cause = 0;  // the system's, as an errno value
    std::vector<std::string> notes;
  };
  std::vector<Unlockable> unlockable;
  // Lock files there that cannot be opened, in a folder that takes files
  // (one left by a run as another user, say).
  struct LockFile {
    std::filesystem::path path;
    int cause = 0;
  };
  std::vector<LockFile> lockFiles;
};

class ControllerPak {
 public:
  // An empty options directory means the notes directory. `ghostFrames`,
  // when given, is the file paired with the ghost's note.
  ControllerPak(std::filesystem::path notesDirectory, std::filesystem::path optionsDirectory = {},
                std::filesystem::path ghostFrames = {});

  const std::filesystem::path& NotesDirectory() const { return notesDirectory_; }
  const std::filesystem::path& OptionsDirectory() const { return optionsDirectory_; }

  const std::filesystem::path& DirectoryFor(std::string_view name) const;
  // The file saved with the note as one pair; empty for a note without one.
  std::filesystem::path CompanionFor(std::string_view name) const;

  // The note's payload, or nothing for an invalid name, a missing note or
  // one that cannot be used. A read never deletes: a damaged note (a bad
  // container or an empty payload) is kept aside once under a name no read
  // takes for a note, and the log says so; a note the validator refuses
  // (another pack's, say) stays where it is.
  std::optional<std::vector<uint8_t>> ReadNote(std::string_view name, const SaveValidator& validator = {}) const;
  // ReadNote with the reason; an invalid name reads as missing, and a note
  // whose lock cannot be taken as unreadable when it is there (or its
  // folder cannot be looked in).
  std::expected<std::vector<uint8_t>, SaveReadError> ReadNoteChecked(std::string_view name,
                                                                     const SaveValidator& validator = {}) const;

  // HeldNote::Write under one hold of the note's lock, with `check` as
  // this pack's check of the stored note; false (errno set where the
  // system gave a cause) when the note was not written. Capacity is the
  // caller's to check.
  bool WriteNote(std::string_view name, std::span<const uint8_t> bytes, const SaveValidator& check = {}) const;

  // Takes the note's lock for a read and a write under it, `check` being
  // this pack's check of the stored note; nothing for an invalid name or a
  // lock that cannot be taken (errno set).
  std::optional<HeldNote> HoldNote(std::string_view name, SaveValidator check = {}) const;

  // True when the note is gone afterwards, also when there was none.
  bool DeleteNote(std::string_view name) const;

  // The readable notes, sorted by name bytes. What stops a listing from
  // being all the notes goes to `faults` when it is given: the names of
  // notes that are there but cannot be read (as SaveLeavesNote says, or
  // damaged, and a folder under the options note's name), the folders where
  // a note's lock file cannot be made, with those notes, and the lock files
  // there that cannot be opened. A note is an entry whose name a pak can
  // give a note; one of another valid name counts only when it holds a good
  // note, and no lock file is made beside it. A listing moves nothing. A missing folder
  // lists as empty; one that is there but cannot be listed (or looked in
  // for the options note), and an error while walking it, throw
  // std::filesystem::filesystem_error.
  std::vector<NoteEntry> ListNotes(NoteListFaults* faults = nullptr) const;

  // Bytes left of a pak's 123 pages after the listed notes; a note named
  // `replacing` is left out, as a save that replaces it frees its pages.
  // Nothing, errno set, when the notes cannot be listed.
  std::optional<uint64_t> FreeBytes(std::string_view replacing = {}) const;

 private:
  std::filesystem::path notesDirectory_;
  std::filesystem::path optionsDirectory_;
  std::filesystem::path ghostFrames_;
};

// A store on base/name for both kinds of note.
ControllerPak MakeControllerPak(const std::filesystem::path& base, std::string_view name);

// The game's store: the notes in <data>/controller-pak, the options note in
// `optionsDirectory` (with the others when empty), and the ghost's frames
// in <data>/ghost-frames.bin, paired with the ghost's note. Every writer of
// the game's notes (the menus, import-pak) goes through this one store.
ControllerPak MakeGameNoteStore(const std::filesystem::path& dataDirectory,
                                const std::filesystem::path& optionsDirectory);

// The system's words for an errno value, for a sentence the player reads.
std::string SystemCauseText(int error);

// Copies an image's notes into the store; nothing on success, else the
// sentence. Progress goes to the log. Each note is read and written under
// one hold of its lock: a note that differs from the one of its name
// replaces it as HeldNote::Replace does (a copy of the old one stays, with
// a copy of the file paired with it, as one unit); the same bytes again
// write nothing (what a killed save of the pair left is settled); a
// read-only note (damaged or not), one that is there but cannot be read (a
// link that cannot be followed too), one whose paired file the save leaves,
// one whose lock file, or whose paired file's lock file, cannot be opened,
// and one whose name cannot be a file name are left as they are, and once the other notes are in, the sentence
// names them. A missing or unreadable image is refused with the system's
// cause. The first note that cannot be written stops the import: the
// sentence gives the cause and names the notes not imported.
std::optional<std::string> ImportPakImage(const ControllerPak& store, const std::filesystem::path& image);

// Writes the store's notes as an image (replacing the first pak of a
// four-pak image); nothing on success, else the sentence. A note that is
// there but cannot be read would be lost from the image without a word:
// the sentence names every such note with what it is, a notes folder that
// cannot be listed (or a file in its place), one where a note's lock file
// cannot be made, a lock file that cannot be opened, and a save under a
// name no pak gives a note, and nothing is written. An image in a folder
// that is not there is refused.
std::optional<std::string> ExportPakImage(const ControllerPak& store, const std::filesystem::path& image, size_t row);
// For tests only: called with each listed note's name before the export
// reads it (a test changes the note there). Null, the default, does nothing.
using ExportNoteReadHook = void (*)(std::string_view name);
void SetExportNoteReadHookForTesting(ExportNoteReadHook hook);

}  // namespace brackwind
