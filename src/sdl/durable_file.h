#pragma once
// Files that must survive a crash or a second running copy of the program:
// an exclusive lock file beside each target, bounded whole-file reads,
// durable replacement through a flushed temporary file, and the save
// container (magic, length, SHA-1) that wraps every note and ghost save.
//
// No function here logs; each reports failure through its result and the
// caller words the message.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brackwind {

class FileLock;
enum class KeptReplaceFault;
enum class SaveTargetFault;
struct KeptCopyPrune;
struct SaveReadError;
std::optional<std::filesystem::path> KeepFileAside(FileLock& lock);

// Holds the exclusive lock on "<target>.lock" for the length of one
// operation on the target. Two FileLock objects for one target exclude each
// other whether they live in one process or in two; the lock is released
// when the object is destroyed, and the lock file stays on disk unless the
// holder asked for its removal.
class FileLock {
 public:
  // Creates the target's parent directories, opens or creates the lock file
  // and waits until the lock is granted. Nothing when the path has no file
  // name or any step fails.
  static std::optional<FileLock> Acquire(const std::filesystem::path& target);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // The target's weakly canonical path.
  const std::filesystem::path& Path() const { return path_; }

  // Removes the target; true unless an error occurred (a missing target is
  // no error).
  bool Remove();

  // Removes the lock file when the lock is released, for targets whose
  // folder belongs to the user or is handed out as it is. Other holders stay
  // excluded: Acquire only keeps a lock taken on the file that is still at
  // the lock path, and takes it again when the file was removed meanwhile.
  void RemoveLockFileOnRelease() { removeLockFile_ = true; }

 private:
  friend std::optional<std::vector<uint8_t>> ReadWholeFileLocked(FileLock& lock, uint64_t limit);
  friend bool ReplaceFileDurably(FileLock& lock, std::span<const uint8_t> bytes);
  friend bool CopyFileDurably(const std::filesystem::path& source, const std::filesystem::path& target);
  friend std::optional<std::filesystem::path> KeepFileAside(FileLock& lock);
  friend std::optional<std::filesystem::path> KeepFileCopyAside(FileLock& lock);
  friend std::expected<std::optional<std::filesystem::path>, KeptReplaceFault> ReplaceFileKeepingCopy(
      FileLock& lock, std::span<const uint8_t> bytes, KeptCopyPrune* prune);
  friend std::optional<SaveTargetFault> CheckSaveTarget(FileLock& lock);
  friend bool StageReplacement(FileLock& lock, std::string_view tag, std::span<const uint8_t> bytes);
  friend bool HasStagedReplacement(FileLock& lock, std::string_view tag);
  friend bool CommitStagedReplacement(FileLock& lock, std::string_view tag);
  friend void DropStagedReplacements(FileLock& lock, std::string_view keepTag);
  friend std::expected<std::vector<uint8_t>, SaveReadError> ReadSaveContainerOrCopies(
      const std::filesystem::path& path, uint64_t maxPayload, bool keepBadAside,
      const std::function<bool(std::span<const uint8_t>)>& validator,
      const std::function<bool(std::span<const uint8_t>)>& wellFormed);

  FileLock(std::filesystem::path path, std::filesystem::path lockPath, int fd);
  void Release();

  std::filesystem::path path_;
  std::filesystem::path lockPath_;
  std::unique_ptr<std::mutex> mutex_;  // serialises the operations done through this object
  int fd_ = -1;
  bool removeLockFile_ = false;
};

// The whole regular file at `path` (symbolic links followed), or nothing
// when it is missing, not a regular file, larger than `limit` bytes,
// unreadable, or grew while it was read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, uint64_t limit);

// ReadWholeFile of the lock's target.
std::optional<std::vector<uint8_t>> ReadWholeFileLocked(FileLock& lock, uint64_t limit);

// Replaces the lock's target as a whole: a temporary file beside it is
// written, flushed to the disk and renamed over the target, so that readers
// see either the old or the new file. The new file keeps the old one's
// permission bits; a target without any write permission is not replaced
// (false), nor is one that exists and is no regular file (a FIFO, a socket,
// a device or a directory; a symbolic link that leads to a regular file
// counts as one): such a refusal also removes the lock file. A failure
// leaves the target unchanged, and errno tells its cause (EACCES for a
// read-only target, EINVAL for one that is no regular file).
bool ReplaceFileDurably(FileLock& lock, std::span<const uint8_t> bytes);

// Takes the target's lock and replaces it durably.
bool WriteFileDurably(const std::filesystem::path& target, std::span<const uint8_t> bytes);
bool WriteFileDurably(const std::filesystem::path& target, std::string_view bytes);

// Replaces a file that only this process writes (a folder of its own, as
// its cache) through a flushed temporary file renamed over it, without the
// lock file and without the refusals that keep a player's file: readers
// see the old file or the new one. A failure leaves the target as it was
// and no temporary file, and errno tells its cause.
bool WriteOwnFileDurably(const std::filesystem::path& target, std::string_view bytes);

// Copies a file of any size durably over the target (under the target's
// lock, through a flushed temporary file); false when the source cannot be
// read or the target cannot be written.
bool CopyFileDurably(const std::filesystem::path& source, const std::filesystem::path& target);

// The name of the next temporary file of a durable write of a target named
// `targetName` (process-wide counter, never the same name twice in one
// process): ".brackwind-save-", the steady clock, "-", the counter, "." and
// the target's name (a hash of it when the name would be too long). A
// replacement removes such files of its target that killed writers left.
std::string MakeDurableTemporaryName(std::string_view targetName);

// The save container: "BrackSV1", the payload length as u64 little-endian,
// the payload's Sha1Hex, then the payload.
struct SaveContainer {
  static constexpr std::string_view kMagic = "BrackSV1";
  static constexpr uint64_t kHeaderSize = 56;
  // Payloads from this length up cannot be represented.
  static constexpr uint64_t kPayloadLimit = UINT64_MAX - kHeaderSize + 1;
};

using SaveValidator = std::function<bool(std::span<const uint8_t>)>;

// The container's bytes for a payload (nothing when it is too long).
std::optional<std::vector<uint8_t>> BuildSaveContainer(std::span<const uint8_t> payload);

// The payload of a good container: magic, length and digest all agree, and
// the validator, when given, accepts the payload. Nothing otherwise.
std::optional<std::span<const uint8_t>> CheckSaveContainer(std::span<const uint8_t> file,
                                                           const SaveValidator& validator = {});

// Why a save leaves what is under its target's name as it was.
enum class SaveTargetFault {
  kUnreadable,  // there but cannot be read: no read permission, no regular
                // file, a link that leads nowhere or cannot be followed
  kReadOnly,    // a regular file without any write permission
};

// Whether a save may replace the lock's target: nothing, or the fault of
// what is there (errno tells its cause). A save file is the player's as a
// note is: one that cannot be read may be their only copy, and one made
// read-only was made so on purpose.
std::optional<SaveTargetFault> CheckSaveTarget(FileLock& lock);

// Writes a container under the target's lock; a target CheckSaveTarget
// refuses is left as it is (false, errno set).
bool WriteSaveContainer(const std::filesystem::path& target, std::span<const uint8_t> payload);

// A save of several files that must take effect together stages each new
// file beside its target first, as "<name>.<tag>.new" (flushed, with the
// permission bits of the file it will replace), then makes the save that
// decides, then renames each staged file over its target. A kill before
// the rename leaves the staged file where ReadSaveContainerOrCopies finds
// it. All of these work under the target's lock, which the caller holds.
bool StageReplacement(FileLock& lock, std::string_view tag, std::span<const uint8_t> bytes);
bool HasStagedReplacement(FileLock& lock, std::string_view tag);
// Renames the staged file over the target.
bool CommitStagedReplacement(FileLock& lock, std::string_view tag);
// For tests only: called with the staged file's path before it is renamed
// over its target (a test kills the process there); false makes the rename
// fail. Null, the default, does nothing.
using StagedCommitFault = bool (*)(const std::filesystem::path& staged);
void SetStagedCommitFaultForTesting(StagedCommitFault fault);
// Removes the target's staged files, but the one of `keepTag` when given.
void DropStagedReplacements(FileLock& lock, std::string_view keepTag = {});
// A staged file's tag is 16 lower-case hex digits, so that no file of the
// player's beside the target ("<name>.backup.new", say) is taken for one;
// a save stages under no other tag (EINVAL).
inline constexpr size_t kStagedTagLength = 16;
bool IsStagedTag(std::string_view tag);
// The target's staged files with their tags, in no order.
std::vector<std::pair<std::string, std::filesystem::path>> ListStagedReplacements(const std::filesystem::path& target);

// Moves a damaged file, the lock's target, off its name (so that no read
// meets it again) to the first free name of "<name>.bad",
// "<name>.2.bad" ... "<name>.100.bad" beside it, never replacing a file
// that is there (an earlier kept copy stays as it is). The kept name is the
// moved file's; nothing when every name is taken or the move fails, and the
// target then stays where it is. No lock file is made for the kept name.
std::optional<std::filesystem::path> KeepFileAside(FileLock& lock);
// Keeps a copy of the lock's target under the first free of the same names
// while the target stays under its own (a hard link, or a flushed copy
// where links are refused), so that a durable replacement that follows
// leaves the old file or the new one under the name at every instant.
// Nothing (errno set) when the target is no regular file, every name is
// taken, or no copy can be made.
std::optional<std::filesystem::path> KeepFileCopyAside(FileLock& lock);

// How many replaced copies of one file ReplaceFileKeepingCopy keeps.
inline constexpr size_t kReplacedCopiesKept = 5;

// Why ReplaceFileKeepingCopy left the target as it was.
enum class KeptReplaceFault {
  kRefused,     // read-only, no regular file, or a link that leads nowhere: never replaced
  kNotKept,     // no copy of the old file could be kept beside it
  kNotWritten,  // the new file could not be written
};

// The one rule of the kept copies of every save, which each save's prune
// follows. A number of a target's kept copies as the prune weighs it: the
// files kept under it, the lead copy first (a save that keeps two files as
// one unit gives both), each with whether the store proves it the copy it
// made, unchanged since.
struct KeptCopyFile {
  std::filesystem::path path;
  bool made = false;
};
struct KeptCopyUnit {
  uint64_t number = 0;
  std::vector<KeptCopyFile> files;
  // Whether the unit counts among the newest kept when its lead copy is
  // the store's; one that does not (a companion kept on its own) goes with
  // the older ones all the same.
  bool counts = true;
};
// What a prune left of the player's, for the caller's log.
struct KeptCopyPrune {
  // Kept copies without any write permission, numbered up to the prune's
  // bound: made so by the player, left, and not counted.
  std::vector<std::filesystem::path> readOnly;
  // How many files were removed.
  size_t removed = 0;
};
// Of the units numbered up to `upTo`, those older than the newest
// kReplacedCopiesKept that count are removed. A unit any of whose files is
// read-only is the player's: left and not counted. A unit whose lead copy
// the store did not make (a backup of the player's under a kept copy's
// name) is not counted. Of an older unit only the files the store made go,
// in order, each only once those before it are gone, so that a lead copy
// that stays keeps what goes with it beside it. Units above `upTo` are not
// of the sequence and stay.
KeptCopyPrune PruneKeptCopies(std::vector<KeptCopyUnit> units, uint64_t upTo);

// Replaces the lock's target as ReplaceFileDurably does, and keeps the file
// it replaces beside it as "<name>.<n>.replaced", n one above the highest
// such copy there: a hard link (a flushed copy where links are refused)
// made while the old file keeps its name, so that the name holds the old
// file or the new one at every instant. Each copy made is recorded with its
// digest in "<name>.kept", and the recorded copies are pruned by
// PruneKeptCopies (what it left of the player's in `prune`, when given): a
// copy not recorded, or changed since, is the player's and stays;
// kept-aside damaged files are never touched. The kept copy's path, or nothing when
// there was no file to replace; a link that leads nowhere is refused as a
// target that is no regular file is. A failure leaves the target as it was
// and no new copy beside it, and errno tells its cause.
//
// The copies are numbered in the order they were made, so a folder that
// cannot be listed keeps no copy (kNotKept): a number guessed without the
// list could fall below older copies and be pruned at once. A copy whose
// number leaves no room above it (one with eighteen nines, say) is passed
// over: the next copy follows the highest one that does, and pruning neither
// counts nor removes the copies above that.
std::expected<std::optional<std::filesystem::path>, KeptReplaceFault> ReplaceFileKeepingCopy(
    FileLock& lock, std::span<const uint8_t> bytes, KeptCopyPrune* prune = nullptr);

// For tests only: called with the kept copy's path between keeping it and
// writing the new file (a test kills the process there); false makes the
// replacement fail at that point. Null, the default, does nothing.
using KeptCopyFault = bool (*)(const std::filesystem::path& kept);
void SetKeptCopyFaultForTesting(KeptCopyFault fault);

// For tests only: the system calls of ReplaceFileKeepingCopy that a test
// makes fail as a file system or its rules would. The hook returns the errno
// value the step fails with, or 0 to let the step run. Null, the default,
// lets every step run.
enum class KeptCopyStep {
  kListCopies,  // listing the folder for the target's replaced copies
  kLink,        // the hard link that keeps the old file
};
using KeptCopyStepFault = int (*)(KeptCopyStep step);
void SetKeptCopyStepFaultForTesting(KeptCopyStepFault fault);

// The pieces a save that keeps copies of two files as one unit is built
// from (the copies then share a number, which ReplaceFileKeepingCopy
// cannot give): the target's replaced copies, oldest first (nothing, errno
// set, when the folder cannot be listed); the number after the highest of
// a list, as ReplaceFileKeepingCopy chooses it; a copy's name.
std::optional<std::vector<std::pair<uint64_t, std::filesystem::path>>> ListReplacedCopies(
    const std::filesystem::path& target);
uint64_t NextReplacedCopyNumber(std::span<const std::pair<uint64_t, std::filesystem::path>> copies);
std::filesystem::path ReplacedCopyPath(const std::filesystem::path& target, uint64_t number);
// Copies `source` to `copy`, a new name beside it, through a flushed
// temporary file: a file of its own with the source's permission bits,
// never a link, and never put in place of anything (false, errno EEXIST).
bool CopyFileToNewName(const std::filesystem::path& source, const std::filesystem::path& copy);
// As CopyFileToNewName, the copy's modification time set to `stamp`
// (nanoseconds since the epoch) before it takes its name: with its digest,
// the mark by which the store knows a copy for one it made and not a
// player's copy of the same bytes.
bool CopyFileToNewNameStamped(const std::filesystem::path& source, const std::filesystem::path& copy, int64_t stamp);
// A file's modification time in nanoseconds since the epoch, the file not
// followed when it is a link; nothing when there is no file.
std::optional<int64_t> FileStamp(const std::filesystem::path& path);
// Removes a file the caller's save made or prunes; true when it is gone.
bool RemoveSaveFile(const std::filesystem::path& path);

// The store's own records (a save's intent record, the record of the kept
// copies it made, a migration's record) are read and written under a lock
// the caller holds for the files they describe, never through a link and
// with no lock file of their own: a link under a record's name leads to a
// file of the player's, which no record write may reach.
//
// The record's bytes: nothing when it is missing, is no regular file (a
// link is not followed), is larger than `limit`, or cannot be read.
std::optional<std::vector<uint8_t>> ReadStoreRecord(const std::filesystem::path& path, uint64_t limit);
// Writes the record through a flushed temporary file renamed over its name.
// What is under the name and is no regular file (a link, a folder) is the
// player's: it is set aside first, under the first free
// "<name>.bad", "<name>.2.bad" ... name, and the log names both; the write
// then goes on. False (errno set) when it cannot be set aside or written.
bool WriteStoreRecord(const std::filesystem::path& path, std::string_view text);
// Flushes a folder's entries to the disk (best effort).
void SyncFolder(const std::filesystem::path& folder);

// For tests only: called before every call of these functions that
// changes what is on the disk (a file made, flushed, renamed, linked or
// removed, a folder flushed), so that a test can stop the process at any
// one of them. Null, the default, does nothing.
using FileStepHook = void (*)();
void SetFileStepHookForTesting(FileStepHook hook);

// Whether `name` is one a kept copy takes: "<name>.bad" (or "<name>.<n>.bad")
// from KeepFileAside, or "<name>.<n>.replaced" from ReplaceFileKeepingCopy.
bool IsKeptAsideName(std::string_view name);

// The files a save keeps beside its target, that go wherever the target
// goes: its staged files, the intent record of a save under way, the
// record of the kept copies the store made and those kept copies (replaced
// and damaged ones), in name order, their lock files left out; none when
// the folder cannot be listed.
std::vector<std::filesystem::path> SaveFilesBeside(const std::filesystem::path& target);

// Why a save container gave no payload.
enum class SaveReadFault {
  kMissing,     // nothing under the name
  kUnreadable,  // something under the name that cannot be read (no read
                // permission, an I/O error, no regular file, a link that
                // leads nowhere), or a name whose lock cannot be taken
                // while something is there or the folder cannot be looked
                // in: left alone
  kDamaged,     // not a good container, too large, or refused as malformed
  kRefused,     // a good container whose payload the validator refused: left in place
};
struct SaveReadError {
  SaveReadFault fault = SaveReadFault::kMissing;
  // Where a damaged file was kept aside, when the caller asked for that and
  // it could be done; a damaged file that could not be kept stays in place.
  std::optional<std::filesystem::path> keptAs;
  // A damaged file without any write permission: never kept aside, as the
  // player made it read-only.
  bool readOnly = false;
};

// Reads a container of at most `maxPayload` payload bytes under the path's
// lock. Nothing a read meets is deleted or overwritten:
// - a file that is no good container (or too large for the limit), or
//   whose payload `wellFormed` refuses, is damaged: with `keepBadAside` it
//   is moved aside once by KeepFileAside and the log names both files;
// - a good container whose payload `validator` refuses is merely unusable
//   here (another pack's or another recording's) and stays where it is.
std::expected<std::vector<uint8_t>, SaveReadError> ReadSaveContainerChecked(const std::filesystem::path& path,
                                                                           uint64_t maxPayload, bool keepBadAside,
                                                                           const SaveValidator& validator = {},
                                                                           const SaveValidator& wellFormed = {});

// ReadSaveContainerChecked of the lock's target, under a lock the caller
// holds, so that the write the read decides on comes under the same lock.
std::expected<std::vector<uint8_t>, SaveReadError> ReadSaveContainerLocked(FileLock& lock, uint64_t maxPayload,
                                                                          bool keepBadAside,
                                                                          const SaveValidator& validator = {},
                                                                          const SaveValidator& wellFormed = {});

// ReadSaveContainerChecked; when the target gives nothing, its staged files
// and then its replaced copies (newest first) are tried, none moved, and
// the first that both checks take is the payload. For a file that goes
// with another save and is told apart by its content (a ghost's frames):
// whichever of its files belongs to the other save is found.
std::expected<std::vector<uint8_t>, SaveReadError> ReadSaveContainerOrCopies(const std::filesystem::path& path,
                                                                            uint64_t maxPayload, bool keepBadAside,
                                                                            const SaveValidator& validator = {},
                                                                            const SaveValidator& wellFormed = {});

// ReadSaveContainerChecked without the reason.
std::optional<std::vector<uint8_t>> ReadSaveContainer(const std::filesystem::path& path, uint64_t maxPayload,
                                                      bool keepBadAside, const SaveValidator& validator = {});

}  // namespace brackwind
