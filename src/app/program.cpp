#include "app/program.h"

#include "app/startup.h"
#include "app/top_level_states.h"
#include "assets/import_depfile.h"
#include "convert/pack_import.h"
#include "engine/ghost_console.h"
#include "sdl/command_line.h"
#include "sdl/game_driver.h"
#include "sdl/ghost_pair.h"
#include "sdl/import_command.h"

namespace brackwind {

int RunProgram(int argc, char** argv) {
  namespace fs = std::filesystem;
  SetImportCommandDriver({
      [](const fs::path& destination, const fs::path& disc, const std::vector<fs::path>& roms,
         const std::function<bool(std::string_view, double)>& progress, std::vector<fs::path>* dependencies) {
        return ImportAssetImages(destination, disc, roms, progress, dependencies);
      },
      [](const fs::path& file, const fs::path& target, std::span<const fs::path> sources) {
        return WriteImportDepfile(file, target, sources);
      },
  });
  // The note store keeps a ghost's frames with its note only when they are
  // that ghost's; it cannot read a ghost itself.
  SetCompanionCheck(GhostFramesBelongTo);
  SetGameDriver(RunGame);
  SetFrontEndFactory(BuildGameStates);
  return ProgramMain(argc, argv);
}

}  // namespace brackwind
