// The process's entry: the importer is handed to the shell, which sits
// below it, and everything else happens in ProgramMain.
#include "assets/import_depfile.h"
#include "convert/pack_import.h"
#include "sdl/command_line.h"
#include "sdl/import_command.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  brackwind::SetImportCommandDriver({
      [](const fs::path& destination, const fs::path& disc, const std::vector<fs::path>& roms,
         const std::function<bool(std::string_view, double)>& progress, std::vector<fs::path>* dependencies) {
        return brackwind::ImportAssetImages(destination, disc, roms, progress, dependencies);
      },
      [](const fs::path& file, const fs::path& target, std::span<const fs::path> sources) {
        return brackwind::WriteImportDepfile(file, target, sources);
      },
  });
  return brackwind::ProgramMain(argc, argv);
}
