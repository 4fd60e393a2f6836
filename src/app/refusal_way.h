#pragma once
// The one place that decides what a refused load means. What decides is the
// outcome (did the load build what the pass must show, did a reader refuse
// a file) and whether a mod is in play; which file a reader noted (the
// chosen mod's, the imported packs', or the player's own) gives the words
// the player reads. Every reader notes what it refuses; the pass asks this.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/front_end.h"
#include "assets/mod_door.h"
#include "assets/pack_directories.h"

namespace brackwind {

class EngineError;

// What the pass's asset tree is made of, as the request describes it.
PackTreeOrigin PassTreeOrigin(const FrontEndRequest& request);

// Whether the tree's chosen pack is a mod (none that an import installs).
bool ModInPlay(const PackTreeOrigin& origin);

// Whether `file` is a pack's (of the tree, or lying in a pack's own folder)
// rather than the player's own (a paint).
bool IsPackFile(const PackTreeOrigin& origin, const std::filesystem::path& file);

// Whether the pack holds a front end the pass must show: a menus table or
// a font layout (anything under their names, a folder too). A pack of
// engine files alone has none.
bool PackHoldsFrontEnd(const std::filesystem::path& baseDirectory, const std::filesystem::path& fontsDirectory);

// The way of a load that noted `files` (as noted, in the pass's asset tree
// or elsewhere) and could not build `unbuilt` (what the pass must show, "the
// menus"; empty when all was built). Nothing when nothing was noted and all
// was built. With a mod in play the mod is left out; else a new import is
// asked for; only when the player's own files alone were noted and all was
// built, or nothing of a pack was noted, the player is told. The file named
// is the mod's own before an imported one before the player's; with none,
// the refusal names `unbuilt`.
std::optional<FrontEndRefusal> DecideRefusal(const PackTreeOrigin& origin,
                                             const std::vector<std::filesystem::path>& files,
                                             std::string_view unbuilt = {});

// Whether a refusal met while the pass runs (a screen's, a race's) takes
// its way: the player's own file alone ends nothing, since the screen or
// the race that read it told the player why.
bool TakenWhileRunning(const FrontEndRefusal& refusal);

// Whether a refusal whose pass was asked to end (a closed window) still
// takes its way: a mod is left out, its setting written, so that no start
// loads it again; the rest waits for a start that the player watches.
bool TakenAtQuit(const FrontEndRefusal& refusal);

// The way of a mod refused at the door, before any reader met its files:
// the mod is left out, and its entry named as its author placed it.
FrontEndRefusal DecideDoorRefusal(AssetTreeRefusal door);

// The way of the files a reader refused, the load having built what it
// must show; nothing when `files` is empty.
std::optional<FrontEndRefusal> WayOfRefusedFiles(const PackTreeOrigin& origin,
                                                 const std::vector<std::filesystem::path>& files);

// Notes the file the engine was reading when it failed (when it names one)
// with the engine's sentence as the reason, as any reader notes what it
// refuses.
void NoteEngineRefusal(const EngineError& error);

}  // namespace brackwind
