/*
 * Builds the note store from the paths, runs one import or export on it, and turns the returned
 * sentence, if there is one, into a log line and exit status 1.
 */
#include "sdl/pak_command.h"

#include <SDL3/SDL_log.h>

#include <argparse/argparse.hpp>

#include "sdl/controller_pak.h"
#include "sdl/text.h"

namespace brackwind {

int RunPakCommand(const argparse::ArgumentParser& arguments, bool exportPak, const GamePaths& paths) {
  const ControllerPak store = MakeGameNoteStore(paths.dataDirectory, paths.configDirectory / "controller-pak");
  const std::filesystem::path image = arguments.get<std::string>("file");
  std::optional<std::string> error;
  if (exportPak) {
    // The parser has already narrowed --release to one of these.
    const std::string release = arguments.get<std::string>("--release");
    // "eur" gives row 1, "jpn" row 2, anything else row 0.
    const size_t row = release == "eur" ? 1 : release == "jpn" ? 2 : 0;
    error = ExportPakImage(store, image, row);
  } else {
    error = ImportPakImage(store, image);
  }
  // An import may have written some notes and still end here, since one note left out is enough
  // for a sentence.
  if (error) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", PrintableText(*error).c_str());
    return 1;
  }
  return 0;
}

}  // namespace brackwind
