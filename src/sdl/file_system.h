#pragma once
// Small file-system helpers that every layer uses: type tests that never
// throw, the plain form of a directory path, UTF-8 path conversion, unique
// names for temporary entries, whole-file reads, and the removal of trees
// that may hold read-only entries. There is one copy of each, here.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brackwind {

// Whether `path` is a directory / a regular file (symbolic links followed);
// false on any error.
bool IsDirectory(const std::filesystem::path& path);
bool IsRegularFile(const std::filesystem::path& path);

// The lexically normal path without trailing separators ("a/b/" gives
// "a/b"), so that its parent is the directory that holds it. A root stays a
// root.
std::filesystem::path PlainDirectory(const std::filesystem::path& path);

// True for a path that names a root ("/", or empty), trailing separators
// and dots ignored.
bool IsRootDirectory(const std::filesystem::path& path);

// A path's UTF-8 text with slashes between components (also for any
// backslash in it), as alias files and messages write paths.
std::string PathToGenericUtf8(const std::filesystem::path& path);
// The path named by UTF-8 text.
std::filesystem::path PathFromUtf8(std::string_view text);

// The steady clock's current value in nanoseconds as decimal text: the
// changing part of names of temporary entries (write checks, staging
// directories, temporary files).
std::string SteadyClockName();

// Why a whole-file read failed: the file could not be opened, or a read
// failed after it was opened (a directory, a failing disk). Callers word
// their own message from it.
enum class FileReadError { kOpen, kRead };

// The whole file in binary mode, read to its end; an empty vector for an
// empty file. There is no size limit and no test of the file's type: pipes
// and devices are read as they come (ReadWholeFile in durable_file.h is the
// bounded reader for regular files).
std::expected<std::vector<uint8_t>, FileReadError> LoadFileBytes(const std::filesystem::path& path);

// Makes a file or a directory and everything below it writable again (owner
// write, and owner search for directories). Symbolic links are left alone,
// and so are files whose data is shared with other names (hard links):
// their permission belongs to the other name too, for instance a user's
// file that a cache tree links to. A missing path is no error.
void ClearReadOnlyTree(const std::filesystem::path& path, std::error_code& ec);

// A call on the file system that failed, as the player can mend it: the
// folder whose state made it fail (the entry that could not be changed, the
// folder an entry could not be made or removed in, or a file standing where
// a folder of the path should be), and the error the call returned.
struct FolderFault {
  std::string operation;         // what failed, as a verb: "remove", "make", "link", "write", "lock"
  std::filesystem::path path;    // what the failed call was given
  std::filesystem::path folder;  // what the player mends
  std::error_code error;
  bool anotherUser = false;  // `folder` belongs to another user, who alone may change it
  bool fileInPlace = false;  // `folder` is a file where the path needs a folder

  bool operator==(const FolderFault&) const = default;
};

// The fault of a call that removed the entry `path`, or changed its
// permissions: an entry of another user's is itself what failed; else the
// folder it lies in, whose permission a removal needs.
FolderFault RemovalFault(const std::filesystem::path& path, std::error_code error);

// The fault of a call that made `path` (a folder, a link, a file, a lock):
// the folder it was made in, or the file where a folder of its path should
// be.
FolderFault MakingFault(std::string operation, const std::filesystem::path& path, std::error_code error);

// What is wrong with the fault's folder, in a player's words, as the end of
// a sentence about it: "it belongs to another user of this computer", "it
// is a file where a folder should be", "its disk is full", ...
std::string FolderFaultCause(const FolderFault& fault);

// What the player does about it, as the start of a sentence that the
// caller ends ("Free space on its disk"), fitting the cause.
std::string FolderFaultAdvice(const FolderFault& fault);

// Removes the file, link or directory tree at `path`, clearing read-only
// permissions first as ClearReadOnlyTree does. A missing path is success.
// Symbolic links are removed, never followed.
void RemoveTree(const std::filesystem::path& path, std::error_code& ec);
std::error_code RemoveTree(const std::filesystem::path& path);
// As RemoveTree; on failure, the entry whose removal (or whose change of
// permissions) failed, and why.
std::optional<FolderFault> RemoveTreeTold(const std::filesystem::path& path);

}  // namespace brackwind
