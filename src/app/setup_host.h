#pragma once
// The setup wizard in the game window: the services it lends the wizard
// (disc check, cartridge identification, ZIP scanning, the import, a web
// link), its frame loop with keys, text, pointer and scripted input, and the
// portable installation it may make.
#include <SDL3/SDL.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sdl/game_paths.h"
#include "sdl/run_script.h"
#include "sdl/settings.h"
#include "setup/wizard_types.h"

namespace brackwind {

class GpuWindow;

struct SetupRun {
  bool finished = false;       // ended with Finished (and any portable installation saved)
  bool ran = true;             // the wizard was called
  bool portableSaved = false;  // the paths now name a new portable installation
  int32_t frame = 0;           // the last frame number used
};

// Runs the wizard until it finishes or is quit. `keepFile`, when not empty,
// is a damaged settings file that could not be kept aside: the portable
// save never writes over it.
SetupRun RunSetupWizard(GpuWindow& window, GamePaths& paths, GameConfig& config, const Script& script,
                        std::span<const SDL_Scancode> scriptKeys, const std::filesystem::path& screenshots,
                        bool scriptedTiming, const std::string& reimportReason,
                        const std::filesystem::path& portableDirectory, const std::filesystem::path& keepFile = {});

// What one key press means to the host: a window action, a wizard event,
// or both (the copy and cut keys).
struct SetupKeyAction {
  enum class Window { kNone, kToggleUnlockedFrameRate, kToggleFullScreen } window = Window::kNone;
  std::vector<SetupEvent> events;
  bool copySelection = false;  // Ctrl+C or Ctrl+X: the selection to the clipboard
  bool pasteClipboard = false; // Ctrl+V: a text event of the clipboard's text
};
SetupKeyAction HandleSetupKey(SDL_Keycode key, SDL_Keymod modifiers, bool selectionEmpty);

// The scripted pointer: commands active at `frame` move and press it; the
// events it sends this frame.
struct ScriptedPointer {
  int32_t x = 0;
  int32_t y = 0;
  bool active = false;  // a command has been active
  bool pressed = false;
};
std::vector<SetupEvent> StepScriptedPointer(ScriptedPointer& pointer, const Script& script, int32_t frame);

// The entry callback of the ZIP scan: a known cartridge image among the
// archive's entries is written into `directory` as USA.z64, Asia.z64,
// European.z64 or Japanese.z64 and reported; returns whether to go on.
bool WriteZipRom(std::vector<uint8_t>& bytes, const std::filesystem::path& directory,
                 const std::function<bool(WizardCartridge, const std::filesystem::path&)>& onRom);

// The wizard's services as the host binds them: the disc check and the
// ROM identification of the import, the ZIP scan into the cache's
// "asset-search", the import into the data directory (or, when the player
// chose it, `portableDirectory`) and the web link. The stored paths and texts
// are left for the caller.
WizardServices MakeHostWizardServices(const GamePaths& paths, const std::filesystem::path& portableDirectory);

// After a finished wizard that chose a portable installation: the four
// portable directories are made in `portableDirectory` and the settings are
// saved there; `paths` then names them. False, with "Cannot save the
// portable installation." logged, when that fails or when the settings file
// there is `keepFile` (a damaged file that could not be kept aside).
bool SavePortableInstallation(GamePaths& paths, const GameConfig& config, const std::filesystem::path& portableDirectory,
                              const std::filesystem::path& keepFile);

}  // namespace brackwind
