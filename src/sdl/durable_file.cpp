#include "sdl/durable_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <SDL3/SDL_log.h>

#include "sdl/file_system.h"
#include "sdl/sha1.h"
#include "sdl/text.h"

namespace brackwind {

namespace {

namespace fs = std::filesystem;

// Larger single calls than this are split (the kernel caps one call below
// 2 GiB anyway).
constexpr size_t kMaxCall = 0x7FFFF000;

std::atomic<FileStepHook> fileStepHook{nullptr};

// Every call that changes what is on the disk goes through one of these,
// so that a test can stop the process before any one of them.
void Step() {
  if (const FileStepHook hook = fileStepHook.load()) {
    hook();
  }
}
int Unlink(const char* path) {
  Step();
  return ::unlink(path);
}
int Rename(const char* from, const char* to) {
  Step();
  return ::rename(from, to);
}
int Link(const char* from, const char* to) {
  Step();
  return ::link(from, to);
}
int Fsync(int fd) {
  Step();
  return ::fsync(fd);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) {
      return fd;
    }
  }
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, std::min(size, kMaxCall));
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// A read that retries interruptions; -1 on error.
ssize_t ReadSome(int fd, uint8_t* data, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, data, std::min(size, kMaxCall));
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

std::optional<std::vector<uint8_t>> ReadOpenFile(int fd, uint64_t limit) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<uint64_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ReadSome(fd, bytes.data() + done, bytes.size() - done);
    if (got <= 0) {
      return std::nullopt;  // an error, or the file shrank
    }
    done += static_cast<size_t>(got);
  }
  // The file must end where its size said: one that grew meanwhile is not
  // the file whose size we checked against the limit.
  uint8_t extra = 0;
  if (ReadSome(fd, &extra, 1) != 0) {
    return std::nullopt;
  }
  return bytes;
}

void SyncDirectory(const fs::path& directory) {
  const int fd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // Some file systems refuse to sync directories; the rename has been made
    // either way, so this stays best effort.
    (void)Fsync(fd);
    ::close(fd);
  }
}

}  // namespace

FileLock::FileLock(fs::path path, fs::path lockPath, int fd)
    : path_(std::move(path)), lockPath_(std::move(lockPath)), mutex_(std::make_unique<std::mutex>()), fd_(fd) {}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)),
      lockPath_(std::move(other.lockPath_)),
      mutex_(std::move(other.mutex_)),
      fd_(std::exchange(other.fd_, -1)),
      removeLockFile_(std::exchange(other.removeLockFile_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    lockPath_ = std::move(other.lockPath_);
    mutex_ = std::move(other.mutex_);
    fd_ = std::exchange(other.fd_, -1);
    removeLockFile_ = std::exchange(other.removeLockFile_, false);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ < 0) {
    return;
  }
  // Removed while still held: a waiter that opened this file finds it gone
  // from the path once it gets the lock, and starts over.
  if (removeLockFile_) {
    (void)Unlink(lockPath_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
}

std::optional<FileLock> FileLock::Acquire(const fs::path& target) {
  if (!target.has_filename()) {
    return std::nullopt;
  }
  std::error_code error;
  const auto fail = [&error]() -> std::optional<FileLock> {
    errno = error.value() != 0 ? error.value() : EINVAL;
    return std::nullopt;
  };
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    fs::create_directories(parent, error);
    if (error) {
      return fail();
    }
  }
  const fs::path absolute = fs::absolute(target, error);
  if (error) {
    return fail();
  }
  fs::path canonical = fs::weakly_canonical(absolute, error);
  if (error) {
    // A link that cannot be followed (into a folder this user may not
    // enter, or round in a loop) is still a file of the player's under the
    // name: it is locked by its own name, so that a read finds it there and
    // cannot be read, and no writer takes it for nothing.
    struct stat link {};
    if (::lstat(absolute.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      return fail();
    }
    error.clear();
    canonical = fs::weakly_canonical(absolute.parent_path(), error) / absolute.filename();
    if (error) {
      return fail();
    }
  }
  if (!canonical.has_filename()) {
    return fail();
  }
  fs::path lockPath = canonical;
  lockPath += ".lock";
  for (;;) {
    const int fd = OpenRetrying(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      return std::nullopt;
    }
    // flock belongs to the open file description, so two locks of one
    // process exclude each other as well as locks of two processes.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd);
        return std::nullopt;
      }
    }
    // A holder that removes its lock file on release may have done so while
    // this one waited: the lock counts only on the file still at the path.
    struct stat held {};
    struct stat current {};
    if (::fstat(fd, &held) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    const bool found = ::stat(lockPath.c_str(), &current) == 0;
    const int error = errno;
    if (found && current.st_dev == held.st_dev && current.st_ino == held.st_ino) {
      return FileLock(std::move(canonical), std::move(lockPath), fd);
    }
    ::close(fd);
    if (!found && error != ENOENT) {
      return std::nullopt;
    }
  }
}

bool FileLock::Remove() {
  std::lock_guard guard(*mutex_);
  std::error_code error;
  fs::remove(path_, error);
  return !error;
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const fs::path& path, uint64_t limit) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  // Non-blocking, so that a file swapped for a pipe since the check cannot
  // hang the open; fstat below rejects it.
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  auto bytes = ReadOpenFile(fd, limit);
  ::close(fd);
  return bytes;
}

std::optional<std::vector<uint8_t>> ReadWholeFileLocked(FileLock& lock, uint64_t limit) {
  std::lock_guard guard(*lock.mutex_);
  return ReadWholeFile(lock.path_, limit);
}

namespace {

constexpr std::string_view kDurableTemporaryPrefix = ".brackwind-save-";
// The longest file name the common file systems take.
constexpr size_t kNameMax = 255;

// The part of a temporary name that tells whose it is: the target's name,
// or for very long names its hash (the whole name would not fit).
std::string TemporarySuffix(std::string_view targetName) {
  constexpr size_t kRoom = kNameMax - kDurableTemporaryPrefix.size() - 2 * 20 - 2;
  if (targetName.size() <= kRoom) {
    return std::string(targetName);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : targetName) {
    hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  }
  std::string text = "#";
  for (int shift = 60; shift >= 0; shift -= 4) {
    text += kHex[(hash >> shift) & 0xF];
  }
  return text;
}

// Whether `name` is a temporary file of a durable write of `targetName`:
// the prefix, two decimal numbers joined by "-", ".", then the suffix.
bool IsTemporaryOf(std::string_view name, std::string_view suffix) {
  if (!name.starts_with(kDurableTemporaryPrefix)) {
    return false;
  }
  name.remove_prefix(kDurableTemporaryPrefix.size());
  for (int number = 0; number < 2; ++number) {
    if (number == 1) {
      if (name.empty() || name.front() != '-') {
        return false;
      }
      name.remove_prefix(1);
    }
    if (!name.empty() && name.front() == '-' && number == 0) {
      name.remove_prefix(1);  // a clock before its epoch
    }
    const size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos) {
      return false;
    }
    name.remove_prefix(digits);
  }
  return name.size() == suffix.size() + 1 && name.front() == '.' && name.substr(1) == suffix;
}

// Temporary files of the target that writers killed before their rename
// left behind. Every writer of the target holds its lock, so while the
// caller holds it no write of the target is under way and all of them are
// stale.
void RemoveStaleTemporaries(const fs::path& directory, std::string_view targetName) {
  const std::string suffix = TemporarySuffix(targetName);
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeEc;
    if (IsTemporaryOf(name, suffix) && it->symlink_status(typeEc).type() == fs::file_type::regular) {
      Unlink(it->path().c_str());
    }
  }
}

}  // namespace

std::string MakeDurableTemporaryName(std::string_view targetName) {
  static std::atomic<uint64_t> counter{0};
  return std::string(kDurableTemporaryPrefix) + SteadyClockName() + "-" + std::to_string(counter.fetch_add(1)) + "." +
         TemporarySuffix(targetName);
}

namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

// Writes a temporary file beside `destination` with `fill`, flushes it and
// renames it to `destination`; the caller holds the lock of `target`, whose
// file (when there is one) lends the new file its permission bits and,
// where allowed, its owner. The temporary is named after the target, so
// that a kill before the rename leaves one that its next write removes.
template <typename Fill>
bool WriteThroughTemporary(const fs::path& target, const fs::path& destination, Fill&& fill) {
  fs::path directory = destination.parent_path();
  if (directory.empty()) {
    directory = ".";
  }
  struct stat existing {};
  const bool lends = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const std::string targetName = target.filename().string();
  RemoveStaleTemporaries(directory, targetName);
  const fs::path temporary = directory / MakeDurableTemporaryName(targetName);
  // Private until written: the target may be a file only its owner reads.
  Step();
  const int fd = OpenRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  bool written = fill(fd);
  if (written) {
    if (lends) {
      if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
        (void)::fchown(fd, existing.st_uid, existing.st_gid);  // only where the system allows it
      }
      written = ::fchmod(fd, existing.st_mode & 07777) == 0;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      written = ::fchmod(fd, 0666 & ~mask) == 0;
    }
  }
  written = written && Fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || Rename(temporary.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    Unlink(temporary.c_str());
    errno = error;
    return false;
  }
  SyncDirectory(directory);
  return true;
}

// Replaces the target durably with what `fill` writes; the caller holds the
// lock's mutex. A target without any write permission was made read-only
// on purpose and is not replaced.
template <typename Fill>
bool ReplaceWith(const fs::path& target, Fill&& fill) {
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // A rename would put a file in place of a device, a FIFO or a socket
  // (and leave their readers with nothing); a read-only file was made so on
  // purpose.
  if (exists && (!S_ISREG(existing.st_mode) || (existing.st_mode & kAnyWrite) == 0)) {
    errno = S_ISREG(existing.st_mode) ? EACCES : EINVAL;
    return false;
  }
  return WriteThroughTemporary(target, target, std::forward<Fill>(fill));
}

// Whether nothing at all is under the name, after its stat failed with
// `statError`: a link that leads nowhere (or where this process may not
// look) is still something the player put there.
bool NothingUnder(const fs::path& path, int statError) {
  struct stat link {};
  return statError == ENOENT && ::lstat(path.c_str(), &link) != 0 && errno == ENOENT;
}

// Whether the target exists as something other than a regular file; its
// lock file then goes with the refusal, so that nothing is left beside it.
bool RefuseSpecialTarget(FileLock& lock, const fs::path& target) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0 || S_ISREG(existing.st_mode)) {
    return false;
  }
  lock.RemoveLockFileOnRelease();
  errno = EINVAL;
  return true;
}

}  // namespace

bool ReplaceFileDurably(FileLock& lock, std::span<const uint8_t> bytes) {
  std::lock_guard guard(*lock.mutex_);
  if (RefuseSpecialTarget(lock, lock.path_)) {
    return false;
  }
  return ReplaceWith(lock.path_, [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); });
}

namespace {

// Copies what is left to read of `in` to `out`.
bool CopyRest(int in, int out) {
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ReadSome(in, buffer.data(), buffer.size());
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      return true;
    }
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(got))) {
      return false;
    }
  }
}

}  // namespace

bool CopyFileDurably(const fs::path& source, const fs::path& target) {
  const int in = OpenRetrying(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    return false;
  }
  struct stat info {};
  bool copied = false;
  if (::fstat(in, &info) == 0 && S_ISREG(info.st_mode)) {
    if (auto lock = FileLock::Acquire(target)) {
      std::lock_guard guard(*lock->mutex_);
      copied = !RefuseSpecialTarget(*lock, lock->path_) &&
               ReplaceWith(lock->path_, [&](int out) { return CopyRest(in, out); });
    }
  }
  ::close(in);
  return copied;
}

bool WriteFileDurably(const fs::path& target, std::span<const uint8_t> bytes) {
  auto lock = FileLock::Acquire(target);
  return lock && ReplaceFileDurably(*lock, bytes);
}

bool WriteFileDurably(const fs::path& target, std::string_view bytes) {
  return WriteFileDurably(target, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool WriteOwnFileDurably(const fs::path& target, std::string_view bytes) {
  return WriteThroughTemporary(target, target, [&](int fd) {
    return WriteAll(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  });
}

std::optional<std::vector<uint8_t>> BuildSaveContainer(std::span<const uint8_t> payload) {
  const uint64_t size = payload.size();
  if (size >= SaveContainer::kPayloadLimit) {
    return std::nullopt;
  }
  std::vector<uint8_t> file;
  file.reserve(static_cast<size_t>(SaveContainer::kHeaderSize) + payload.size());
  file.insert(file.end(), SaveContainer::kMagic.begin(), SaveContainer::kMagic.end());
  for (int i = 0; i < 8; ++i) {
    file.push_back(static_cast<uint8_t>(size >> (8 * i)));
  }
  const std::string digest = Sha1Hex(payload);
  file.insert(file.end(), digest.begin(), digest.end());
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

std::optional<std::span<const uint8_t>> CheckSaveContainer(std::span<const uint8_t> file,
                                                           const SaveValidator& validator) {
  if (file.size() < SaveContainer::kHeaderSize ||
      std::memcmp(file.data(), SaveContainer::kMagic.data(), SaveContainer::kMagic.size()) != 0) {
    return std::nullopt;
  }
  uint64_t length = 0;
  for (int i = 0; i < 8; ++i) {
    length |= uint64_t{file[8 + static_cast<size_t>(i)]} << (8 * i);
  }
  const uint64_t payloadSize = file.size() - SaveContainer::kHeaderSize;
  if (length != payloadSize) {
    return std::nullopt;
  }
  const auto payload = file.subspan(static_cast<size_t>(SaveContainer::kHeaderSize));
  const std::string digest = Sha1Hex(payload);
  if (std::memcmp(file.data() + 16, digest.data(), digest.size()) != 0) {
    return std::nullopt;
  }
  if (validator && !validator(payload)) {
    return std::nullopt;
  }
  return payload;
}

namespace {

// Whether a save may replace what is under `target`: nothing there, or a
// regular file that can be read and written. errno tells the cause of a
// refusal (ENOENT for a link that leads nowhere).
std::optional<SaveTargetFault> SaveTargetFaultOf(const fs::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    const int statError = errno;
    if (NothingUnder(target, statError)) {
      return std::nullopt;
    }
    errno = statError;
    return SaveTargetFault::kUnreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return SaveTargetFault::kUnreadable;
  }
  const int fd = OpenRetrying(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return SaveTargetFault::kUnreadable;
  }
  ::close(fd);
  if ((info.st_mode & kAnyWrite) == 0) {
    errno = EACCES;
    return SaveTargetFault::kReadOnly;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SaveTargetFault> CheckSaveTarget(FileLock& lock) {
  std::lock_guard guard(*lock.mutex_);
  const std::optional<SaveTargetFault> fault = SaveTargetFaultOf(lock.path_);
  struct stat info {};
  if (fault && ::stat(lock.path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    lock.RemoveLockFileOnRelease();  // nothing is left beside a FIFO or a device
  }
  return fault;
}

bool WriteSaveContainer(const fs::path& target, std::span<const uint8_t> payload) {
  const auto file = BuildSaveContainer(payload);
  if (!file) {
    errno = EINVAL;
    return false;
  }
  auto lock = FileLock::Acquire(target);
  return lock && !CheckSaveTarget(*lock) && ReplaceFileDurably(*lock, *file);
}

namespace {

constexpr std::string_view kKeptAsideSuffix = ".bad";
constexpr int kKeptAsideCopies = 100;

// Renames without ever replacing what is at `to`; false when something is
// there or the rename fails.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
  Step();
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return false;
  }
  // A file system without the flag: a hard link fails on an existing name
  // just as well.
  if (Link(from.c_str(), to.c_str()) != 0) {
    return false;
  }
  if (Unlink(from.c_str()) != 0) {
    (void)Unlink(to.c_str());
    return false;
  }
  return true;
}

}  // namespace

namespace {

constexpr std::string_view kReplacedSuffix = ".replaced";
// More digits than this are no number a replacement gave.
constexpr size_t kReplacedNumberDigits = 18;
constexpr uint64_t kLargestReplacedNumber = 999'999'999'999'999'999ull;

std::atomic<KeptCopyStepFault> keptCopyStepFault{nullptr};

// The errno value a test makes the step fail with; 0 lets it run.
int StepFault(KeptCopyStep step) {
  const KeptCopyStepFault fault = keptCopyStepFault.load();
  return fault != nullptr ? fault(step) : 0;
}

// The number of a replaced copy's name, "<targetName>.<n>.replaced"; with
// an empty target name, of any such name.
std::optional<uint64_t> ReplacedCopyNumber(std::string_view name, std::string_view targetName) {
  if (!name.ends_with(kReplacedSuffix)) {
    return std::nullopt;
  }
  name.remove_suffix(kReplacedSuffix.size());
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || (!targetName.empty() && name.substr(0, dot) != targetName)) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(dot + 1);
  if (digits.empty() || digits.size() > kReplacedNumberDigits ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  uint64_t number = 0;
  for (char c : digits) {
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return number;
}

using ReplacedCopyList = std::vector<std::pair<uint64_t, fs::path>>;

// The regular files that keep replaced copies of the target, oldest first;
// nothing (errno set) when the folder cannot be listed to its end.
std::optional<ReplacedCopyList> ReplacedCopies(const fs::path& directory, std::string_view targetName) {
  if (const int fault = StepFault(KeptCopyStep::kListCopies); fault != 0) {
    errno = fault;
    return std::nullopt;
  }
  ReplacedCopyList copies;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<uint64_t> number = ReplacedCopyNumber(it->path().filename().string(), targetName);
    std::error_code typeEc;
    if (number && it->symlink_status(typeEc).type() == fs::file_type::regular) {
      copies.emplace_back(*number, it->path());
    }
  }
  if (ec) {
    errno = ec.value();
    return std::nullopt;
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

// The number of the next copy: one above the highest copy that leaves room
// above it. A copy whose number cannot be followed (the largest one), or
// whose next number another copy holds, is passed over.
uint64_t NextReplacedNumber(const ReplacedCopyList& copies) {
  for (size_t i = copies.size(); i-- > 0;) {
    const uint64_t number = copies[i].first;
    const bool followed = i + 1 < copies.size() && copies[i + 1].first == number + 1;
    if (number < kLargestReplacedNumber && !followed) {
      return number + 1;
    }
  }
  return 1;
}

// Copies the file at `source` to the new name `kept` through a flushed
// temporary file; never replaces anything at `kept` (false, errno EEXIST).
// The temporary is named after the source, whose next replacement removes
// it when a kill left it.
bool CopyToNewName(const fs::path& source, const fs::path& kept, std::optional<int64_t> stamp = std::nullopt) {
  const int in = OpenRetrying(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    return false;
  }
  struct stat info {};
  bool copied = false;
  const fs::path temporary = kept.parent_path() / MakeDurableTemporaryName(source.filename().string());
  if (::fstat(in, &info) == 0 && S_ISREG(info.st_mode)) {
    Step();
    const int out = OpenRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out >= 0) {
      copied = CopyRest(in, out) && ::fchmod(out, info.st_mode & 07777) == 0;
      if (copied && stamp) {
        const struct timespec times[2] = {{0, UTIME_NOW}, {*stamp / 1'000'000'000, *stamp % 1'000'000'000}};
        copied = ::futimens(out, times) == 0;
      }
      copied = copied && Fsync(out) == 0;
      copied = ::close(out) == 0 && copied;
      copied = copied && RenameNoReplace(temporary, kept);
      const int error = errno;
      if (!copied) {
        Unlink(temporary.c_str());
      }
      errno = error;
    }
  }
  const int error = errno;
  ::close(in);
  errno = error;
  return copied;
}

struct ReplacedCopy {
  fs::path path;
  uint64_t number = 0;
};

// Keeps the file at `target` under the next replaced copy's name while it
// stays at its own: a hard link, or a copy where the file system or the
// system's link rules refuse one. Nothing (errno set) when no copy could be
// made.
std::optional<ReplacedCopy> KeepReplacedCopy(const fs::path& target) {
  const fs::path directory = target.parent_path();
  const std::string name = target.filename().string();
  const std::optional<ReplacedCopyList> copies = ReplacedCopies(directory, name);
  if (!copies) {
    return std::nullopt;
  }
  uint64_t next = NextReplacedNumber(*copies);
  struct stat info {};
  // A symbolic link is kept as the bytes it leads to: a link to the link
  // would follow whatever the player's file becomes.
  bool linkable = ::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  // A name taken by something that is not a copy (a folder, say) is passed
  // over; a few such names are all a folder can plausibly hold.
  errno = EEXIST;
  for (int attempt = 0; attempt < 16 && next <= kLargestReplacedNumber; ++attempt, ++next) {
    fs::path kept = target;
    kept += "." + std::to_string(next) + std::string(kReplacedSuffix);
    if (linkable) {
      const int fault = StepFault(KeptCopyStep::kLink);
      if (fault == 0 && Link(target.c_str(), kept.c_str()) == 0) {
        return ReplacedCopy{kept, next};
      }
      if (fault != 0) {
        errno = fault;
      }
      if (errno == EEXIST) {
        continue;
      }
      if (errno != EPERM && errno != EMLINK && errno != ENOTSUP) {
        return std::nullopt;
      }
      linkable = false;
    }
    if (CopyToNewName(target, kept)) {
      return ReplacedCopy{kept, next};
    }
    if (errno != EEXIST) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// A regular file's digest, the file met without following a link; nothing
// when it is no regular file or cannot be read.
std::optional<std::string> RegularFileDigest(const fs::path& path, uint64_t limit) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  const std::optional<std::vector<uint8_t>> bytes = ReadOpenFile(fd, limit);
  ::close(fd);
  return bytes ? std::optional(Sha1Hex(*bytes)) : std::nullopt;
}

// The largest file whose replaced copies are recorded; a copy of a larger
// one is left unrecorded, which keeps it (never pruned) rather than lost.
constexpr uint64_t kRecordedCopyLimit = 64ull << 20;

// The record of the replaced copies the store made of a target,
// "<target>.kept": each copy's number and the digest it had when it was
// made. Only a copy recorded and unchanged since is the store's to count
// and prune; any other file under a replaced copy's name is the player's.
constexpr std::string_view kCopyRecordHeader = "brackwind kept copies 1";

fs::path CopyRecordPath(const fs::path& target) {
  fs::path record = target;
  record += ".kept";
  return record;
}

using CopyRecord = std::vector<std::pair<uint64_t, std::string>>;

CopyRecord ReadCopyRecord(const fs::path& target) {
  CopyRecord record;
  const int fd = OpenRetrying(CopyRecordPath(target).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return record;
  }
  const std::optional<std::vector<uint8_t>> bytes = ReadOpenFile(fd, 1 << 20);
  ::close(fd);
  if (!bytes) {
    return record;
  }
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!text.starts_with(std::string(kCopyRecordHeader) + "\n")) {
    return record;
  }
  text.remove_prefix(kCopyRecordHeader.size() + 1);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t space = std::min(line.find(' '), line.size());
    const std::string_view digits = line.substr(0, space);
    const std::string_view digest = line.substr(std::min(space + 1, line.size()));
    const bool valid = !digits.empty() && digits.size() <= kReplacedNumberDigits &&
                       digits.find_first_not_of("0123456789") == std::string_view::npos && digest.size() == 40 &&
                       digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    uint64_t value = 0;
    for (const char c : valid ? digits : std::string_view()) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (valid && value != 0) {
      record.emplace_back(value, std::string(digest));
    }
  }
  return record;
}

// Written durably beside the target under the target's lock, which orders
// every writer of the record; a link under the record's name is replaced,
// never written through.
bool WriteCopyRecord(const fs::path& target, const CopyRecord& record) {
  std::string text = std::string(kCopyRecordHeader) + "\n";
  for (const auto& [number, digest] : record) {
    text += std::to_string(number) + " " + digest + "\n";
  }
  const fs::path path = CopyRecordPath(target);
  return WriteThroughTemporary(path, path, [&](int fd) {
    return WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  });
}

// Records the copy just kept under `number`, as it was made.
void RecordReplacedCopy(const fs::path& target, uint64_t number, const fs::path& copy) {
  const std::optional<std::string> digest = RegularFileDigest(copy, kRecordedCopyLimit);
  if (!digest) {
    return;
  }
  CopyRecord record = ReadCopyRecord(target);
  // An entry of this number is one a failed save left: the name was free.
  std::erase_if(record, [&](const auto& entry) { return entry.first == number; });
  record.emplace_back(number, *digest);
  (void)WriteCopyRecord(target, record);
}

// Prunes the target's recorded copies by the one rule of kept copies, up to
// the one just kept; entries whose copy is gone or changed leave the record.
KeptCopyPrune PruneRecordedCopies(const fs::path& target, uint64_t upTo) {
  CopyRecord record = ReadCopyRecord(target);
  if (record.empty()) {
    return {};
  }
  const auto made = [&](uint64_t number, const std::string& digest) {
    return RegularFileDigest(ReplacedCopyPath(target, number), kRecordedCopyLimit) == digest;
  };
  std::vector<KeptCopyUnit> units;
  for (const auto& [number, digest] : record) {
    units.push_back({number, {{ReplacedCopyPath(target, number), made(number, digest)}}, true});
  }
  KeptCopyPrune prune = PruneKeptCopies(std::move(units), upTo);
  const size_t before = record.size();
  std::erase_if(record, [&](const auto& entry) { return !made(entry.first, entry.second); });
  if (record.size() != before) {
    (void)WriteCopyRecord(target, record);
  }
  return prune;
}

bool IsReadOnlyFile(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & kAnyWrite) == 0;
}

bool IsThere(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::atomic<KeptCopyFault> keptCopyFault{nullptr};

}  // namespace

void SetKeptCopyFaultForTesting(KeptCopyFault fault) { keptCopyFault.store(fault); }

void SetKeptCopyStepFaultForTesting(KeptCopyStepFault fault) { keptCopyStepFault.store(fault); }

void SetFileStepHookForTesting(FileStepHook hook) { fileStepHook.store(hook); }

bool IsKeptAsideName(std::string_view name) {
  return (name.size() > kKeptAsideSuffix.size() && name.ends_with(kKeptAsideSuffix)) ||
         ReplacedCopyNumber(name, {}).has_value();
}

KeptCopyPrune PruneKeptCopies(std::vector<KeptCopyUnit> units, uint64_t upTo) {
  std::sort(units.begin(), units.end(), [](const KeptCopyUnit& a, const KeptCopyUnit& b) { return a.number < b.number; });
  KeptCopyPrune prune;
  std::vector<bool> players(units.size(), false);
  std::vector<uint64_t> counted;
  for (size_t i = 0; i < units.size(); ++i) {
    const KeptCopyUnit& unit = units[i];
    if (unit.number > upTo) {
      continue;
    }
    // A copy the player made read-only was made so on purpose: the whole
    // unit is theirs.
    for (const KeptCopyFile& file : unit.files) {
      if (IsReadOnlyFile(file.path)) {
        players[i] = true;
        prune.readOnly.push_back(file.path);
      }
    }
    // A copy the store cannot prove it made (a backup of the player's under
    // a kept copy's name) is no kept copy of the store's either.
    if (!players[i] && unit.counts && !unit.files.empty() && unit.files.front().made) {
      counted.push_back(unit.number);
    }
  }
  if (counted.size() <= kReplacedCopiesKept) {
    return prune;
  }
  const uint64_t oldestKept = counted[counted.size() - kReplacedCopiesKept];
  for (size_t i = 0; i < units.size() && units[i].number < oldestKept; ++i) {
    if (players[i]) {
      continue;
    }
    // In order, and each only once those before it are gone: a lead copy
    // that stays (the player's) keeps what goes with it beside it.
    for (const KeptCopyFile& file : units[i].files) {
      const bool gone = file.made ? RemoveSaveFile(file.path) : !IsThere(file.path);
      if (!gone) {
        break;
      }
      prune.removed += file.made ? 1 : 0;
    }
  }
  return prune;
}

std::expected<std::optional<fs::path>, KeptReplaceFault> ReplaceFileKeepingCopy(FileLock& lock,
                                                                                std::span<const uint8_t> bytes,
                                                                                KeptCopyPrune* prune) {
  std::lock_guard guard(*lock.mutex_);
  const fs::path& target = lock.path_;
  const auto write = [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); };
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0) {
    const int statError = errno;
    if (!NothingUnder(target, statError)) {
      // A link that leads nowhere is the player's as much as the file it
      // led to: refused like any target that is no regular file.
      if (statError == ENOENT) {
        lock.RemoveLockFileOnRelease();
        errno = EINVAL;
        return std::unexpected(KeptReplaceFault::kRefused);
      }
      errno = statError;
      return std::unexpected(KeptReplaceFault::kNotKept);
    }
    // Nothing to keep: a plain durable write.
    if (!ReplaceWith(target, write)) {
      return std::unexpected(KeptReplaceFault::kNotWritten);
    }
    return std::nullopt;
  }
  // The writer's refusals come before any copy, so that a refused file
  // leaves nothing new beside it.
  if (RefuseSpecialTarget(lock, target)) {
    return std::unexpected(KeptReplaceFault::kRefused);
  }
  if ((existing.st_mode & kAnyWrite) == 0) {
    errno = EACCES;
    return std::unexpected(KeptReplaceFault::kRefused);
  }
  const std::optional<ReplacedCopy> kept = KeepReplacedCopy(target);
  if (!kept) {
    return std::unexpected(KeptReplaceFault::kNotKept);
  }
  SyncDirectory(kept->path.parent_path());
  // Recorded before the old file leaves its name: a kill before the record
  // leaves an unrecorded copy, which is kept as the player's, never lost.
  RecordReplacedCopy(target, kept->number, kept->path);
  const KeptCopyFault fault = keptCopyFault.load();
  const bool stopped = fault != nullptr && !fault(kept->path);
  if (stopped) {
    errno = EIO;
  }
  if (stopped || !ReplaceWith(target, write)) {
    // The old file is still under its name: the copy is no longer needed.
    const int error = errno;
    Unlink(kept->path.c_str());
    errno = error;
    return std::unexpected(KeptReplaceFault::kNotWritten);
  }
  KeptCopyPrune pruned = PruneRecordedCopies(target, kept->number);
  SyncDirectory(kept->path.parent_path());
  if (prune != nullptr) {
    *prune = std::move(pruned);
  }
  return kept->path;
}

namespace {

constexpr std::string_view kStagedSuffix = ".new";

// "<target>.<tag>.new".
fs::path StagedPath(const fs::path& target, std::string_view tag) {
  fs::path staged = target;
  staged += "." + std::string(tag) + std::string(kStagedSuffix);
  return staged;
}

// The tag of a staged file of `targetName` named `name`, when the name is
// one a save gives: a player's "<target>.backup.new" is no staged file.
std::optional<std::string_view> StagedTagOf(std::string_view name, std::string_view targetName) {
  if (!name.starts_with(targetName) || !name.ends_with(kStagedSuffix) ||
      name.size() != targetName.size() + 1 + kStagedTagLength + kStagedSuffix.size() ||
      name[targetName.size()] != '.') {
    return std::nullopt;
  }
  const std::string_view tag = name.substr(targetName.size() + 1, kStagedTagLength);
  return IsStagedTag(tag) ? std::optional(tag) : std::nullopt;
}

// The regular files staged for the target, with their tags.
std::vector<std::pair<std::string, fs::path>> StagedFiles(const fs::path& target) {
  std::vector<std::pair<std::string, fs::path>> staged;
  const std::string targetName = target.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeEc;
    if (const auto tag = StagedTagOf(name, targetName);
        tag && it->symlink_status(typeEc).type() == fs::file_type::regular) {
      staged.emplace_back(std::string(*tag), it->path());
    }
  }
  return staged;
}

}  // namespace

bool IsStagedTag(std::string_view tag) {
  return tag.size() == kStagedTagLength && tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool StageReplacement(FileLock& lock, std::string_view tag, std::span<const uint8_t> bytes) {
  if (!IsStagedTag(tag)) {
    errno = EINVAL;
    return false;
  }
  std::lock_guard guard(*lock.mutex_);
  // Written as a durable replacement is, with the bits and owner of the
  // file it will replace, but under the staged name.
  return WriteThroughTemporary(lock.path_, StagedPath(lock.path_, tag),
                               [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); });
}

std::vector<std::pair<std::string, fs::path>> ListStagedReplacements(const fs::path& target) {
  return StagedFiles(target);
}

bool HasStagedReplacement(FileLock& lock, std::string_view tag) {
  std::lock_guard guard(*lock.mutex_);
  struct stat info {};
  return ::lstat(StagedPath(lock.path_, tag).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {
std::atomic<StagedCommitFault> stagedCommitFault{nullptr};
}  // namespace

void SetStagedCommitFaultForTesting(StagedCommitFault fault) { stagedCommitFault.store(fault); }

bool CommitStagedReplacement(FileLock& lock, std::string_view tag) {
  std::lock_guard guard(*lock.mutex_);
  if (const StagedCommitFault fault = stagedCommitFault.load();
      fault != nullptr && !fault(StagedPath(lock.path_, tag))) {
    errno = EIO;
    return false;
  }
  if (Rename(StagedPath(lock.path_, tag).c_str(), lock.path_.c_str()) != 0) {
    return false;
  }
  SyncDirectory(lock.path_.parent_path());
  return true;
}

void DropStagedReplacements(FileLock& lock, std::string_view keepTag) {
  std::lock_guard guard(*lock.mutex_);
  for (const auto& [tag, path] : StagedFiles(lock.path_)) {
    if (keepTag.empty() || tag != keepTag) {
      Unlink(path.c_str());
    }
  }
}

std::vector<fs::path> SaveFilesBeside(const fs::path& target) {
  const std::string targetName = target.filename().string();
  const std::string prefix = targetName + ".";
  const auto numbered = [](std::string_view digits) {
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) {
      continue;
    }
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::string_view beforeBad = rest.substr(0, rest.size() - std::min(rest.size(), kKeptAsideSuffix.size()));
    const bool damaged =
        rest == kKeptAsideSuffix.substr(1) || (rest.ends_with(kKeptAsideSuffix) && numbered(beforeBad));
    const bool staged = StagedTagOf(name, targetName).has_value();
    // The intent record of a save of the target and the files it pairs.
    const bool intent = rest == "intent" || rest == "kept";
    if (damaged || staged || intent || ReplacedCopyNumber(name, targetName)) {
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::vector<std::pair<uint64_t, fs::path>>> ListReplacedCopies(const fs::path& target) {
  return ReplacedCopies(target.parent_path(), target.filename().string());
}

uint64_t NextReplacedCopyNumber(std::span<const std::pair<uint64_t, fs::path>> copies) {
  return NextReplacedNumber(ReplacedCopyList(copies.begin(), copies.end()));
}

fs::path ReplacedCopyPath(const fs::path& target, uint64_t number) {
  fs::path kept = target;
  kept += "." + std::to_string(number) + std::string(kReplacedSuffix);
  return kept;
}

bool CopyFileToNewName(const fs::path& source, const fs::path& copy) { return CopyToNewName(source, copy); }

bool CopyFileToNewNameStamped(const fs::path& source, const fs::path& copy, int64_t stamp) {
  return CopyToNewName(source, copy, stamp);
}

std::optional<int64_t> FileStamp(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::optional<std::vector<uint8_t>> ReadStoreRecord(const fs::path& path, uint64_t limit) {
  // Not followed, and not waited on: a FIFO or a link under the name is
  // no record.
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    return std::nullopt;
  }
  auto bytes = ReadOpenFile(fd, limit);
  ::close(fd);
  return bytes;
}

namespace {

// Makes the target's first free kept-aside name with `make` (which never
// replaces what is there: false, errno EEXIST); an earlier kept copy, or
// anything else under a name, is passed over.
template <typename Make>
std::optional<fs::path> KeepUnderFreeBadName(const fs::path& target, Make&& make) {
  for (int copy = 1; copy <= kKeptAsideCopies; ++copy) {
    fs::path kept = target;
    kept += copy == 1 ? std::string(kKeptAsideSuffix) : "." + std::to_string(copy) + std::string(kKeptAsideSuffix);
    struct stat info {};
    if (::lstat(kept.c_str(), &info) == 0) {
      continue;
    }
    if (errno != ENOENT) {
      return std::nullopt;
    }
    if (make(kept)) {
      SyncDirectory(target.parent_path());
      return kept;
    }
    if (errno != EEXIST) {
      return std::nullopt;
    }
  }
  errno = EEXIST;
  return std::nullopt;
}

}  // namespace

namespace {

// Moves what is under `path` to the first free "<name>.bad" ... name
// beside it, never replacing anything there; the name it took.
std::optional<fs::path> MoveAsideAsBad(const fs::path& path) {
  return KeepUnderFreeBadName(path, [&](const fs::path& kept) { return RenameNoReplace(path, kept); });
}

}  // namespace

bool WriteStoreRecord(const fs::path& path, std::string_view text) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    const char* what = S_ISLNK(info.st_mode) ? "a link" : S_ISDIR(info.st_mode) ? "a folder" : "no regular file";
    const std::optional<fs::path> aside = MoveAsideAsBad(path);
    if (!aside) {
      const int cause = errno;
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s is %s, not a record of the game's, and cannot be set aside: %s.",
                  PrintableText(path.string()).c_str(), what, std::generic_category().message(cause).c_str());
      errno = cause;
      return false;
    }
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s was %s, not a record of the game's; it was set aside as %s.",
                PrintableText(path.string()).c_str(), what, PrintableText(aside->string()).c_str());
  }
  return WriteThroughTemporary(path, path, [&](int fd) {
    return WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  });
}

bool RemoveSaveFile(const fs::path& path) {
  if (Unlink(path.c_str()) == 0 || errno == ENOENT) {
    return true;
  }
  return false;
}

void SyncFolder(const fs::path& folder) { SyncDirectory(folder); }


std::optional<fs::path> KeepFileAside(FileLock& lock) {
  std::lock_guard guard(*lock.mutex_);
  const fs::path& target = lock.path_;
  return KeepUnderFreeBadName(target, [&](const fs::path& kept) { return RenameNoReplace(target, kept); });
}

std::optional<fs::path> KeepFileCopyAside(FileLock& lock) {
  std::lock_guard guard(*lock.mutex_);
  const fs::path& target = lock.path_;
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  // A link to the file where it stays; a symbolic link is kept as the bytes
  // it leads to, and a file the system will not link is copied.
  bool linkable = ::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  return KeepUnderFreeBadName(target, [&](const fs::path& kept) {
    if (linkable) {
      if (Link(target.c_str(), kept.c_str()) == 0) {
        return true;
      }
      if (errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != EXDEV) {
        return false;
      }
      linkable = false;
    }
    return CopyToNewName(target, kept);
  });
}

std::expected<std::vector<uint8_t>, SaveReadError> ReadSaveContainerLocked(FileLock& lock, uint64_t maxPayload,
                                                                          bool keepBadAside,
                                                                          const SaveValidator& validator,
                                                                          const SaveValidator& wellFormed) {
  if (maxPayload >= SaveContainer::kPayloadLimit) {
    return std::unexpected(SaveReadError{});
  }
  const auto damaged = [&]() -> std::unexpected<SaveReadError> {
    SaveReadError error{SaveReadFault::kDamaged, std::nullopt};
    // A file the player made read-only stays as it is, damaged or not:
    // the read-only bit is theirs to lift.
    struct stat info {};
    error.readOnly = ::stat(lock.Path().c_str(), &info) == 0 && (info.st_mode & kAnyWrite) == 0;
    if (keepBadAside && error.readOnly) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s is damaged and read-only; it stays where it is.",
                  PrintableText(lock.Path().string()).c_str());
    } else if (keepBadAside) {
      error.keptAs = KeepFileAside(lock);
      if (error.keptAs) {
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s is damaged; it was kept as %s.",
                    PrintableText(lock.Path().string()).c_str(), PrintableText(error.keptAs->string()).c_str());
      } else {
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "%s is damaged and cannot be kept aside; it stays where it is.",
                    PrintableText(lock.Path().string()).c_str());
      }
    }
    return std::unexpected(error);
  };
  const uint64_t limit = maxPayload + SaveContainer::kHeaderSize;
  const auto file = ReadWholeFileLocked(lock, limit);
  if (!file) {
    // Only a regular file too large to be a container of this kind is
    // damage; a missing file is no file, and one that is there but cannot
    // be read is left alone and said to be there, so that no writer takes
    // it for missing.
    struct stat info {};
    if (::stat(lock.Path().c_str(), &info) != 0) {
      const bool missing = NothingUnder(lock.Path(), errno);
      return std::unexpected(SaveReadError{missing ? SaveReadFault::kMissing : SaveReadFault::kUnreadable, {}});
    }
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit) {
      return damaged();
    }
    return std::unexpected(SaveReadError{SaveReadFault::kUnreadable, std::nullopt});
  }
  const auto payload = CheckSaveContainer(*file);
  if (!payload || (wellFormed && !wellFormed(*payload))) {
    return damaged();
  }
  if (validator && !validator(*payload)) {
    return std::unexpected(SaveReadError{SaveReadFault::kRefused, std::nullopt});
  }
  return std::vector<uint8_t>(payload->begin(), payload->end());
}

namespace {

// The lock under which a save is read, or what refuses the read before it
// starts: a payload bound that no container holds, or a target that cannot
// be locked.
std::expected<FileLock, SaveReadError> LockSaveForReading(const fs::path& path, uint64_t maxPayload) {
  if (maxPayload >= SaveContainer::kPayloadLimit) {
    return std::unexpected(SaveReadError{});
  }
  std::optional<FileLock> lock = FileLock::Acquire(path);
  if (!lock) {
    // A save that is there, or that cannot even be looked for, cannot be
    // read: no reader may take it for missing.
    const int cause = errno;
    struct stat info {};
    const bool missing = ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
    errno = cause;
    return std::unexpected(SaveReadError{missing ? SaveReadFault::kMissing : SaveReadFault::kUnreadable, {}});
  }
  return std::move(*lock);
}

}  // namespace

std::expected<std::vector<uint8_t>, SaveReadError> ReadSaveContainerOrCopies(const fs::path& path, uint64_t maxPayload,
                                                                            bool keepBadAside,
                                                                            const SaveValidator& validator,
                                                                            const SaveValidator& wellFormed) {
  auto lock = LockSaveForReading(path, maxPayload);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  auto payload = ReadSaveContainerLocked(*lock, maxPayload, keepBadAside, validator, wellFormed);
  if (payload) {
    return payload;
  }
  // The staged files and the kept copies are only ever made whole under
  // their names (a rename or a link), so they are read under the target's
  // lock alone, and none is moved whatever it holds.
  std::vector<fs::path> others;
  {
    std::lock_guard guard(*lock->mutex_);
    for (auto& staged : StagedFiles(lock->path_)) {
      others.push_back(std::move(staged.second));
    }
    if (std::optional<ReplacedCopyList> copies =
            ReplacedCopies(lock->path_.parent_path(), lock->path_.filename().string())) {
      for (auto it = copies->rbegin(); it != copies->rend(); ++it) {
        others.push_back(std::move(it->second));
      }
    }
  }
  for (const fs::path& other : others) {
    const std::optional<std::vector<uint8_t>> file = ReadWholeFile(other, maxPayload + SaveContainer::kHeaderSize);
    if (!file) {
      continue;
    }
    const auto found = CheckSaveContainer(*file);
    if (found && (!wellFormed || wellFormed(*found)) && (!validator || validator(*found))) {
      return std::vector<uint8_t>(found->begin(), found->end());
    }
  }
  return payload;
}

std::expected<std::vector<uint8_t>, SaveReadError> ReadSaveContainerChecked(const fs::path& path, uint64_t maxPayload,
                                                                           bool keepBadAside,
                                                                           const SaveValidator& validator,
                                                                           const SaveValidator& wellFormed) {
  auto lock = LockSaveForReading(path, maxPayload);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  return ReadSaveContainerLocked(*lock, maxPayload, keepBadAside, validator, wellFormed);
}

std::optional<std::vector<uint8_t>> ReadSaveContainer(const fs::path& path, uint64_t maxPayload, bool keepBadAside,
                                                      const SaveValidator& validator) {
  auto payload = ReadSaveContainerChecked(path, maxPayload, keepBadAside, validator);
  if (!payload) {
    return std::nullopt;
  }
  return std::move(*payload);
}

}  // namespace brackwind
