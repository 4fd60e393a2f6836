#pragma once
// Portable installations: where one is looked for beside the program, how
// an installed copy becomes a portable distribution (make-portable), how a
// portable installation's data moves into the platform folders
// (migrate-portable), and what the two resets delete.
//
// Every fallible operation returns nothing on success or one complete
// sentence that the command line prints.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "sdl/game_paths.h"

namespace brackwind {

// Whether this build can keep its files beside the program.
bool PortableModeSupported();

// The directory a portable installation of the program in `base` keeps its
// files in: the folder above "bin", the folder itself, or "BrackwindData"
// beside an application bundle.
std::filesystem::path FindPortableDataDirectory(const std::filesystem::path& base,
                                                const std::filesystem::path& executable = {});

// Copies a tree, keeping symbolic links as links; never overwrites (an
// existing destination is EEXIST). Read-only source directories give
// read-only copies.
std::error_code CopyTree(const std::filesystem::path& source, const std::filesystem::path& destination);

// Removes each path with RemoveTree, ignoring errors.
void RemoveTrees(const std::vector<std::filesystem::path>& paths);

// Whether every component of `base` matches `path` at the same place (ASCII
// letter case ignored); equal paths are within each other.
bool IsPathWithin(const std::filesystem::path& path, const std::filesystem::path& base);

using MigrationFinish = std::function<std::optional<std::string>()>;

// Moves (or with `copy` copies) the settings, packs, notes, screenshots,
// ghosts and state of `source` into `destination`, never overwriting; the
// cache is left behind to be rebuilt. Nothing is written before every
// conflict has been ruled out (what is there and the same as its source,
// file by file, is none), and a failed copy removes what it made. Each file
// is copied through a flushed temporary file, and every copy is on the disk
// before a source goes. A record in the destination's settings folder,
// written first and removed last, lets the next run finish a move that was
// killed at any step, taking what that run made for its own.
std::optional<std::string> MigratePortable(const GamePaths& source, const GamePaths& destination, bool copy,
                                           const MigrationFinish& finish = {});

// Builds a portable distribution at the new directory `destination` from the
// program files around `base` and the platform installation's data.
std::optional<std::string> MakePortableDistribution(const GamePaths& platform, const std::filesystem::path& base,
                                                    const std::filesystem::path& destination, bool copy);

// A reset deletes the generated packs and the asset caches; a factory reset
// deletes the program's configuration, data, state and cache. Where the
// data directory is not the program's own folder (portable, or named by the
// user on the command line) only the entries the program creates there are
// deleted, never the folder with whatever else the user keeps in it.
struct ResetOptions {
  bool factory = false;
  bool dataDirectoryNamed = false;
};
std::optional<std::string> FactoryReset(const GamePaths& paths, const ResetOptions& options);

// Deletes a settings file named on the command line, with its lock file.
// Anything but a regular file (or a link) is left alone: a directory named
// as the settings file is the user's, not ours.
std::optional<std::string> DeleteNamedSettingsFile(const std::filesystem::path& file);

}  // namespace brackwind
