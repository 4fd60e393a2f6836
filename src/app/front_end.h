#pragma once
// What the main loop needs of the game's screens: the intro, the menus, the
// attract demo, races and the credits, stepped as top-level states. The
// loop and the passes are written against this interface; the front end
// installs a factory for it (SetFrontEndFactory). Without one, a pass has no
// intro and the loop shows its diagnostic frame.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "frontend/menu_action.h"
#include "sdl/controller_pad.h"
#include "sdl/menu_input.h"
#include "sdl/settings.h"

#include "sdl/pack_file.h"

namespace brackwind {

class SceneRenderer;
class RaceSession;
struct FontSet;

enum class TopLevelState : int32_t { kIntro = 0, kAttract = 1, kMenus = 2, kRace = 3, kCredits = 4 };

// One frame's input as the loop has gathered it.
struct StateFrame {
  int32_t frame = 0;
  float frameSeconds = 0.0f;
  const std::array<ControllerPad, 4>* pads = nullptr;
  std::array<uint16_t, 2> heldWords{};
  std::array<uint16_t, 2> newPresses{};
  bool skipRequest = false;  // player 1 pressed A, Z or Start
  PointerState pointer;
  std::string typedText;
  bool undo = false;
  bool redo = false;
  float wheel = 0.0f;
  bool freeCamera = false;  // the loop's free camera is on: no pointer or keys for the menus
};

// What puts a refused load right, as the pass decides it from what the
// load could build and whether a mod is in play (the file a reader noted
// only gives the words).
enum class RefusalWay {
  kNewImport,    // no mod in play: a new import mends the imported packs
  kLeaveOutMod,  // a mod in play: the game goes on without it
  kTellPlayer,   // the player's own file (a paint) alone: told, no pack is blamed
};

// A refused load: the file a reader refused (or the screen that could not
// be built), where it comes from and what puts it right.
struct FrontEndRefusal {
  RefusalWay way = RefusalWay::kNewImport;
  // The file where it lies: in the mod itself, in the imported pack's
  // folder, or the player's own file; empty when no reader noted one.
  std::filesystem::path file;
  std::string pack;   // the pack that brought it; empty for the player's own
  // How the player knows the file: its place inside the mod, or in the
  // data folder for an imported pack's.
  std::string shown;
  // What the reader found wrong, with every path of a pack's file shown as
  // the player knows it; empty when it said nothing more than the file.
  std::string reason = {};
  // What the pass must show and could not build ("the menus"), named when
  // no file was noted; empty when it was built.
  std::string screen = {};
  // How many of the reason's first bytes name the file itself, as `shown`
  // (the reader began its sentence with the file: "F is not a glTF
  // document"); 0 when it did not.
  size_t fileFirst = 0;
  // What stands at `shown` when the door refused it: "file", "folder" or
  // "link"; "pack" when the mod as a whole was refused (too many entries,
  // too slow to check, its folder unreadable).
  std::string_view entry = "file";
};

class TopLevelStates {
 public:
  virtual ~TopLevelStates() = default;
  virtual TopLevelState State() const = 0;
  // The number of players whose pads are read (the race's humans, the
  // menus' player count, else 1).
  virtual int32_t PlayerCount() const = 0;
  // Whether the menus show their main screen (Escape twice quits there).
  virtual bool MainMenuShown() const = 0;
  virtual bool IntroPlayingVideo() const = 0;
  virtual bool IntroShowsVideoControls() const = 0;
  // Advances the current state by the frame and queues its drawing on the
  // renderer (the scene begun by the states with their clear colour).
  virtual MenuAction StepAndDraw(SceneRenderer& renderer, const StateFrame& frame) = 0;
  // Draws the intro's video controls on the overlay renderer, over the
  // picture: `aspect` is the window's presentation ratio (0: the whole
  // output), so the controls never run across the side bars.
  virtual void DrawVideoControls(SceneRenderer& overlay, uint32_t width, uint32_t height, float aspect) = 0;
  // After the frame was presented: a race or the credits that the menus
  // asked for start now.
  virtual void AfterPresent() = 0;
  // Ends a demo or race in progress with its shutdown (restart and quit).
  virtual void AbortRace() = 0;
  // Whether the current screen takes typed text (the loop starts and stops
  // the window's text input to match).
  virtual bool WantsTextInput() const { return false; }
  // The race view's free look (the attract demo, races and the credits);
  // without a race view the loop moves its own free camera instead.
  virtual bool HasRaceView() const { return false; }
  virtual bool RaceFreeLookActive() const { return false; }
  virtual void ToggleRaceFreeLook() {}
  virtual void MoveRaceFreeLook(float /*seconds*/, const std::array<float, 3>& /*movement*/, float /*yaw*/,
                                float /*pitch*/) {}
  // Tells the player `message` once the menus are on screen: states still in
  // the intro (a pass restarted to leave a mod out) open the menus at once.
  virtual void Notify(const std::string& /*message*/) {}
  // A file that the intro or a menu screen refused after the states were
  // built (a car on the car select's stage, say), taken once: the pass
  // then ends as when its build refuses one. Nothing when none was.
  virtual std::optional<FrontEndRefusal> TakeRefusal() { return std::nullopt; }
};

// What a pass hands the front end when it builds the states.
struct FrontEndRequest {
  SceneRenderer* renderer = nullptr;
  const FontSet* fonts = nullptr;
  std::filesystem::path assetDirectory;
  std::filesystem::path baseDirectory;
  // The same tree as the read path reads it: every screen's files are
  // entries of it.
  PackEntry assets;
  std::filesystem::path assetsRoot;
  std::filesystem::path dataDirectory;
  std::filesystem::path cacheDirectory;
  GameConfig* settings = nullptr;
  std::filesystem::path settingsFile;
  bool settingsMayOverwrite = true;
  std::string packName;
  std::string regionOption;  // --region, empty when not given
  std::string region;
  std::string importedRegion;
  const nlohmann::json* packMetadata = nullptr;
  GameConfig runOverrides;
  std::function<void()> startMenuMusic;
  std::function<void()> stopMenuMusic;
  // The pass's race session and its race choices.
  RaceSession* raceSession = nullptr;
  bool* raceSoundStarted = nullptr;
  bool playEffects = true;
  bool cdMusic = false;
  bool waitForStart = false;
  bool autopilot = false;
  // Shows a message to the player over the window (a modal box); empty in
  // runs that nobody watches (a script), which only log.
  std::function<void(const std::string&)> showMessage;
  // Called once a message has reached the player (after showMessage, or
  // its line in the log).
  std::function<void(const std::string&)> messageTold;
  // Called when the player chooses an asset pack in the options: a mod left
  // out earlier in the run is tried again.
  std::function<void(const std::string&)> packChosen;
  // Files of the pack that the pass refused before the front end (its
  // string table): the front end is not built, and they take the way of a
  // file it refused.
  std::vector<std::filesystem::path> refusedBefore;

  // Set by the factory when it could not build what the pass must show
  // (the intro and the menus), whether or not a reader noted a file, or
  // when the string table or the fonts were refused: the pass ends and
  // takes the refusal's way. A factory that returns nothing without it, or
  // throws, is refused by the pass the same way.
  std::optional<FrontEndRefusal> refusal;
};

using FrontEndFactory = std::function<std::unique_ptr<TopLevelStates>(FrontEndRequest& request)>;
void SetFrontEndFactory(FrontEndFactory factory);
const FrontEndFactory& GetFrontEndFactory();

}  // namespace brackwind
