#include "app/refusal_way.h"

#include <string>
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

std::optional<FrontEndRefusal> WayOfRefusedFiles(const PackTreeOrigin& origin,
                                                 const std::vector<std::filesystem::path>& files) {
  std::optional<FrontEndRefusal> chosen;
  const auto rank = [](RefusalWay way) {
    return way == RefusalWay::kLeaveOutMod ? 0 : way == RefusalWay::kNewImport ? 1 : 2;
  };
  for (const std::filesystem::path& noted : files) {
    PackFileSource source = LocatePackFile(origin, noted);
    FrontEndRefusal refusal;
    refusal.way = source.pack.empty()            ? RefusalWay::kTellPlayer
                  : IsGeneratedPack(source.pack) ? RefusalWay::kNewImport
                                                 : RefusalWay::kLeaveOutMod;
    if (chosen && rank(chosen->way) <= rank(refusal.way)) continue;
    refusal.file = std::move(source.file);
    refusal.pack = std::move(source.pack);
    refusal.shown = std::move(source.shown);
    refusal.reason = ShowPackPaths(origin, RefusalReason(noted));
    chosen = std::move(refusal);
  }
  return chosen;
}

void NoteEngineRefusal(const EngineError& error) {
  if (!error.File().empty()) NoteRefusedFile(error.File(), error.what());
}

}  // namespace brackwind
