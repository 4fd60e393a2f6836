#include <gtest/gtest.h>

#include "sdl/durable_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sdl/sha1.h"
#include "support/lock_file.h"
#include "support/log_capture.h"
#include "support/permission_bits.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::LockFileIsHeld;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::vector<std::string> DirectoryNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileLock, HoldsFlockOnLockFileBesideTarget) {
  test::TempDir dir("lock");
  const fs::path target = dir / "sub" / "dir" / "HaleRally.ini";
  {
    auto lock = FileLock::Acquire(target);
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(fs::is_directory(dir / "sub" / "dir"));
    EXPECT_EQ(lock->Path(), fs::weakly_canonical(target));
    EXPECT_TRUE(LockFileIsHeld(dir / "sub" / "dir" / "HaleRally.ini.lock"));
  }
  EXPECT_TRUE(fs::exists(dir / "sub" / "dir" / "HaleRally.ini.lock"));
  EXPECT_FALSE(LockFileIsHeld(dir / "sub" / "dir" / "HaleRally.ini.lock"));
  EXPECT_FALSE(fs::exists(target));
}

TEST(FileLock, RefusesPathWithoutFileNameOrUnderAFile) {
  test::TempDir dir("lock");
  EXPECT_FALSE(FileLock::Acquire(dir.path() / "").has_value());
  test::WriteFile(dir / "plain", "x");
  EXPECT_FALSE(FileLock::Acquire(dir / "plain" / "child").has_value());
}

TEST(FileLock, TwoLocksInOneProcessExcludeEachOther) {
  test::TempDir dir("lock");
  const fs::path target = dir / "save.bin";
  auto first = FileLock::Acquire(target);
  ASSERT_TRUE(first.has_value());
  std::atomic<bool> released{false};
  std::atomic<bool> sawRelease{false};
  std::thread second([&] {
    auto lock = FileLock::Acquire(target);
    sawRelease = released.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  released = true;
  first.reset();
  second.join();
  EXPECT_TRUE(sawRelease.load());
}

// A lock file removed on release must not let two holders in at once: one
// that waited on the removed file takes the lock again on the file at the
// path, which the next comer then waits for.
TEST(FileLock, LockFileRemovedOnReleaseStillExcludes) {
  test::TempDir dir("lock");
  const fs::path target = dir / "import.d";
  const fs::path lockFile = dir / "import.d.lock";
  auto first = FileLock::Acquire(target);
  ASSERT_TRUE(first.has_value());
  first->RemoveLockFileOnRelease();
  std::atomic<bool> secondHolds{false};
  std::atomic<bool> heldAtThePath{false};
  std::atomic<bool> letGo{false};
  std::thread second([&] {
    auto lock = FileLock::Acquire(target);
    heldAtThePath = lock && fs::exists(lockFile) && LockFileIsHeld(lockFile);
    secondHolds = true;
    while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  first.reset();
  while (!secondHolds) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(heldAtThePath.load());
  letGo = true;
  second.join();
  // The second holder asked for no removal.
  EXPECT_TRUE(fs::exists(lockFile));
  auto third = FileLock::Acquire(target);
  ASSERT_TRUE(third.has_value());
  third->RemoveLockFileOnRelease();
  third.reset();
  EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{});
}

TEST(FileLock, ExcludesAnotherProcess) {
  test::TempDir dir("lock");
  const fs::path target = dir / "save.bin";
  const fs::path marker = dir / "child-done";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    int status = 1;
    if (auto lock = FileLock::Acquire(target)) {
      const char byte = 'L';
      if (::write(ready[1], &byte, 1) == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = WriteFileDurably(marker, std::string_view("done")) ? 0 : 1;
      }
    }
    ::_exit(status);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // The child holds the lock now; ours must wait for it to let go.
  auto lock = FileLock::Acquire(target);
  ASSERT_TRUE(lock.has_value());
  EXPECT_TRUE(fs::exists(marker)) << "the parent got the lock while the child held it";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A save container is the player's file as a note is: one there that
// cannot be read, or that was made read-only, is left as it is.
TEST(WriteSaveContainer, LeavesWhatCannotBeReadOrWasMadeReadOnly) {
  test::TempDir dir("save-target");
  const std::vector<uint8_t> payload = {1, 2, 3};
  const struct {
    const char* what;
    std::function<void(const fs::path&)> place;
    std::optional<SaveTargetFault> fault;
  } cases[] = {
      {"nothing", [](const fs::path&) {}, std::nullopt},
      {"a save", [&](const fs::path& p) { ASSERT_TRUE(WriteSaveContainer(p, payload)); }, std::nullopt},
      {"a write-only save",
       [&](const fs::path& p) {
         ASSERT_TRUE(WriteSaveContainer(p, payload));
         fs::permissions(p, fs::perms::owner_write);
       },
       SaveTargetFault::kUnreadable},
      {"a read-only save",
       [&](const fs::path& p) {
         ASSERT_TRUE(WriteSaveContainer(p, payload));
         fs::permissions(p, fs::perms::owner_read);
       },
       SaveTargetFault::kReadOnly},
      {"a link that leads nowhere", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); },
       SaveTargetFault::kUnreadable},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, SaveTargetFault::kUnreadable},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir / ("save" + std::to_string(n++));
    c.place(target);
    const fs::file_status before = fs::symlink_status(target);
    std::optional<SaveTargetFault> fault;
    bool written = false;
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      auto lock = FileLock::Acquire(target);
      ASSERT_TRUE(lock);
      fault = CheckSaveTarget(*lock);
      lock.reset();
      written = WriteSaveContainer(target, std::vector<uint8_t>{7});
    }
    EXPECT_EQ(fault, c.fault);
    EXPECT_EQ(written, !c.fault);
    if (c.fault) {
      EXPECT_EQ(fs::symlink_status(target).type(), before.type());
      EXPECT_EQ(fs::symlink_status(target).permissions(), before.permissions());
      EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
  }
}

TEST(ReadWholeFile, ReadsRegularFilesWithinTheLimit) {
  test::TempDir dir("read");
  test::WriteFile(dir / "file", "hello");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_directory(dir / "folder");
  EXPECT_EQ(ReadWholeFile(dir / "file", 5), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(ReadWholeFile(dir / "link", 100)->size(), 5u);
  EXPECT_FALSE(ReadWholeFile(dir / "file", 4).has_value());
  EXPECT_FALSE(ReadWholeFile(dir / "missing", 100).has_value());
  EXPECT_FALSE(ReadWholeFile(dir / "folder", 100).has_value());
  test::WriteFile(dir / "empty", "");
  EXPECT_EQ(ReadWholeFile(dir / "empty", 0), std::vector<uint8_t>());
}

TEST(ReadWholeFile, FileLongerThanItsSizeIsUnreadable) {
  // /proc files report a size of 0 yet hold bytes: the same as a file that
  // grew between the size check and the read.
  ASSERT_TRUE(fs::is_regular_file("/proc/self/status"));
  EXPECT_FALSE(ReadWholeFile("/proc/self/status", 1 << 20).has_value());
}

TEST(WriteFileDurably, ReplacesTargetAndLeavesOnlyTheLockFile) {
  test::TempDir dir("write");
  const fs::path target = dir / "new" / "folder" / "file.txt";
  ASSERT_TRUE(WriteFileDurably(target, std::string_view("first version")));
  ASSERT_TRUE(WriteFileDurably(target, std::string_view("second")));
  EXPECT_EQ(test::ReadFile(target), "second");
  EXPECT_EQ(DirectoryNames(target.parent_path()), (std::vector<std::string>{"file.txt", "file.txt.lock"}));
  ASSERT_TRUE(WriteFileDurably(target, std::string_view()));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(WriteFileDurably, FailedReplaceLeavesNoTemporaryFile) {
  test::TempDir dir("write");
  fs::create_directories(dir / "target" / "inside");
  EXPECT_FALSE(WriteFileDurably(dir / "target", std::string_view("data")));
  EXPECT_TRUE(fs::is_directory(dir / "target" / "inside"));
  EXPECT_EQ(DirectoryNames(dir.path()), (std::vector<std::string>{"target"}));
}

// A FIFO, a socket or a device in place of the target stays what it is: a
// rename would swap it for a plain file (a device node replaced, a waiting
// reader left with nothing). Every durable writer refuses it and leaves no
// lock file beside it; a link that leads to a regular file is written.
TEST(WriteFileDurably, RefusesTargetsThatAreNoRegularFile) {
  test::TempDir dir("special");
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket = dir / "socket";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  // A device node of our own (where the system lets us make one), never one
  // of the machine's: a writer that failed this test would replace it.
  std::vector<fs::path> targets = {fifo, socket};
  std::vector<std::string> names = {"fifo", "socket", "source"};
  if (::mknod((dir / "device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
    targets.push_back(dir / "device");
    names.insert(names.begin(), "device");
  }
  test::WriteFile(dir / "source", "bytes");

  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.filename().string());
    const fs::file_type type = fs::symlink_status(target).type();
    EXPECT_FALSE(WriteFileDurably(target, std::string_view("data")));
    EXPECT_FALSE(WriteSaveContainer(target, Bytes("data")));
    EXPECT_FALSE(CopyFileDurably(dir / "source", target));
    auto lock = FileLock::Acquire(target);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(ReplaceFileDurably(*lock, Bytes("data")));
    lock.reset();
    EXPECT_EQ(fs::symlink_status(target).type(), type);
  }
  EXPECT_EQ(DirectoryNames(dir.path()), names);

  test::WriteFile(dir / "real", "old");
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(WriteFileDurably(dir / "link", std::string_view("new")));
  EXPECT_EQ(test::ReadFile(dir / "link"), "new");
}

TEST(WriteFileDurably, ConcurrentWritersNeverTearTheFile) {
  test::TempDir dir("write");
  const fs::path target = dir / "shared.bin";
  std::vector<std::thread> writers;
  for (char fill : {'a', 'b', 'c', 'd'}) {
    writers.emplace_back([&, fill] {
      const std::string content(100000, fill);
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(WriteFileDurably(target, std::string_view(content)));
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    if (auto lock = FileLock::Acquire(target)) {
      if (auto bytes = ReadWholeFileLocked(*lock, 1 << 20)) {
        ASSERT_EQ(bytes->size(), 100000u);
        EXPECT_EQ(std::count(bytes->begin(), bytes->end(), bytes->front()), 100000);
      }
    }
  }
  for (auto& writer : writers) {
    writer.join();
  }
  EXPECT_EQ(DirectoryNames(dir.path()), (std::vector<std::string>{"shared.bin", "shared.bin.lock"}));
}

TEST(DurableTemporaryName, IsUniqueHiddenAndNamesItsTarget) {
  const std::string a = MakeDurableTemporaryName("HaleRally.ini");
  const std::string b = MakeDurableTemporaryName("HaleRally.ini");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with(".brackwind-save-"));
  EXPECT_TRUE(a.ends_with(".HaleRally.ini"));
  // A name too long to append still gives a name the file system takes.
  EXPECT_LE(MakeDurableTemporaryName(std::string(255, 'n')).size(), 255u);
}

fs::perms Mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(WriteFileDurably, KeepsTheTargetsPermissionBitsAndLeavesReadOnlyTargetsAlone) {
  test::TempDir dir("modes");
  using enum fs::perms;
  for (const fs::perms mode : {owner_read | owner_write, owner_read | owner_write | group_read,
                               owner_all | group_read | group_exec | others_read | others_exec}) {
    const fs::path target = dir / "kept.ini";
    ASSERT_TRUE(WriteFileDurably(target, std::string_view("old")));
    fs::permissions(target, mode);
    ASSERT_TRUE(WriteFileDurably(target, std::string_view("new")));
    EXPECT_EQ(test::ReadFile(target), "new");
    EXPECT_EQ(Mode(target), mode);
  }

  // Read-only on purpose: not replaced, whoever runs the program.
  const fs::path readOnly = dir / "read-only.ini";
  ASSERT_TRUE(WriteFileDurably(readOnly, std::string_view("mine")));
  fs::permissions(readOnly, owner_read | group_read | others_read);
  EXPECT_FALSE(WriteFileDurably(readOnly, std::string_view("theirs")));
  EXPECT_FALSE(CopyFileDurably(dir / "kept.ini", readOnly));
  EXPECT_EQ(test::ReadFile(readOnly), "mine");
  EXPECT_EQ(Mode(readOnly), owner_read | group_read | others_read);

  // A new file gets the usual mode.
  const mode_t umaskBits = ::umask(0);
  ::umask(umaskBits);
  ASSERT_TRUE(WriteFileDurably(dir / "fresh.ini", std::string_view("x")));
  EXPECT_EQ(Mode(dir / "fresh.ini"), static_cast<fs::perms>(0666 & ~umaskBits));
}

// A staged file is written as a durable replacement is: it takes the
// permission bits and the group of the file it will replace, so that the
// rename that brings it in changes neither. What failed, or nothing; run
// in the working folder, which may be a child's that gave up root.
std::string StagedFileTakesTheBitsAndGroup(gid_t other) {
  const fs::path target = "frames.bin";
  if (!WriteFileDurably(target, std::string_view("old"))) return "the target cannot be written";
  if (::chown(target.c_str(), static_cast<uid_t>(-1), other) != 0) return "the target cannot take the group";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::optional<FileLock> lock = FileLock::Acquire(target);
  if (!lock) return "the target cannot be locked";
  const std::string bytes = "new";
  const std::string tag = "0123456789abcdef";
  if (!StageReplacement(*lock, tag, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
    return "nothing was staged";
  }
  if (StageReplacement(*lock, "backup", std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
    return "a name of the player's was taken for a staged one";
  }
  if (!CommitStagedReplacement(*lock, tag)) return "the staged file did not take its name";
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return "the target is gone";
  if (test::ReadFile(target) != "new") return "the target is not the staged file";
  if (info.st_gid != other) return "the group changed";
  if ((info.st_mode & 07777) != 0640u) return "the bits changed";
  return {};
}

TEST(StageReplacement, TakesTheBitsAndGroupOfTheFileItWillReplace) {
  test::TempDir dir("staged-owner");
  const fs::path home = fs::current_path();
  if (::geteuid() != 0) {
    // A group this process may give a file: one of its own groups other
    // than the one its files get.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    const auto found = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != ::getegid(); });
    if (found == groups.end()) {
      GTEST_SKIP() << "this user has no second group to give a file, and cannot take one: the staged file's group "
                      "is not checked";
    }
    fs::current_path(dir.path());
    EXPECT_EQ(StagedFileTakesTheBitsAndGroup(*found), "");
    fs::current_path(home);
    return;
  }
  // Root may give a file any group.
  fs::create_directories(dir / "root");
  fs::current_path(dir / "root");
  EXPECT_EQ(StagedFileTakesTheBitsAndGroup(4321), "");
  fs::current_path(home);
  // An ordinary user only one of its own: the check runs again in a child
  // that gives up root for nobody with a second group, in a folder of its
  // own (entered before, so that no folder above it need be open to it).
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "no user nobody to run the check as an ordinary user";
  // The scratch folder is opened to others for passing through, and every
  // folder above it must be.
  fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  for (fs::path above = dir.path(); above.has_relative_path(); above = above.parent_path()) {
    if ((fs::status(above).permissions() & fs::perms::others_exec) == fs::perms::none) {
      GTEST_SKIP() << above << " is closed to other users: the check is not run as an ordinary user";
    }
  }
  const fs::path folder = dir / "user";
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const gid_t second = 4321;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(result[0]);
    const gid_t groups[] = {nobody->pw_gid, second};
    std::string failed;
    if (::chdir(folder.c_str()) != 0 || ::setgroups(2, groups) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0 || ::geteuid() == 0) {
      failed = "the child could not become nobody";
    } else {
      failed = StagedFileTakesTheBitsAndGroup(second);
    }
    (void)!::write(result[1], failed.data(), failed.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string failed;
  char buffer[256];
  for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;) failed.append(buffer, static_cast<size_t>(got));
  ::close(result[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failed, "") << "as nobody";
}

TEST(WriteFileDurably, RemovesTheTemporaryFilesThatKilledWritersOfItsTargetLeft) {
  test::TempDir dir("stale");
  const fs::path target = dir / "ghost-frames.bin";
  // Writers of a large file killed at random points.
  const std::string payload(4 << 20, 'g');
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        (void)WriteFileDurably(target, std::string_view(payload));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 3 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  // And one of each kind whose name tells it apart: the target's, another
  // file's and one without a target name.
  test::WriteFile(dir / ".brackwind-save-17-3.ghost-frames.bin", "stale");
  test::WriteFile(dir / ".brackwind-save-17-4.other.bin", "another target's");
  test::WriteFile(dir / ".brackwind-save-17-5", "no target");

  ASSERT_TRUE(WriteFileDurably(target, std::string_view("final")));
  EXPECT_EQ(test::ReadFile(target), "final");
  EXPECT_EQ(DirectoryNames(dir.path()),
            (std::vector<std::string>{".brackwind-save-17-4.other.bin", ".brackwind-save-17-5", "ghost-frames.bin",
                                      "ghost-frames.bin.lock"}));
}

// The process's own files (its cache's) are written without a lock file
// beside them and without the refusals that keep a player's file (one made
// read-only is replaced); a killed writer's temporary goes with the next
// write, and a failed write leaves none and tells its cause.
TEST(WriteOwnFileDurably, WritesWithoutALockAndLeavesNoTemporary) {
  test::TempDir dir("own");
  const fs::path target = dir / "tree-record";
  test::WriteFile(dir / ".brackwind-save-17-3.tree-record", "stale");
  ASSERT_TRUE(WriteOwnFileDurably(target, "first"));
  fs::permissions(target, fs::perms::owner_read);
  ASSERT_TRUE(WriteOwnFileDurably(target, "second"));
  EXPECT_EQ(test::ReadFile(target), "second");
  EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"tree-record"});
  fs::create_directories(dir / "folder" / "inside");
  errno = 0;
  EXPECT_FALSE(WriteOwnFileDurably(dir / "folder", "data"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(DirectoryNames(dir.path()), (std::vector<std::string>{"folder", "tree-record"}));
}

// The store's own records are never followed: a link under a record's
// name leads to a file of the player's, which keeps its bytes and gets no
// lock file beside it; a link, a folder or a FIFO under the name is set
// aside, named in the log, and the record is written all the same.
TEST(StoreRecord, IsNeverFollowedAndWhatTakesItsNameIsSetAside) {
  test::TempDir dir("record");
  const fs::path theirs = dir / "home" / "notes.txt";
  test::WriteFile(theirs, "the player's own");
  const struct {
    const char* what;
    std::function<void(const fs::path&)> place;
  } kinds[] = {
      {"a link to a file of the player's", [&](const fs::path& record) { fs::create_symlink(theirs, record); }},
      {"a link that leads nowhere", [&](const fs::path& record) { fs::create_symlink(dir / "nowhere", record); }},
      {"a folder", [](const fs::path& record) { fs::create_directories(record / "inside"); }},
      {"a link to a folder", [&](const fs::path& record) { fs::create_directory_symlink(dir / "home", record); }},
      {"a FIFO", [](const fs::path& record) { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const fs::path store = dir / "store";
    fs::remove_all(store);
    fs::create_directories(store);
    const fs::path record = store / "frames.intent";
    kind.place(record);
    const fs::file_type type = fs::symlink_status(record).type();
    EXPECT_EQ(ReadStoreRecord(record, 1024), std::nullopt);
    test::LogCapture log;
    ASSERT_TRUE(WriteStoreRecord(record, "record text"));
    EXPECT_EQ(ReadStoreRecord(record, 1024), std::optional(std::vector<uint8_t>{'r', 'e', 'c', 'o', 'r', 'd', ' ',
                                                                                 't', 'e', 'x', 't'}));
    EXPECT_EQ(fs::symlink_status(store / "frames.intent.bad").type(), type);
    EXPECT_EQ(log.Count(record.string() + " was "), 1u);
    EXPECT_EQ(log.Count("it was set aside as " + (store / "frames.intent.bad").string()), 1u);
    EXPECT_EQ(test::ReadFile(theirs), "the player's own");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(DirectoryNames(dir / "home"), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(DirectoryNames(store), (std::vector<std::string>{"frames.intent", "frames.intent.bad"}));
  }
  // A record of the store's is replaced in place, nothing set aside, and a
  // second one taken aside goes to the next free name.
  const fs::path record = dir / "store" / "frames.intent";
  ASSERT_TRUE(WriteStoreRecord(record, "again"));
  EXPECT_EQ(test::ReadFile(record), "again");
  fs::remove(record);
  fs::create_directory(record);
  ASSERT_TRUE(WriteStoreRecord(record, "third"));
  EXPECT_TRUE(fs::is_directory(dir / "store" / "frames.intent.2.bad"));
}

std::string Container(std::string_view magic, uint64_t length, std::string_view digest, std::string_view payload) {
  std::string file(magic);
  for (int i = 0; i < 8; ++i) {
    file.push_back(static_cast<char>(length >> (8 * i)));
  }
  return file.append(digest).append(payload);
}

TEST(SaveContainer, WritesTheDocumentedLayoutAndReadsItBack) {
  test::TempDir dir("save");
  const fs::path target = dir / "notes" / "note-1";
  const std::string payload = "race progress";
  ASSERT_TRUE(WriteSaveContainer(target, Bytes(payload)));
  EXPECT_EQ(test::ReadFile(target), Container("BrackSV1", payload.size(), Sha1Hex(payload), payload));
  EXPECT_EQ(ReadSaveContainer(target, payload.size(), true), std::vector<uint8_t>(payload.begin(), payload.end()));
  EXPECT_TRUE(fs::exists(dir / "notes" / "note-1.lock"));
}

TEST(SaveContainer, EmptyPayloadIsGood) {
  test::TempDir dir("save");
  test::WriteFile(dir / "empty", Container("BrackSV1", 0, Sha1Hex(""), ""));
  ASSERT_EQ(fs::file_size(dir / "empty"), 56u);
  EXPECT_EQ(ReadSaveContainer(dir / "empty", 0, true), std::vector<uint8_t>());
}

TEST(SaveContainer, DamagedContainersAreRefusedAndKeptAsideOnRequest) {
  const std::string payload = "payload bytes";
  const std::string digest = Sha1Hex(payload);
  std::string upper = digest;
  for (auto& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::string flipped = Container("BrackSV1", payload.size(), digest, payload);
  flipped.back() ^= 1;
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"length one larger", Container("BrackSV1", payload.size() + 1, digest, payload)},
      {"length one smaller", Container("BrackSV1", payload.size() - 1, digest, payload)},
      {"magic differs in one byte", Container("BrackSV2", payload.size(), digest, payload)},
      {"magic in other letter case", Container("bracksv1", payload.size(), digest, payload)},
      {"digest in upper case", Container("BrackSV1", payload.size(), upper, payload)},
      {"payload changed", flipped},
      {"shorter than the header", std::string("BrackSV1").append(20, '\0')},
  };
  test::TempDir dir("save");
  for (const auto& c : cases) {
    const fs::path folder = dir / c.what;
    const fs::path file = folder / "note";
    test::WriteFile(file, c.file);
    EXPECT_FALSE(ReadSaveContainer(file, 100, false).has_value()) << c.what;
    EXPECT_TRUE(fs::exists(file)) << c.what;
    // Asked to, the read keeps the damaged file aside rather than deleting
    // it, under a name no read takes for the original.
    const auto read = ReadSaveContainerChecked(file, 100, true);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error().fault, SaveReadFault::kDamaged) << c.what;
    EXPECT_EQ(read.error().keptAs, fs::weakly_canonical(folder / "note.bad")) << c.what;
    EXPECT_FALSE(fs::exists(file)) << c.what;
    EXPECT_EQ(test::ReadFile(folder / "note.bad"), c.file) << c.what;
  }
}

TEST(SaveContainer, ValidatorDecidesLast) {
  test::TempDir dir("save");
  const fs::path file = dir / "note";
  ASSERT_TRUE(WriteSaveContainer(file, Bytes("abc")));
  size_t seen = 0;
  const SaveValidator reject = [&](std::span<const uint8_t> payload) {
    seen = payload.size();
    return false;
  };
  EXPECT_FALSE(ReadSaveContainer(file, 100, false, reject).has_value());
  EXPECT_EQ(seen, 3u);
  EXPECT_TRUE(ReadSaveContainer(file, 100, false, [](std::span<const uint8_t>) { return true; }).has_value());
  // A good container the validator refuses is of no use here, but no
  // damage: it stays where it is.
  const std::string before = test::ReadFile(file);
  const auto refused = ReadSaveContainerChecked(file, 100, true, reject);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().fault, SaveReadFault::kRefused);
  EXPECT_EQ(test::ReadFile(file), before);
  EXPECT_TRUE(ReadSaveContainer(file, 100, true).has_value());
  EXPECT_FALSE(fs::exists(dir / "note.bad"));
  // The well-formedness check, though, marks damage.
  const auto malformed = ReadSaveContainerChecked(file, 100, true, {}, reject);
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().fault, SaveReadFault::kDamaged);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir / "note.bad"));
}

TEST(SaveContainer, PayloadOverTheLimitFailsAndIsRemovedOnlyOnRequest) {
  test::TempDir dir("save");
  const fs::path file = dir / "note";
  ASSERT_TRUE(WriteSaveContainer(file, Bytes("0123456789")));
  EXPECT_FALSE(ReadSaveContainer(file, 9, false).has_value());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(ReadSaveContainer(file, 10, false).has_value());
  const std::string bytes = test::ReadFile(file);
  EXPECT_FALSE(ReadSaveContainer(file, 9, true).has_value());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(test::ReadFile(dir / "note.bad"), bytes);
}

// Only nothing under the name is a missing file; anything there that
// cannot be read (a link that leads nowhere, or into a folder this process
// may not enter, too) is said to be there, so that no writer takes it for
// missing, and stays as it is.
TEST(SaveContainer, MissingAndUnreadableFilesAreNoDamage) {
  test::TempDir dir("save");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_TRUE(WriteSaveContainer(dir / "write-only", Bytes("mine")));
  fs::permissions(dir / "write-only", fs::perms::owner_write);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(WriteSaveContainer(dir / "closed" / "note", Bytes("mine")));
  fs::create_symlink(dir / "closed" / "note", dir / "into-closed");
  const std::string bytes = test::ReadFile(dir / "write-only");
  const struct {
    const char* name;
    SaveReadFault fault;
  } cases[] = {{"missing", SaveReadFault::kMissing},
               {"dangling", SaveReadFault::kUnreadable},
               {"write-only", SaveReadFault::kUnreadable},
               {"fifo", SaveReadFault::kUnreadable},
               {"into-closed", SaveReadFault::kUnreadable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is closed once the lock is held: a process that may not
    // enter it cannot take the lock of a link into it at all.
    auto lock = FileLock::Acquire(dir / c.name);
    ASSERT_TRUE(lock);
    fs::permissions(dir / "closed", fs::perms::none);
    std::expected<std::vector<uint8_t>, SaveReadError> read;
    {
      test::PermissionBitsHold hold;
      ASSERT_TRUE(hold.Active());
      read = ReadSaveContainerLocked(*lock, 100, true);
    }
    fs::permissions(dir / "closed", fs::perms::owner_all);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().fault, c.fault);
    EXPECT_FALSE(read.error().keptAs.has_value());
  }
  EXPECT_EQ(test::ReadFile(dir / "write-only"), bytes);
  EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::symlink_status(dir / "dangling").type(), fs::file_type::symlink);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(fs::symlink_status(dir / "into-closed").type(), fs::file_type::symlink);
  EXPECT_FALSE(fs::exists(dir / "write-only.bad"));
}

// Each damaged file gets a kept name of its own: an earlier kept copy (or
// anything else of that name) is never replaced, and no lock file is made
// for a kept name.
TEST(KeepFileAside, NeverReplacesAnEarlierCopy) {
  test::TempDir dir("keep");
  const fs::path file = dir / "ghost-frames.bin";
  std::vector<std::string> kept;
  for (int round = 1; round <= 3; ++round) {
    test::WriteFile(file, "round " + std::to_string(round));
    auto lock = FileLock::Acquire(file);
    ASSERT_TRUE(lock);
    const auto path = KeepFileAside(*lock);
    ASSERT_TRUE(path);
    kept.push_back(path->filename().string());
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"ghost-frames.bin.bad", "ghost-frames.bin.2.bad", "ghost-frames.bin.3.bad"}));
  EXPECT_EQ(test::ReadFile(dir / "ghost-frames.bin.bad"), "round 1");
  EXPECT_EQ(test::ReadFile(dir / "ghost-frames.bin.3.bad"), "round 3");
  EXPECT_EQ(DirectoryNames(dir.path()), (std::vector<std::string>{"ghost-frames.bin.2.bad", "ghost-frames.bin.3.bad",
                                                                   "ghost-frames.bin.bad", "ghost-frames.bin.lock"}));
  EXPECT_TRUE(IsKeptAsideName("x.bad"));
  EXPECT_TRUE(IsKeptAsideName("x.12.bad"));
  EXPECT_FALSE(IsKeptAsideName(".bad"));
  EXPECT_FALSE(IsKeptAsideName("x.BAD"));
  EXPECT_FALSE(IsKeptAsideName("x.badge"));
}

// The hundredth kept name is the last: with it taken too, the damaged file
// stays where it is and nothing kept is replaced.
TEST(KeepFileAside, TheHundredthNameIsTheLast) {
  test::TempDir dir("keep-last");
  const fs::path file = dir / "note";
  test::WriteFile(dir / "note.bad", "kept 1");
  for (int copy = 2; copy <= 99; ++copy) {
    test::WriteFile(dir / ("note." + std::to_string(copy) + ".bad"), "kept " + std::to_string(copy));
  }
  test::WriteFile(file, "damaged 100");
  auto lock = FileLock::Acquire(file);
  ASSERT_TRUE(lock);
  EXPECT_EQ(KeepFileAside(*lock), dir / "note.100.bad");
  EXPECT_EQ(test::ReadFile(dir / "note.100.bad"), "damaged 100");
  test::WriteFile(file, "damaged 101");
  EXPECT_EQ(KeepFileAside(*lock), std::nullopt);
  EXPECT_EQ(test::ReadFile(file), "damaged 101");
  EXPECT_EQ(test::ReadFile(dir / "note.100.bad"), "damaged 100");
  EXPECT_EQ(test::ReadFile(dir / "note.99.bad"), "kept 99");
  EXPECT_FALSE(fs::exists(dir / "note.101.bad"));
}

// A replaced file stays beside the new one under a name that says it was
// replaced; only the newest few such copies stay, the oldest going first,
// and a damaged file's kept copy is never among those dropped.
TEST(ReplaceFileKeepingCopy, KeepsTheNewestReplacedCopiesBesideTheNewFile) {
  test::TempDir dir("replace-keep");
  const fs::path file = dir / "note";
  test::WriteFile(dir / "note.bad", "damaged");
  auto lock = FileLock::Acquire(file);
  ASSERT_TRUE(lock);
  const auto first = ReplaceFileKeepingCopy(*lock, Bytes("version 0"));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::nullopt);  // nothing was there to keep
  for (int version = 1; version <= 8; ++version) {
    const auto kept = ReplaceFileKeepingCopy(*lock, Bytes("version " + std::to_string(version)));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, dir / ("note." + std::to_string(version) + ".replaced"));
    EXPECT_EQ(test::ReadFile(**kept), "version " + std::to_string(version - 1));
  }
  EXPECT_EQ(test::ReadFile(file), "version 8");
  EXPECT_EQ(DirectoryNames(dir.path()),
            (std::vector<std::string>{"note", "note.4.replaced", "note.5.replaced", "note.6.replaced",
                                      "note.7.replaced", "note.8.replaced", "note.bad", "note.kept", "note.lock"}));
  EXPECT_EQ(test::ReadFile(dir / "note.4.replaced"), "version 3");
  EXPECT_EQ(test::ReadFile(dir / "note.bad"), "damaged");

  for (const char* name : {"x.1.replaced", "x.12.replaced", "a.b.3.replaced"}) EXPECT_TRUE(IsKeptAsideName(name)) << name;
  for (const char* name : {"x.replaced", ".3.replaced", "x.3a.replaced", "x.3.REPLACED", "x.3.replaced.lock"}) {
    EXPECT_FALSE(IsKeptAsideName(name)) << name;
  }
}

// The copies of a note whose name extends another's ("GHOST 10" of
// "GHOST 1") are not the shorter name's: they neither set its next number
// nor count when its copies are pruned.
TEST(ReplaceFileKeepingCopy, CopiesOfALongerNameAreNotCounted) {
  test::TempDir dir("replace-longer");
  const fs::path file = dir / "GHOST 1";
  test::WriteFile(file, "ghost 1");
  auto lock = FileLock::Acquire(file);
  ASSERT_TRUE(lock);
  for (int copy = 1; copy <= 5; ++copy) ASSERT_TRUE(ReplaceFileKeepingCopy(*lock, Bytes(std::to_string(copy))));
  for (int copy = 6; copy <= 20; ++copy) test::WriteFile(dir / ("GHOST 10." + std::to_string(copy) + ".replaced"), "");
  const auto kept = ReplaceFileKeepingCopy(*lock, Bytes("new"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, dir / "GHOST 1.6.replaced");
  EXPECT_FALSE(fs::exists(dir / "GHOST 1.1.replaced"));
  EXPECT_TRUE(fs::exists(dir / "GHOST 1.2.replaced"));
  for (int copy = 6; copy <= 20; ++copy) EXPECT_TRUE(fs::exists(dir / ("GHOST 10." + std::to_string(copy) + ".replaced")));
}

// A kept name whose number cannot be followed (eighteen nines) never blocks
// the file: the next copy follows the highest one that leaves room, and
// pruning leaves the odd name alone.
TEST(ReplaceFileKeepingCopy, ACopyNumberedAtTheTopDoesNotBlockTheNext) {
  test::TempDir dir("replace-top");
  const fs::path file = dir / "NOTE 02";
  const fs::path top = dir / "NOTE 02.999999999999999999.replaced";
  ASSERT_TRUE(WriteFileDurably(file, std::string_view("v0")));
  auto lock = FileLock::Acquire(file);
  ASSERT_TRUE(lock);
  for (int copy = 1; copy <= 5; ++copy) ASSERT_TRUE(ReplaceFileKeepingCopy(*lock, Bytes("old")));
  test::WriteFile(top, "someone's");
  for (int version = 1; version <= 2; ++version) {
    const auto kept = ReplaceFileKeepingCopy(*lock, Bytes("v" + std::to_string(version)));
    ASSERT_TRUE(kept) << version;
    EXPECT_EQ(*kept, dir / ("NOTE 02." + std::to_string(5 + version) + ".replaced"));
  }
  EXPECT_EQ(test::ReadFile(file), "v2");
  EXPECT_EQ(test::ReadFile(top), "someone's");
  EXPECT_EQ(DirectoryNames(dir.path()),
            (std::vector<std::string>{"NOTE 02", "NOTE 02.3.replaced", "NOTE 02.4.replaced", "NOTE 02.5.replaced",
                                      "NOTE 02.6.replaced", "NOTE 02.7.replaced", top.filename().string(),
                                      "NOTE 02.kept", "NOTE 02.lock"}));
}

// The writer's refusals hold before any copy is made: a read-only file and
// one that is no regular file stay as they are, with nothing new beside
// them. A symbolic link is kept as the bytes it led to.
TEST(ReplaceFileKeepingCopy, RefusalsLeaveEverythingAsItWas) {
  test::TempDir dir("replace-refused");
  const fs::path readOnly = dir / "read-only";
  test::WriteFile(readOnly, "mine");
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& target : {readOnly, fifo}) {
    SCOPED_TRACE(target.filename().string());
    auto lock = FileLock::Acquire(target);
    ASSERT_TRUE(lock);
    const auto result = ReplaceFileKeepingCopy(*lock, Bytes("theirs"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), KeptReplaceFault::kRefused);
  }
  EXPECT_EQ(test::ReadFile(readOnly), "mine");
  EXPECT_EQ(Mode(readOnly), fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(DirectoryNames(dir.path()), (std::vector<std::string>{"fifo", "read-only", "read-only.lock"}));

  // A link counts as the file it leads to: to a read-only file it is
  // refused, and one that leads nowhere is refused as no regular file is.
  fs::create_symlink(readOnly, dir / "to-read-only");
  {
    auto lock = FileLock::Acquire(dir / "to-read-only");
    ASSERT_TRUE(lock);
    const auto refused = ReplaceFileKeepingCopy(*lock, Bytes("theirs"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), KeptReplaceFault::kRefused);
    EXPECT_EQ(test::ReadFile(readOnly), "mine");
  }
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  {
    auto lock = FileLock::Acquire(dir / "dangling");
    ASSERT_TRUE(lock);
    const auto refused = ReplaceFileKeepingCopy(*lock, Bytes("theirs"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), KeptReplaceFault::kRefused);
  }
  EXPECT_EQ(fs::symlink_status(dir / "dangling").type(), fs::file_type::symlink);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_FALSE(fs::exists(dir / "dangling.lock"));
  EXPECT_FALSE(fs::exists(dir / "to-read-only.1.replaced"));

  test::WriteFile(dir / "elsewhere", "linked");
  fs::create_symlink(dir / "elsewhere", dir / "link");
  auto lock = FileLock::Acquire(dir / "link");
  ASSERT_TRUE(lock);
  const auto kept = ReplaceFileKeepingCopy(*lock, Bytes("new"));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(fs::symlink_status(**kept).type(), fs::file_type::regular);
  EXPECT_EQ(test::ReadFile(**kept), "linked");
  EXPECT_EQ(test::ReadFile(dir / "link"), "new");
}

bool KillBetweenSteps(const fs::path&) {
  ::raise(SIGKILL);
  return true;
}
bool FailBetweenSteps(const fs::path&) { return false; }

// Killed or failing between keeping the copy and writing the new file, the
// name still holds the old file; a failure takes its copy back, and the
// next replacement goes on from there.
TEST(ReplaceFileKeepingCopy, TheNameHoldsTheOldFileWhenTheWriterStopsBetweenItsSteps) {
  test::TempDir dir("replace-stopped");
  const fs::path file = dir / "note";
  ASSERT_TRUE(WriteFileDurably(file, std::string_view("old")));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetKeptCopyFaultForTesting(KillBetweenSteps);
    auto lock = FileLock::Acquire(file);
    (void)(lock && ReplaceFileKeepingCopy(*lock, Bytes("new")));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(test::ReadFile(file), "old");
  EXPECT_EQ(test::ReadFile(dir / "note.1.replaced"), "old");

  SetKeptCopyFaultForTesting(FailBetweenSteps);
  auto lock = FileLock::Acquire(file);
  ASSERT_TRUE(lock);
  const auto failed = ReplaceFileKeepingCopy(*lock, Bytes("new"));
  SetKeptCopyFaultForTesting(nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), KeptReplaceFault::kNotWritten);
  EXPECT_EQ(test::ReadFile(file), "old");
  EXPECT_FALSE(fs::exists(dir / "note.2.replaced"));

  const auto kept = ReplaceFileKeepingCopy(*lock, Bytes("new"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, dir / "note.2.replaced");
  EXPECT_EQ(test::ReadFile(file), "new");
  EXPECT_EQ(DirectoryNames(dir.path()),
            (std::vector<std::string>{"note", "note.1.replaced", "note.2.replaced", "note.kept", "note.lock"}));
}

int RefuseLinks(KeptCopyStep step) { return step == KeptCopyStep::kLink ? EPERM : 0; }

// Where hard links are refused (a file system without them, protected
// links), a flushed copy with the old file's bytes and permission bits
// serves instead.
TEST(ReplaceFileKeepingCopy, AFlushedCopyServesWhereLinksAreRefused) {
  test::TempDir dir("replace-copy");
  const fs::path file = dir / "note";
  ASSERT_TRUE(WriteFileDurably(file, std::string_view("old")));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  auto lock = FileLock::Acquire(file);
  ASSERT_TRUE(lock);
  SetKeptCopyStepFaultForTesting(RefuseLinks);
  const auto kept = ReplaceFileKeepingCopy(*lock, Bytes("new"));
  SetKeptCopyStepFaultForTesting(nullptr);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, dir / "note.1.replaced");
  struct stat copy {};
  ASSERT_EQ(::stat((*kept)->c_str(), &copy), 0);
  EXPECT_NE(copy.st_ino, before.st_ino);
  EXPECT_EQ(copy.st_mode, before.st_mode);
  EXPECT_EQ(test::ReadFile(**kept), "old");
  EXPECT_EQ(test::ReadFile(file), "new");
  EXPECT_EQ(DirectoryNames(dir.path()),
            (std::vector<std::string>{"note", "note.1.replaced", "note.kept", "note.lock"}));
}

int listingsMade = 0;
int FailFirstListing(KeptCopyStep step) {
  return step == KeptCopyStep::kListCopies && ++listingsMade == 1 ? EIO : 0;
}

// Where no copy can be kept the file is not replaced (kNotKept, which the
// import advises on), and nothing beside it changes: names taken by other
// things, or a folder that cannot be listed, whose copies' numbers a guess
// could put below the old ones and prune at once.
TEST(ReplaceFileKeepingCopy, WithoutACopyKeptTheFileStays) {
  test::TempDir dir("replace-not-kept");
  const fs::path file = dir / "note";
  ASSERT_TRUE(WriteFileDurably(file, std::string_view("old")));
  for (int copy = 2; copy <= 6; ++copy) test::WriteFile(dir / ("note." + std::to_string(copy) + ".replaced"), "older");
  const std::vector<std::string> names = DirectoryNames(dir.path());
  auto lock = FileLock::Acquire(file);
  ASSERT_TRUE(lock);

  listingsMade = 0;
  SetKeptCopyStepFaultForTesting(FailFirstListing);
  const auto unlisted = ReplaceFileKeepingCopy(*lock, Bytes("new"));
  SetKeptCopyStepFaultForTesting(nullptr);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), KeptReplaceFault::kNotKept);
  EXPECT_EQ(test::ReadFile(file), "old");
  EXPECT_EQ(DirectoryNames(dir.path()), names);

  // A folder the writer may write to but not list.
  fs::permissions(dir.path(), fs::perms::owner_write | fs::perms::owner_exec);
  std::optional<KeptReplaceFault> unlistable;
  {
    test::PermissionBitsHold hold;
    ASSERT_TRUE(hold.Active());
    const auto result = ReplaceFileKeepingCopy(*lock, Bytes("new"));
    if (!result) unlistable = result.error();
  }
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(unlistable, KeptReplaceFault::kNotKept);
  EXPECT_EQ(test::ReadFile(file), "old");
  EXPECT_EQ(DirectoryNames(dir.path()), names);

  // Sixteen names in a row taken by folders.
  for (int copy = 7; copy <= 22; ++copy) fs::create_directory(dir / ("note." + std::to_string(copy) + ".replaced"));
  const auto taken = ReplaceFileKeepingCopy(*lock, Bytes("new"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), KeptReplaceFault::kNotKept);
  EXPECT_EQ(test::ReadFile(file), "old");
  EXPECT_EQ(test::ReadFile(dir / "note.2.replaced"), "older");
}

// Of the copies under a kept copy's name only those the store made, and
// unchanged since, are its own to count and prune: a backup of the
// player's under such a name (one it never made, or one it made and the
// player wrote over), and one the player made read-only, stay through any
// number of replacements and are not counted among the newest kept; the
// read-only ones are named for the caller's log.
TEST(ReplaceFileKeepingCopy, OnlyTheCopiesTheStoreMadeAreCountedAndPruned) {
  test::TempDir dir("replace-players");
  const fs::path file = dir / "SEASON";
  ASSERT_TRUE(WriteFileDurably(file, std::string_view("v0")));
  auto lock = FileLock::Acquire(file);
  ASSERT_TRUE(lock);
  const auto replace = [&](int version, KeptCopyPrune* prune = nullptr) {
    const auto kept = ReplaceFileKeepingCopy(*lock, Bytes("v" + std::to_string(version)), prune);
    return kept && *kept ? (*kept)->filename().string() : std::string("(none)");
  };
  EXPECT_EQ(replace(1), "SEASON.1.replaced");  // holds v0
  EXPECT_EQ(replace(2), "SEASON.2.replaced");  // v1
  EXPECT_EQ(replace(3), "SEASON.3.replaced");  // v2
  // The player protects the newest, overwrites the oldest with a backup of
  // their own, and puts another backup above them all.
  fs::permissions(dir / "SEASON.3.replaced", fs::perms::owner_read | fs::perms::group_read);
  test::WriteFile(dir / "SEASON.1.replaced", "the player's backup");
  test::WriteFile(dir / "SEASON.9.replaced", "another backup");
  test::PermissionBitsHold hold;
  ASSERT_TRUE(hold.Active());
  KeptCopyPrune prune;
  for (int version = 4; version <= 9; ++version) {
    SCOPED_TRACE(version);
    EXPECT_EQ(replace(version, &prune), "SEASON." + std::to_string(version + 6) + ".replaced");
    // The read-only copy is named each time it is passed over.
    EXPECT_EQ(prune.readOnly, std::vector<fs::path>{dir / "SEASON.3.replaced"});
    // Five of the store's own stay beside the player's three: copy 2 goes
    // only with the sixth of its own (the fifth of these saves). Counted,
    // the read-only copy would take it a save earlier.
    const bool twoPruned = version >= 8;
    EXPECT_EQ(fs::exists(dir / "SEASON.2.replaced"), !twoPruned);
  }
  EXPECT_EQ(DirectoryNames(dir.path()),
            (std::vector<std::string>{"SEASON", "SEASON.1.replaced", "SEASON.11.replaced", "SEASON.12.replaced",
                                      "SEASON.13.replaced", "SEASON.14.replaced", "SEASON.15.replaced",
                                      "SEASON.3.replaced", "SEASON.9.replaced", "SEASON.kept", "SEASON.lock"}));
  EXPECT_EQ(test::ReadFile(dir / "SEASON.1.replaced"), "the player's backup");
  EXPECT_EQ(test::ReadFile(dir / "SEASON.3.replaced"), "v2");
  EXPECT_EQ(test::ReadFile(dir / "SEASON.9.replaced"), "another backup");
  EXPECT_EQ(test::ReadFile(dir / "SEASON.11.replaced"), "v4");
}

// The rule itself, on units of two files as a pair save keeps them: a
// lead copy the player put back in place of the store's keeps its
// companion beside it; a companion kept on its own counts for nothing and
// goes with the older ones.
TEST(PruneKeptCopies, RemovesOnlyWhatTheStoreMadeAndKeepsEachLeadWithItsCompanion) {
  test::TempDir dir("prune-units");
  const auto file = [&](const std::string& name) {
    test::WriteFile(dir / name, name);
    return dir / name;
  };
  std::vector<KeptCopyUnit> units;
  // 1: both the store's; 2: the lead the player's; 3: a companion alone.
  units.push_back({1, {{file("n.1"), true}, {file("c.1"), true}}, true});
  units.push_back({2, {{file("n.2"), false}, {file("c.2"), true}}, true});
  units.push_back({3, {{dir / "n.3", false}, {file("c.3"), true}}, false});
  for (uint64_t number = 4; number <= 8; ++number) {
    const std::string n = std::to_string(number);
    units.push_back({number, {{file("n." + n), true}, {file("c." + n), true}}, true});
  }
  // Above the bound: not of the sequence.
  units.push_back({20, {{file("n.20"), true}}, true});
  const KeptCopyPrune prune = PruneKeptCopies(units, 9);
  EXPECT_TRUE(prune.readOnly.empty());
  EXPECT_EQ(DirectoryNames(dir.path()),
            (std::vector<std::string>{"c.2", "c.4", "c.5", "c.6", "c.7", "c.8", "n.2", "n.20", "n.4", "n.5", "n.6",
                                      "n.7", "n.8"}));
}

TEST(SaveContainer, MissingFileCreatesOnlyDirectoriesAndLockFile) {
  test::TempDir dir("save");
  EXPECT_FALSE(ReadSaveContainer(dir / "pak" / "missing", 100, true).has_value());
  EXPECT_EQ(DirectoryNames(dir / "pak"), (std::vector<std::string>{"missing.lock"}));
}

TEST(SaveContainer, UnrepresentableLimitIsRefused) {
  test::TempDir dir("save");
  ASSERT_TRUE(WriteSaveContainer(dir / "note", Bytes("x")));
  EXPECT_FALSE(ReadSaveContainer(dir / "note", SaveContainer::kPayloadLimit, false).has_value());
  EXPECT_TRUE(ReadSaveContainer(dir / "note", SaveContainer::kPayloadLimit - 1, false).has_value());
}

}  // namespace
}  // namespace brackwind
