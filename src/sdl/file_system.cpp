#include "sdl/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace brackwind {

namespace fs = std::filesystem;

namespace {

bool IsNotFoundKind(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::invalid_argument || ec == std::errc::filename_too_long;
}

// Adds owner write permission to a file, and owner read, write and search to
// a directory (never through a link, never to a file with further hard
// links).
void MakeWritable(const fs::path& path, const fs::file_status& status, std::error_code& ec) {
  ec.clear();
  fs::perms wanted = fs::perms::owner_write;
  if (fs::is_directory(status)) {
    wanted = fs::perms::owner_all;
  } else {
    const uintmax_t links = fs::hard_link_count(path, ec);
    if (ec || links > 1) {
      return;
    }
  }
  if ((status.permissions() & wanted) != wanted) {
    fs::permissions(path, wanted, fs::perm_options::add, ec);
  }
}

}  // namespace

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

fs::path PlainDirectory(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  while (!normal.empty() && normal.filename().empty() && normal.has_relative_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

bool IsRootDirectory(const fs::path& path) { return !PlainDirectory(path).has_relative_path(); }

std::string PathToGenericUtf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  std::string out(text.begin(), text.end());
  std::ranges::replace(out, '\\', '/');
  return out;
}

fs::path PathFromUtf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string SteadyClockName() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

namespace {

// ClearReadOnlyTree, noting in `failed` the entry it stopped at.
void ClearReadOnly(const fs::path& path, std::error_code& ec, fs::path& failed) {
  ec.clear();
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    ec.clear();
    return;
  }
  if (ec) {
    failed = path;
    return;
  }
  if (fs::is_symlink(status) || (!fs::is_regular_file(status) && !fs::is_directory(status))) {
    return;
  }
  MakeWritable(path, status, ec);
  if (ec) {
    failed = path;
    return;
  }
  if (!fs::is_directory(status)) {
    return;
  }
  fs::directory_iterator list(path, ec);
  for (; !ec && list != fs::directory_iterator(); list.increment(ec)) {
    ClearReadOnly(list->path(), ec, failed);
    if (ec) {
      return;
    }
  }
  if (ec) {
    failed = path;
  }
}

// Removes `path` and everything below it, never through a link, stopping
// at the first entry that cannot be removed, which `failed` names: the
// library's recursive removal says only that something failed.
void RemoveAll(const fs::path& path, std::error_code& ec, fs::path& failed) {
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found || (ec && IsNotFoundKind(ec))) {
    ec.clear();
    return;
  }
  if (ec) {
    failed = path;
    return;
  }
  if (fs::is_directory(status)) {
    fs::directory_iterator list(path, ec);
    for (; !ec && list != fs::directory_iterator(); list.increment(ec)) {
      RemoveAll(list->path(), ec, failed);
      if (ec) {
        return;
      }
    }
    if (ec && !IsNotFoundKind(ec)) {
      failed = path;
      return;
    }
  }
  fs::remove(path, ec);
  if (ec && !IsNotFoundKind(ec)) {
    failed = path;
  } else {
    ec.clear();
  }
}

void RemoveTreeNoting(const fs::path& path, std::error_code& ec, fs::path& failed) {
  ec.clear();
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    ec.clear();
    return;
  }
  if (ec) {
    failed = path;
    return;
  }
  if (!fs::is_symlink(status)) {
    ClearReadOnly(path, ec, failed);
    if (ec) {
      return;
    }
  }
  RemoveAll(path, ec, failed);
  if (ec != std::errc::directory_not_empty) {
    return;
  }
  // Entries that another process added meanwhile: try a few times more.
  for (int attempt = 0; attempt < 10; ++attempt) {
    RemoveAll(path, ec, failed);
    if (!ec || (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied)) {
      return;
    }
  }
}

bool OwnedByAnother(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

bool IsPermissionKind(std::error_code error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

bool IsError(std::error_code error, int number) {
  return error.value() == number &&
         (error.category() == std::generic_category() || error.category() == std::system_category());
}

}  // namespace

void ClearReadOnlyTree(const fs::path& path, std::error_code& ec) {
  fs::path failed;
  ClearReadOnly(path, ec, failed);
}

void RemoveTree(const fs::path& path, std::error_code& ec) {
  fs::path failed;
  RemoveTreeNoting(path, ec, failed);
}

std::error_code RemoveTree(const fs::path& path) {
  std::error_code ec;
  RemoveTree(path, ec);
  return ec;
}

std::optional<FolderFault> RemoveTreeTold(const fs::path& path) {
  std::error_code ec;
  fs::path failed;
  RemoveTreeNoting(path, ec, failed);
  if (!ec) return std::nullopt;
  FolderFault fault = RemovalFault(failed.empty() ? path : failed, ec);
  // A tree another user left is named at its top within the removal: that
  // user removes it whole, not the one folder the removal met first.
  struct stat owner {};
  if (fault.anotherUser && ::lstat(fault.folder.c_str(), &owner) == 0) {
    while (fault.folder != path && fault.folder.native().size() > path.native().size()) {
      const fs::path up = fault.folder.parent_path();
      struct stat info {};
      if (up.native().size() < path.native().size() || ::lstat(up.c_str(), &info) != 0 || info.st_uid != owner.st_uid) {
        break;
      }
      fault.folder = up;
    }
  }
  return fault;
}

FolderFault RemovalFault(const fs::path& path, std::error_code error) {
  FolderFault fault{"remove", path, path.parent_path(), error};
  // Only its owner may change an entry's permissions, or remove it from a
  // folder kept for its owners (the sticky bit); any other refusal is the
  // folder's, which a removal writes.
  if ((error == std::errc::operation_not_permitted && OwnedByAnother(path)) || error == std::errc::device_or_resource_busy) {
    fault.folder = path;
  }
  if (fault.folder.empty()) fault.folder = ".";
  fault.anotherUser = IsPermissionKind(error) && OwnedByAnother(fault.folder);
  return fault;
}

FolderFault MakingFault(std::string operation, const fs::path& path, std::error_code error) {
  FolderFault fault{std::move(operation), path, {}, error};
  // A link's destination that exists is an entry in its way; for anything
  // else, a name that exists where a folder is made is a file there.
  const bool folderNeeded =
      error == std::errc::not_a_directory || (error == std::errc::file_exists && fault.operation != "link");
  if (folderNeeded) {
    // The first element of the path that is there and is no folder.
    fs::path at;
    for (const fs::path& element : path) {
      at /= element;
      struct stat info {};
      if (::stat(at.c_str(), &info) != 0) break;
      if (!S_ISDIR(info.st_mode)) {
        fault.folder = at;
        fault.fileInPlace = true;
        return fault;
      }
    }
  }
  // The folder it was made in, or the nearest one there is.
  fs::path folder = path.parent_path();
  struct stat info {};
  while (folder.has_relative_path() && ::lstat(folder.c_str(), &info) != 0 && errno == ENOENT) {
    folder = folder.parent_path();
  }
  fault.folder = folder.empty() ? fs::path(".") : folder;
  fault.anotherUser = IsPermissionKind(error) && OwnedByAnother(fault.folder);
  return fault;
}

std::string FolderFaultCause(const FolderFault& fault) {
  const std::error_code& e = fault.error;
  if (fault.fileInPlace) return "it is a file where a folder should be";
  if (IsPermissionKind(e)) {
    return fault.anotherUser ? "it belongs to another user of this computer" : "its permissions do not let it be written";
  }
  if (e == std::errc::read_only_file_system) return "it lies on a disk that is mounted read-only";
  if (e == std::errc::no_space_on_device) return "its disk is full";
  if (IsError(e, EDQUOT)) return "its disk quota is used up";
  if (e == std::errc::filename_too_long) return "a path in it is longer than the system allows";
  std::string words = e.message();
  if (words.size() > 1 && std::isupper(static_cast<unsigned char>(words[0])) &&
      std::islower(static_cast<unsigned char>(words[1]))) {
    words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  }
  return "it cannot be written (" + words + ")";
}

std::string FolderFaultAdvice(const FolderFault& fault) {
  const std::error_code& e = fault.error;
  if (fault.fileInPlace) return "Move the file away";
  if (IsPermissionKind(e)) {
    return fault.anotherUser ? "Remove the folder as that user (or as an administrator)" : "Let the folder be written";
  }
  if (e == std::errc::read_only_file_system) return "Let its disk be written";
  if (e == std::errc::no_space_on_device || IsError(e, EDQUOT)) return "Free space on its disk";
  if (e == std::errc::filename_too_long) return "Give the folder a shorter path";
  return "See that the folder can be written";
}

std::expected<std::vector<uint8_t>, FileReadError> LoadFileBytes(const fs::path& path) {
  // stdio rather than a stream: a read error (a directory, a failing disk)
  // must come back as a result, not as an exception from the stream buffer.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return std::unexpected(FileReadError::kOpen);
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 16];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    return std::unexpected(FileReadError::kRead);
  }
  return bytes;
}

}  // namespace brackwind
