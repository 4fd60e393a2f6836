#include "app/refusal_way.h"

#include <string>
#include <system_error>
#include <utility>

#include "engine/fatal_error.h"
#include "sdl/refused_files.h"

namespace brackwind {

PackTreeOrigin PassTreeOrigin(const FrontEndRequest& request) {
  PackTreeOrigin origin;
  origin.packName = request.packName;
  origin.regionOverlay = request.region == request.importedRegion ? std::string() : request.region;
  origin.assetsRoot = request.assetsRoot;
  origin.dataDirectory = request.dataDirectory;
  origin.assetDirectory = request.assetDirectory;
  return origin;
}

bool ModInPlay(const PackTreeOrigin& origin) { return !origin.packName.empty() && !IsGeneratedPack(origin.packName); }

bool IsPackFile(const PackTreeOrigin& origin, const std::filesystem::path& file) {
  return !LocatePackFile(origin, file).pack.empty();
}

bool PackHoldsFrontEnd(const std::filesystem::path& baseDirectory, const std::filesystem::path& fontsDirectory) {
  const auto there = [](const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
  };
  return there(baseDirectory / "data" / "menus.json") || there(fontsDirectory / "fonts.json");
}

namespace {

// Which noted file the player is told of: the mod's own first (its author
// can mend it), then an imported one, then the player's own.
int WordsRank(const PackFileSource& source) {
  if (source.pack.empty()) return 2;
  return IsGeneratedPack(source.pack) ? 1 : 0;
}

}  // namespace

std::optional<FrontEndRefusal> DecideRefusal(const PackTreeOrigin& origin,
                                             const std::vector<std::filesystem::path>& files,
                                             std::string_view unbuilt) {
  if (files.empty() && unbuilt.empty()) return std::nullopt;
  FrontEndRefusal refusal;
  refusal.screen = std::string(unbuilt);
  int named = 3;
  for (const std::filesystem::path& noted : files) {
    PackFileSource source = LocatePackFile(origin, noted);
    const int rank = WordsRank(source);
    if (rank >= named) continue;
    named = rank;
    refusal.file = std::move(source.file);
    refusal.pack = std::move(source.pack);
    refusal.shown = std::move(source.shown);
    // A reader that began its reason with the file's own path named the
    // file first: the words put the player's name of it there, and the
    // rest of the reason after it.
    const std::string reason = RefusalReason(noted);
    const std::string path = noted.string();
    if (!refusal.shown.empty() && reason.size() > path.size() && reason.starts_with(path) &&
        reason[path.size()] == ' ') {
      refusal.reason = refusal.shown + ShowPackPaths(origin, reason.substr(path.size()));
      refusal.fileFirst = refusal.shown.size();
    } else {
      refusal.reason = ShowPackPaths(origin, reason);
      refusal.fileFirst = 0;
    }
  }
  // Only a pack's file, or a screen the pass could not build, puts a pack
  // in question; the player's own paint refused while the screens were
  // built blames no pack.
  const bool packInQuestion = named < 2 || !unbuilt.empty();
  if (!packInQuestion) {
    refusal.way = RefusalWay::kTellPlayer;
  } else if (ModInPlay(origin)) {
    refusal.way = RefusalWay::kLeaveOutMod;
  } else {
    refusal.way = named == 2 ? RefusalWay::kTellPlayer : RefusalWay::kNewImport;
  }
  return refusal;
}

FrontEndRefusal DecideDoorRefusal(AssetTreeRefusal door) {
  FrontEndRefusal refusal;
  refusal.way = RefusalWay::kLeaveOutMod;
  refusal.pack = std::move(door.pack);
  refusal.file = std::move(door.file);
  refusal.shown = std::move(door.shown);
  refusal.reason = std::move(door.reason);
  switch (door.entry) {
    case RefusedEntry::kFile: refusal.entry = "file"; break;
    case RefusedEntry::kFolder: refusal.entry = "folder"; break;
    case RefusedEntry::kLink: refusal.entry = "link"; break;
    case RefusedEntry::kPack: refusal.entry = "pack"; break;
  }
  return refusal;
}

bool TakenWhileRunning(const FrontEndRefusal& refusal) { return refusal.way != RefusalWay::kTellPlayer; }

bool TakenAtQuit(const FrontEndRefusal& refusal) { return refusal.way == RefusalWay::kLeaveOutMod; }

std::optional<FrontEndRefusal> WayOfRefusedFiles(const PackTreeOrigin& origin,
                                                 const std::vector<std::filesystem::path>& files) {
  return DecideRefusal(origin, files);
}

void NoteEngineRefusal(const EngineError& error) {
  if (!error.File().empty()) NoteRefusedFile(error.File(), error.Reason());
}

}  // namespace brackwind
