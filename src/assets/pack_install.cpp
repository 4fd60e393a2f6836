/*
 * Swaps the generated packs under "assets" for staged ones by renaming directories, and undoes a
 * swap that failed or was cut short. Within one process, Installation::Run notes each pack it has
 * moved or installed, and Restore works back from those notes. Across processes the state lies on
 * disk: the journal comes first, "previous" holds the old packs during the swap, and its rename to
 * "superseded" ends it. RecoverInterruptedImport reads that state in a later run, so the order of
 * these steps must not change.
 */
#include "assets/pack_install.h"

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "assets/asset_store.h"
#include "sdl/file_system.h"
#include "assets/import_state.h"
#include "assets/pack_directories.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalName = "install-journal";
constexpr std::string_view kJournalMagic = "Brackwind-Install-1";
constexpr std::string_view kPreviousName = "previous";
// The previous packs once the new set is checked and final: renaming
// "previous" to this is the moment the installation is committed.
constexpr std::string_view kSupersededName = "superseded";

// The permissions stay empty for a pack that is not a directory or whose mode is unknown; no mode
// is then put back on a restore.
struct MovedPack {
  std::string name;
  std::optional<fs::perms> permissions;
};

std::string Describe(const std::error_code& ec) { return ec.message(); }

// An empty hook injects nothing; calling an empty std::function would throw
// std::bad_function_call.
std::error_code Inject(const InstallFault& fault, std::string_view step, std::string_view pack) {
  return fault ? fault(step, pack) : std::error_code();
}

// One line per current generated pack: the permission bits in octal (or
// "-" when unknown) and the name.
std::string JournalText(const std::vector<MovedPack>& present) {
  std::string text(kJournalMagic);
  text += '\n';
  for (const MovedPack& pack : present) {
    // The bits are written in base ten, so mode 0755 is stored as 493, and the stoul in
    // ReadJournal reads the same base. The two must change together.
    text += pack.permissions ? std::to_string(static_cast<unsigned>(*pack.permissions)) : std::string("-");
    text += ' ';
    text += pack.name;
    text += '\n';
  }
  return text;
}

// Refuses the whole journal when any line is malformed. An empty list is a different answer from
// nothing: the magic line alone says that no generated pack stood there before, and RollBack then
// removes all the generated ones.
std::optional<std::vector<MovedPack>> ReadJournal(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string magic;
  if (!std::getline(in, magic) || magic != kJournalMagic) {
    return std::nullopt;
  }
  std::vector<MovedPack> packs;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string mode;
    std::string name;
    if (!(fields >> mode >> name)) {
      return std::nullopt;
    }
    // RollBack looks packs up by kPackInstallOrder, so an entry with any other name would be
    // silently passed over there.
    bool generated = false;
    for (std::string_view known : kPackInstallOrder) {
      generated = generated || known == name;
    }
    if (!generated) {
      return std::nullopt;
    }
    MovedPack pack{name, std::nullopt};
    if (mode != "-") {
      // stoul throws when the field does not start with a number or is too large for an unsigned
      // long; both make the journal unreadable.
      try {
        pack.permissions = static_cast<fs::perms>(std::stoul(mode) & 07777u);
      } catch (...) {
        return std::nullopt;
      }
    }
    packs.push_back(std::move(pack));
  }
  return packs;
}

// Serves one run: moved_ and installed_ grow as steps succeed and are never cleared. The staging
// object and the hook are held by reference and must outlive it. Packs travel by fs::rename, which
// does not cross file systems, so staging and destination must share one.
class Installation {
 public:
  Installation(ImportStaging& staging, const fs::path& destination, const InstallFault& fault)
      : staging_(staging),
        assets_(destination / "assets"),
        previous_(staging.path() / kPreviousName),
        fault_(fault) {}

  // Failures before the back-up loop return directly, since no pack has moved yet. From that loop
  // on, every failure leaves through Restore.
  std::optional<std::string> Run() {
    std::error_code ec;
    fs::create_directories(assets_, ec);
    if (ec) {
      return "Cannot create the assets directory. " + Describe(ec);
    }
    // The journal names the packs the back-up pass will move before the
    // first of them moves, so that a start after a crash can tell an old
    // pack from a new one.
    std::vector<MovedPack> present;
    for (std::string_view name : kPackInstallOrder) {
      const fs::file_status status = fs::symlink_status(assets_ / name, ec);
      // The type is tested as well because ec may also be set for a path that merely does not
      // exist.
      if (ec && status.type() != fs::file_type::not_found) {
        return "Cannot inspect generated packs. " + Describe(ec);
      }
      if (status.type() == fs::file_type::not_found) {
        continue;
      }
      MovedPack pack{std::string(name), std::nullopt};
      if (status.type() == fs::file_type::directory && status.permissions() != fs::perms::unknown) {
        pack.permissions = status.permissions();
      }
      present.push_back(std::move(pack));
    }
    if (!WriteFileDurably(staging_.path() / kJournalName, std::string_view(JournalText(present)))) {
      return "Cannot back up generated packs. " + Describe(std::make_error_code(std::errc::io_error));
    }
    // Created after the journal, because recovery takes the presence of "previous" as the sign
    // that packs may have moved and then needs the journal.
    fs::create_directory(previous_, ec);
    if (ec) {
      return "Cannot back up generated packs. " + Describe(ec);
    }

    for (std::string_view name : kPackInstallOrder) {
      const fs::path current = assets_ / name;
      fs::file_status status = fs::symlink_status(current, ec);
      if (status.type() == fs::file_type::not_found) {
        ec.clear();  // a missing pack is no error: there is nothing to back up
      }
      if (!ec) {
        ec = Inject(fault_, "inspect", name);
      }
      if (status.type() == fs::file_type::not_found && !ec) {
        continue;
      }
      if (ec) {
        return Restore("Cannot inspect generated packs. " + Describe(ec));
      }
      std::optional<fs::perms> remembered;
      // On POSIX systems, moving a directory to another parent can require write permission on the
      // directory itself, so a read-only pack is made writable first and its old mode remembered.
      if (status.type() == fs::file_type::directory && status.permissions() != fs::perms::unknown) {
        remembered = status.permissions();
        ec = Inject(fault_, "prepare", name);
        if (!ec) {
          fs::permissions(current, fs::perms::owner_write, fs::perm_options::add, ec);
        }
        if (ec) {
          return Restore("Cannot prepare generated packs. " + Describe(ec));
        }
      }
      ec = Inject(fault_, "backup", name);
      if (!ec) {
        fs::rename(current, previous_ / name, ec);
      }
      if (ec) {
        const std::string message = "Cannot replace generated packs. " + Describe(ec);
        // The pack is not in moved_ yet, so Restore would not put its mode back.
        if (remembered) {
          std::error_code ignored;
          fs::permissions(current, *remembered, fs::perm_options::replace, ignored);
        }
        return Restore(message);
      }
      moved_.push_back({std::string(name), remembered});
    }

    // A pack that was not staged is skipped, and its old copy stays in "previous": after a
    // successful run the assets hold no pack of that name.
    for (std::string_view name : kPackInstallOrder) {
      const fs::path staged = staging_.path() / "assets" / name;
      if (!fs::is_directory(staged, ec)) {
        continue;
      }
      ec = Inject(fault_, "install", name);
      if (!ec) {
        fs::rename(staged, assets_ / name, ec);
      }
      if (ec) {
        return Restore("Cannot install generated packs. " + Describe(ec));
      }
      installed_.push_back(std::string(name));
    }

    // Checking and finalising come before the commit, so that a failure or a crash in either still
    // leads back to the old packs.
    const fs::path defaultPack = DefaultPackDirectory(assets_.parent_path());
    if (Inject(fault_, "check", "") || !CheckImport(defaultPack)) {
      return Restore("Installed asset inventory is invalid.");
    }
    if (const std::error_code injected = Inject(fault_, "finalize", "")) {
      return Restore("Cannot finalize generated packs. " + Describe(injected));
    }
    if (std::optional<std::string> error = FinalizeGeneratedAssets(defaultPack)) {
      return Restore(*error);
    }
    ec = Inject(fault_, "commit", "");
    if (!ec) {
      // After this rename there is no "previous" any more, so recovery only deletes the staging
      // directory and leaves the new packs alone.
      fs::rename(previous_, staging_.path() / kSupersededName, ec);
    }
    if (ec) {
      return Restore("Cannot install generated packs. " + Describe(ec));
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> Restore(const std::string& message) {
    bool ok = true;
    // New packs go first, since a rename onto a directory that is not empty fails.
    for (const std::string& name : installed_) {
      std::error_code ec;
      RemoveTree(assets_ / name, ec);
      ok = ok && !ec;
    }
    for (const MovedPack& pack : moved_) {
      std::error_code ec;
      fs::rename(previous_ / pack.name, assets_ / pack.name, ec);
      if (!ec && pack.permissions) {
        fs::permissions(assets_ / pack.name, *pack.permissions, fs::perm_options::replace, ec);
      }
      ok = ok && !ec;
    }
    if (ok) {
      return message;
    }
    // The staging directory now holds the only copy of a pack that could not be moved back;
    // without the flag its destructor would delete it.
    staging_.set_keep(true);
    return message + " Restore previous packs from " + previous_.string() + ".";
  }

  ImportStaging& staging_;
  fs::path assets_;
  fs::path previous_;
  const InstallFault& fault_;
  std::vector<MovedPack> moved_;
  std::vector<std::string> installed_;
};

// Rolls one staging directory's installation back by its journal: a pack
// that the journal names and "previous" still holds replaces what stands in
// its place; a pack the journal does not name was not there before and
// goes.
bool RollBack(const fs::path& staging, const fs::path& assets, const std::vector<MovedPack>& journal) {
  bool ok = true;
  const fs::path previous = staging / kPreviousName;
  for (std::string_view name : kPackInstallOrder) {
    const MovedPack* before = nullptr;
    for (const MovedPack& pack : journal) {
      if (pack.name == name) {
        before = &pack;
      }
    }
    std::error_code ec;
    if (before == nullptr) {
      RemoveTree(assets / name, ec);
      ok = ok && !ec;
      continue;
    }
    const fs::file_status saved = fs::symlink_status(previous / name, ec);
    // Tested before ec, which may be set for a missing path too.
    if (saved.type() == fs::file_type::not_found) {
      continue;  // never moved, or already moved back
    }
    if (ec) {
      ok = false;
      continue;
    }
    // If the process dies between the removal and the rename, "previous" still holds the pack and
    // the next attempt repeats both.
    RemoveTree(assets / name, ec);
    if (!ec) {
      fs::rename(previous / name, assets / name, ec);
    }
    if (!ec && before->permissions) {
      fs::permissions(assets / name, *before->permissions, fs::perm_options::replace, ec);
    }
    ok = ok && !ec;
  }
  return ok;
}

bool IsEmptyDirectory(const fs::path& path) {
  // A directory that cannot be read counts as not empty, so the caller keeps it.
  std::error_code ec;
  return fs::is_empty(path, ec) && !ec;
}

}  // namespace

ImportStaging::~ImportStaging() {
  if (!keep_ && !path_.empty()) {
    std::error_code ignored;
    RemoveTree(path_, ignored);
  }
}

// The exchange leaves the source with an empty path, which the destructor skips; otherwise both
// objects would remove the same tree.
ImportStaging::ImportStaging(ImportStaging&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())), keep_(other.keep_) {}

ImportStaging& ImportStaging::operator=(ImportStaging&& other) noexcept {
  if (this != &other) {
    // The directory owned so far is removed first, under the same conditions as in the destructor.
    if (!keep_ && !path_.empty()) {
      std::error_code ignored;
      RemoveTree(path_, ignored);
    }
    path_ = std::exchange(other.path_, fs::path());
    keep_ = other.keep_;
  }
  return *this;
}

std::optional<std::string> InstallGeneratedPacks(ImportStaging& staging, const fs::path& destination,
                                                 const InstallFault& fault) {
  Installation installation(staging, destination, fault);
  return installation.Run();
}

std::optional<FileLock> AcquireImportLock(const fs::path& dataRoot) {
  // This name lacks the final dash of kImportStagingPrefix, so the scan for leftovers does not
  // match it.
  return FileLock::Acquire(dataRoot / ".brackwind-import");
}

bool RecoverInterruptedImport(const fs::path& dataRoot) {
  std::error_code ec;
  // Collected first and handled later, because the loop below deletes entries of the directory
  // being listed.
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(dataRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeEc;
    // is_directory follows links, so links are excluded separately: a link to a directory
    // elsewhere is not taken for a staging directory.
    if (name.starts_with(kImportStagingPrefix) && it->is_directory(typeEc) && !it->is_symlink(typeEc)) {
      leftovers.push_back(it->path());
    }
  }
  if (ec) {
    // A data root that does not exist has nothing to recover and counts as success; any other
    // listing error fails before a leftover is touched.
    return ec == std::errc::no_such_file_or_directory;
  }
  bool ok = true;
  const fs::path assets = dataRoot / "assets";
  for (const fs::path& staging : leftovers) {
    const fs::path previous = staging / kPreviousName;
    // Without "previous" the import either had not begun to move packs or had committed. Both ways
    // the assets are right as they stand, and only the staging directory has to go.
    const bool hasPrevious = fs::is_directory(previous, ec);
    if (hasPrevious) {
      const std::optional<std::vector<MovedPack>> journal = ReadJournal(staging / kJournalName);
      // Without a readable journal the packs in "previous" cannot be told
      // apart from new ones: leave everything for the user.
      if (!journal) {
        // An empty "previous" holds no pack that could be lost, so the directory may go even
        // without a journal.
        if (!IsEmptyDirectory(previous)) {
          ok = false;
          continue;
        }
      } else if (!RollBack(staging, assets, *journal)) {
        ok = false;
        continue;
      }
    }
    RemoveTree(staging, ec);
    ok = ok && !ec;
  }
  return ok;
}

}  // namespace brackwind
