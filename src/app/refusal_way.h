#pragma once
// The one place that decides what a refused file means: whose file it is
// (the chosen mod's, the imported packs', or the player's own) and so what
// puts it right. Every reader notes what it refuses; the pass asks this.
#include <filesystem>
#include <optional>
#include <vector>

#include "app/front_end.h"
#include "assets/pack_directories.h"

namespace brackwind {

class EngineError;

// What the pass's asset tree is made of, as the request describes it.
PackTreeOrigin PassTreeOrigin(const FrontEndRequest& request);

// The way of the files a reader refused (as noted, in the pass's asset
// tree or elsewhere): the chosen mod's file leaves the mod out (a new
// import keeps mods), else an imported pack's file asks for a new import,
// else the player's own file is told. Nothing when `files` is empty.
std::optional<FrontEndRefusal> WayOfRefusedFiles(const PackTreeOrigin& origin,
                                                 const std::vector<std::filesystem::path>& files);

// Notes the file the engine was reading when it failed (when it names one)
// with the engine's sentence as the reason, as any reader notes what it
// refuses.
void NoteEngineRefusal(const EngineError& error);

}  // namespace brackwind
