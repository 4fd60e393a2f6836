#pragma once
// The import-pak and export-pak subcommands: a thin layer between the parsed
// command line and the Controller Pak note store.
#include "sdl/game_paths.h"

namespace argparse {
class ArgumentParser;
}

namespace brackwind {

// Runs the subcommand whose parser is `arguments` (export-pak when
// `exportPak`, else import-pak) on the note store of `paths`; returns the
// exit status, 0 or 1. A failure is logged as one error line.
int RunPakCommand(const argparse::ArgumentParser& arguments, bool exportPak, const GamePaths& paths);

}  // namespace brackwind
