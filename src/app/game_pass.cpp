#include "app/game_pass.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/message_box.h"
#include "app/mod_start_mark.h"
#include "app/pass_state.h"
#include "app/region_names.h"
#include "app/refusal_way.h"
#include "app/refusal_words.h"
#include "assets/asset_store.h"
#include "assets/layered_tree.h"
#include "assets/pack_directories.h"
#include "assets/pack_metadata.h"
#include "audio/ear_mix_buffer.h"
#include "engine/fatal_error.h"
#include "engine/hud_layout.h"
#include "engine/race_globals.h"
#include "race/race_services.h"
#include "sdl/file_system.h"
#include "sdl/refused_files.h"
#include "sdl/settings_keys.h"
#include "sdl/window_icon_files.h"

namespace brackwind {
namespace fs = std::filesystem;

namespace {

FrontEndFactory& FactorySlot() {
  static FrontEndFactory factory;
  return factory;
}

std::string PresetOption(const RunState& run) { return run.video.preset.value_or(""); }

// The window takes the pass's video options; a new GPU preference needs a
// new window.
bool PrepareWindow(PassState& pass) {
  RunState& run = pass.run;
  pass.videoOptions = BuildVideoOptions(run.settings, run.video, run.scripted, false, run.settingsFile);
  if (pass.videoOptions.gpuPreference != run.window->options().gpuPreference) {
    run.window.reset();
    run.window = GpuWindow::Create("Brackwind", pass.videoOptions);
    if (!run.window) return false;
  }
  return run.window->ApplyStartupOptions(pass.videoOptions);
}

PassEnd LeaveOutMod(PassState& pass, const FrontEndRefusal& refusal);

// The log names the call on the cache that failed, where, and the system's
// words.
void LogCacheFault(const FolderFault& fault) {
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot write the cache folder %s: cannot %s %s: %s",
               fault.folder.c_str(), fault.operation.c_str(), fault.path.c_str(), fault.error.message().c_str());
}

// The pack that runs where a mod is left out: the imported pack that last
// reached its menus this run, else the default pack.
std::string PackInPlaceOfMod(const RunState& run) {
  return run.packBeforeMod.empty() ? std::string("default") : run.packBeforeMod;
}

// From here a mod is loaded (its tree built, its files read): a start that
// dies before the menus leaves the mark, and the next one starts without
// the mod.
void LeaveMarkBeforeMod(const PassState& pass) {
  const RunState& run = pass.run;
  if (!IsGeneratedPack(pass.packName) && !run.settingsFile.empty()) {
    LeaveModStartMark(run.settingsFile, ModStartMark{pass.packName, run.packBeforeMod, {}});
  }
}

// The mark of a mod left out goes once the player has its words (their
// box closed): a start killed before that tells them again.
void TakeMarkOfToldMod(const RunState& run, const std::string& told) {
  if (run.settingsFile.empty()) return;
  const std::optional<ModStartMark> mark = FindModStartMark(run.settingsFile);
  if (mark && !mark->told.empty() && mark->told == told) TakeModStartMark(run.settingsFile);
}

// The mod that the mark was left for was not taken after all, or its pass
// ended through its own steps: the mark goes, unless it holds a refusal
// the player has not yet been told (the menus that tell it take it).
void TakeMarkOfLoadedMod(const RunState& run) {
  if (run.settingsFile.empty()) return;
  const std::optional<ModStartMark> mark = FindModStartMark(run.settingsFile);
  if (mark && mark->told.empty()) TakeModStartMark(run.settingsFile);
}

// Chooses the asset pack, the region and the asset directory the pass runs
// on.
PassEnd ChooseAssets(PassState& pass) {
  RunState& run = pass.run;
  const fs::path& data = run.run.paths.dataDirectory;
  const fs::path& cache = run.run.paths.cacheDirectory;
  const std::string preset = PresetOption(run);
  if (run.video.assetPack) {
    pass.packName = *run.video.assetPack;
  } else if (preset == "n64") {
    pass.packName = "default";
  } else if (preset == "hr") {
    pass.packName = "hale";
  } else {
    pass.packName = GetIniString(run.settings, ini::kGame, "AssetPack").value_or("default");
  }
  // A mod whose file was refused this run is left out, as if not chosen.
  if (run.leftOutPacks.contains(pass.packName)) pass.packName = PackInPlaceOfMod(run);
  LeaveMarkBeforeMod(pass);

  pass.importedRegion = ReadCartridgeRegion(BaseDirectory(AssetPackDirectory(run.assetsRoot)));
  if (!GetIniString(run.settings, ini::kGame, "Region")) {
    SetIniValue(run.settings, ini::kGame, "Region", pass.importedRegion);
  }
  std::string region = run.video.region.value_or(
      GetIniString(run.settings, ini::kGame, "Region").value_or(pass.importedRegion));
  if (region != pass.importedRegion &&
      (!IsCartridgeRegion(region) ||
       ReadCartridgeRegion(BaseDirectory(ResolvePackDirectory(run.assetsRoot, region, data))) != region)) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Region %s is unavailable; using %s.", RegionDisplayName(region).c_str(),
                RegionDisplayName(pass.importedRegion).c_str());
    region = pass.importedRegion;
  }
  pass.region = region;
  pass.regionOverlay = region == pass.importedRegion ? std::string() : region;

  std::expected<fs::path, AssetTreeRefusal> directory =
      PrepareAssetSearch(run.assetsRoot, cache, pass.packName, data, pass.regionOverlay);
  if (!directory && !directory.error().pack.empty()) {
    // A mod refused at the door, before any reader met its files: the
    // player is told so as of any mod left out, and the pass goes on with
    // the pack that ran before it.
    LeaveOutMod(pass, DecideDoorRefusal(std::move(directory.error())));
    pass.packName = PackInPlaceOfMod(run);
    directory = PrepareAssetSearch(run.assetsRoot, cache, pass.packName, data, pass.regionOverlay);
  }
  // A tree that cannot be built for the cache's sake, in any folder of it,
  // is no fault of a pack: the player is told the call that failed, where
  // and why, no import is asked for and the pack chosen stays chosen.
  if (!directory) {
    const AssetTreeRefusal unprepared = std::move(directory.error());
    if (unprepared.cache) LogCacheFault(*unprepared.cache);
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot read asset pack %s; using default.", pass.packName.c_str());
    const std::string chosen = pass.packName;
    pass.packName = "default";
    directory = PrepareAssetSearch(run.assetsRoot, cache, pass.packName, fs::path(), pass.regionOverlay);
    // The default pack may still run (in place, or its tree built); the
    // pack chosen could not, and the player is told so.
    if (directory && chosen != "default") {
      run.notices.push_back(unprepared.cache ? CacheFaultNotice(*unprepared.cache, chosen)
                                             : UnpreparedPackNotice(chosen, unprepared.reason));
    }
    // Where nothing runs, the fault that stopped the default pack is told.
    std::optional<FolderFault> fault = unprepared.cache;
    if (!directory && directory.error().cache) {
      if (directory.error().cache != unprepared.cache) LogCacheFault(*directory.error().cache);
      fault = directory.error().cache;
    }
    if (!directory && fault) {
      TellPlayer(run, CacheFaultNotice(*fault, {}));
      return PassEnd::kFailed;
    }
  }
  if (!directory) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                 "Cannot prepare imported assets. Import them again with brackwind import --cd DISC --rom ROM.");
    return PassEnd::kAssetsUnusable;
  }
  pass.assetDirectory = *directory;
  // The tree the door checked and the layered tree built: the one place
  // the pass makes its readers' entries from.
  pass.assets = PackTreeRoot(*directory);
  return PassEnd::kRestart;  // goes on
}

bool EffectsFromCartridge(const RunState& run) {
  const std::string preset = PresetOption(run);
  if (preset == "n64") return true;
  if (preset == "hr") return false;
  return GetIniString(run.settings, ini::kGame, "SoundEffects").value_or("") == "N64";
}

// Creates the pass's services in their order; each publishes itself.
bool CreateServices(PassState& pass) {
  RunState& run = pass.run;
  try {
    pass.mixer = CreateN64Mixer();
  } catch (const std::exception& failure) {
    SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "%s", failure.what());
    return false;
  }
  pass.playEffects = GetIniBool(run.settings, ini::kGame, "PlaySFX", true);
  pass.soundEffects = CreateSoundEffectSet(pass.assets, EffectsFromCartridge(run), pass.playEffects);
  pass.engineRuntime = std::make_unique<EngineRuntime>();
  pass.inputBindings = std::make_unique<InputBindings>(run.settings);
  try {
    CreateModelLoader(&pass.modelLoader);
  } catch (const std::exception& failure) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Cannot create the model loader: %s", failure.what());
    return false;
  }
  pass.engineTextures = std::make_unique<EngineTextures>();
  CreateEngineTextures(*pass.engineTextures);
  pass.mixerDevice = std::make_unique<N64MixerDevice>();
  pass.raceMusic = CreateRaceMusic();
  pass.menuMusic = std::make_unique<MenuMusic>(pass.mixerDevice.get(), pass.assets / "music",
                                               SelectCdMusic(run) ? kMusicSourceCd : kMusicSourceN64);
  return true;
}

// Ends everything of the pass in the reverse order.
void EndPass(PassState& pass) {
  SetRaceMusicDevice(nullptr);
  // A demo or race still loaded ends with its shutdown, as a restart does,
  // so that what its pause menu changed is kept.
  if (pass.states) {
    const TopLevelState state = pass.states->State();
    if (state == TopLevelState::kAttract || state == TopLevelState::kRace || state == TopLevelState::kCredits) {
      pass.states->AbortRace();
    }
  }
  if (pass.raceSession && race.dataLoaded != 0) {
    pass.raceSession->Abort();
  }
  // Stops the engine's sound if this pass started it, and disconnects the
  // engine from the services that go now.
  StopRaceSounds();
  pass.raceSoundStarted = false;
  pass.raceSession.reset();
  StopDiscordPresence(pass.presence);
  pass.performance.reset();
  pass.states.reset();
  pass.fonts.reset();
  pass.overlayRenderer.reset();
  pass.scene.reset();
  pass.menuMusic.reset();
  if (pass.raceMusic) DestroyRaceMusic(std::move(pass.raceMusic));
  pass.mixerDevice.reset();
  if (pass.engineTextures) {
    DestroyEngineTextures(*pass.engineTextures);
    pass.engineTextures.reset();
  }
  if (pass.modelLoader != nullptr) {
    DestroyModelLoader(pass.modelLoader);
    pass.modelLoader = nullptr;
  }
  pass.inputBindings.reset();
  if (pass.engineRuntime) {
    DestroyEngineRuntime(pass.engineRuntime.get());
    pass.engineRuntime.reset();
  }
  if (pass.soundEffects) DestroySoundEffectSet(std::move(pass.soundEffects));
  if (pass.mixer) DestroyN64Mixer(std::move(pass.mixer));
  SetHudLoopSource(nullptr);
  pass.hudSource.reset();
  pass.packMetadata = nlohmann::json();
  pass.gameText.reset();
  ear::EarSetAudioRunning(false);
}

}  // namespace

void SetFrontEndFactory(FrontEndFactory factory) { FactorySlot() = std::move(factory); }
const FrontEndFactory& GetFrontEndFactory() { return FactorySlot(); }

std::function<void(const std::string&)> MessageBoxFor(const RunState& run) {
  // A modal box waits for a click: a run that a script drives only logs.
  if (run.run.scriptGiven || !run.window) return {};
  SDL_Window* window = run.window->window();
  return [window](const std::string& text) { ShowMessageBoxUntilQuit(window, text); };
}

bool SelectCdMusic(const RunState& run) {
  const std::string preset = PresetOption(run);
  if (preset == "hr") return true;
  if (preset == "n64") return false;
  return GetIniString(run.settings, ini::kGame, "Music").value_or("") == "CD";
}

void PassState::StartMenuMusic() const {
  if (!musicActive || !menuMusic) return;
  if (const N64MixerState* state = GetN64MixerState()) menuMusic->SetVolume(state->musicVolume);
  menuMusic->Play();
}

namespace {

// The imported packs hold a font set for each region of theirs, which comes
// before fonts/base for a language of that region: a mod that changed only
// fonts/base would change nothing, and its author is told so.
void WarnOfHiddenModFonts(const PassState& pass, const fs::path& fontsDirectory) {
  if (std::ranges::find(kGeneratedPacks, pass.packName) != kGeneratedPacks.end()) return;
  const fs::path mod = ResolvePackDirectory(pass.run.assetsRoot, pass.packName, pass.run.run.paths.dataDirectory);
  if (const std::optional<fs::path> hidden = HiddenModFontLayout(mod, fontsDirectory)) {
    const std::string region = fontsDirectory.filename().string();
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                "Asset pack %s: its %s is not used; the language's fonts are read from fonts/%s/fonts.json, "
                "which a mod changes in its own fonts/%s folder.",
                pass.packName.c_str(), hidden->string().c_str(), region.c_str(), region.c_str());
  }
}

}  // namespace

namespace {

// The mod in play cannot be used: the pass ends, and the run goes on
// without the mod, telling the player once, over the menus of the next
// pass, which file (or screen), what is wrong and how to have the mod back.
// The setting goes back to the pack that ran before the mod and is written
// at once: a run killed after this must not load the mod at its next start.
// The log names the file where it lies.
PassEnd LeaveOutMod(PassState& pass, const FrontEndRefusal& refusal) {
  RunState& run = pass.run;
  const std::string mod = pass.packName;
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Asset pack %s is left out: %s cannot be used.", mod.c_str(),
               refusal.file.empty() ? refusal.screen.c_str() : ("its " + std::string(refusal.entry) + " " + refusal.file.string()).c_str());
  run.leftOutPacks.insert(mod);
  const std::string notice = LeftOutNotice(mod, refusal);
  // Until the player is told, a start killed from here tells the refusal
  // again rather than that the start did not finish.
  if (!run.settingsFile.empty()) LeaveModStartMark(run.settingsFile, ModStartMark{mod, run.packBeforeMod, notice});
  if (GetIniString(run.settings, ini::kGame, "AssetPack") == mod) {
    SetIniValue(run.settings, ini::kGame, "AssetPack", PackInPlaceOfMod(run));
    if (!run.settingsFile.empty()) SaveSettingsAtEnd(run);
  }
  run.notices.push_back(notice);
  return PassEnd::kRestart;
}

}  // namespace

void TellPlayer(const RunState& run, const std::string& message) {
  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "For the player: %s", message.c_str());
  if (const std::function<void(const std::string&)> show = MessageBoxFor(run)) show(message);
}

namespace {

// How the new import knows what it is asked to mend: the file by its place
// in the data folder, or the screen that could not be built.
std::string ReimportSubject(const FrontEndRefusal& refusal) {
  return refusal.shown.empty() ? refusal.screen : refusal.shown;
}

}  // namespace

std::optional<std::string> UnmendedByImport(const RunState& run, const FrontEndRefusal& refusal) {
  if (refusal.way != RefusalWay::kNewImport || !run.reimportedFor.contains(ReimportSubject(refusal))) {
    return std::nullopt;
  }
  return UnmendedNotice(refusal);
}

PassEnd TakeTheWay(PassState& pass, const FrontEndRefusal& refusal) {
  RunState& run = pass.run;
  switch (refusal.way) {
    case RefusalWay::kLeaveOutMod: return LeaveOutMod(pass, refusal);
    case RefusalWay::kNewImport:
      if (const std::optional<std::string> unmended = UnmendedByImport(run, refusal)) {
        // Another import would give the same file: not asked for again.
        TellPlayer(run, *unmended);
        return PassEnd::kFailed;
      }
      if (refusal.file.empty()) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The imported packs cannot show %s.", refusal.screen.c_str());
      } else {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The imported file %s is damaged: %s", refusal.file.string().c_str(),
                     refusal.reason.c_str());
      }
      run.reimportFor = ReimportSubject(refusal);
      run.reimportForScreen = refusal.shown.empty();
      run.reimportFile = refusal.file;
      return PassEnd::kReimport;
    case RefusalWay::kTellPlayer:
      TellPlayer(run, YourFileNotice(refusal));
      return PassEnd::kFailed;
  }
  return PassEnd::kFailed;
}

std::optional<PassEnd> TakeRefusalInPass(PassState& pass, const FrontEndRefusal& refusal) {
  RunState& run = pass.run;
  const std::optional<std::string> unmended = UnmendedByImport(run, refusal);
  if (!unmended) return TakeTheWay(pass, refusal);
  // What the pass shows goes on; the player is told once what another
  // import would not mend.
  if (run.toldUnmended.insert(ReimportSubject(refusal)).second && pass.states) pass.states->Notify(*unmended);
  return std::nullopt;
}

void PassReachedMenus(PassState& pass) {
  if (pass.menusReached) return;
  pass.menusReached = true;
  RunState& run = pass.run;
  // The start finished with this pack: a mod it loaded did not stop it. A
  // refusal the mark holds stays until its box is closed: the menus show it
  // only once their picture is on screen, and a start killed before that
  // tells it again.
  TakeMarkOfLoadedMod(run);
  if (IsGeneratedPack(pass.packName)) run.packBeforeMod = pass.packName;
}

void LeaveOutUnfinishedMod(RunState& run) {
  if (run.settingsFile.empty()) return;
  const std::optional<ModStartMark> mark = FindModStartMark(run.settingsFile);
  if (!mark) return;
  const std::string& mod = mark->mod;
  const std::string notice = mod.empty() || !mark->told.empty() ? mark->told : UnfinishedStartNotice(mod);
  if (!mod.empty()) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "%s", notice.c_str());
    run.leftOutPacks.insert(mod);
    // The pack that ran before the mod takes its place, as when a refusal
    // leaves it out.
    if (IsGeneratedPack(mark->packBefore)) run.packBeforeMod = mark->packBefore;
    if (GetIniString(run.settings, ini::kGame, "AssetPack") == mod) {
      SetIniValue(run.settings, ini::kGame, "AssetPack", PackInPlaceOfMod(run));
      SaveSettingsAtEnd(run);
    }
    run.notices.push_back(notice);
  }
  // A mark that stays (its folder cannot be written) is told once: emptied,
  // it names no mod to the next start.
  if (TakeModStartMark(run.settingsFile) != MarkTaken::kRemoved) {
    if (!mod.empty()) run.notices.push_back(StuckMarkNotice(ModStartMarkFile(run.settingsFile)));
    return;
  }
  // Its words are left in a mark of their own until their box is closed: a
  // start killed before that tells them again.
  if (!mod.empty()) LeaveModStartMark(run.settingsFile, ModStartMark{mod, mark->packBefore, notice});
}

namespace {

// Whether a quit is waiting in the event queue (a closed window, SIGTERM).
bool QuitPending() {
  SDL_PumpEvents();
  return SDL_HasEvent(SDL_EVENT_QUIT);
}

FrontEndRequest FrontEndRequestOf(PassState& pass) {
  RunState& run = pass.run;
  FrontEndRequest request;
  request.renderer = pass.scene.get();
  request.fonts = pass.fonts.get();
  request.assetDirectory = pass.assetDirectory;
  request.baseDirectory = BaseDirectory(pass.assetDirectory);
  request.assets = pass.assets;
  request.assetsRoot = run.assetsRoot;
  request.dataDirectory = run.run.paths.dataDirectory;
  request.cacheDirectory = run.run.paths.cacheDirectory;
  request.settings = &run.settings;
  request.settingsFile = run.settingsFile;
  request.settingsMayOverwrite = run.settingsMayOverwrite;
  request.packName = pass.packName;
  request.regionOption = run.video.region.value_or("");
  request.region = pass.region;
  request.importedRegion = pass.importedRegion;
  request.packMetadata = &pass.packMetadata;
  request.runOverrides = ApplyCommandLineOverrides(run.video);
  request.startMenuMusic = [&pass] { pass.StartMenuMusic(); };
  request.stopMenuMusic = [&pass] {
    if (pass.menuMusic) pass.menuMusic->Stop();
  };
  request.raceSession = pass.raceSession.get();
  request.raceSoundStarted = &pass.raceSoundStarted;
  request.playEffects = pass.playEffects;
  request.cdMusic = SelectCdMusic(run);
  request.waitForStart = GetIniBool(run.settings, ini::kGame, "WaitForStart", false);
  request.autopilot = run.run.script.script.autopilot;
  request.showMessage = MessageBoxFor(run);
  // A box that closed because the program was asked to end was not read:
  // its words stay in the mark for the next start.
  request.messageTold = [&run, box = static_cast<bool>(request.showMessage)](const std::string& told) {
    if (box && QuitPending()) return;
    TakeMarkOfToldMod(run, told);
  };
  request.packChosen = [&run](const std::string& name) { run.leftOutPacks.erase(name); };
  return request;
}

// Builds the pass's front end (the intro and the menus) with the factory:
// either it is built or the load is refused, never a pass on nothing. A
// factory that throws is refused as one that builds nothing; a pack of
// engine files alone (no menus, no font layout) has nothing it must show
// and runs the loop's diagnostic frame.
std::optional<FrontEndRefusal> BuildFrontEnd(PassState& pass, const FrontEndFactory& factory,
                                             std::vector<fs::path> refusedBefore, const fs::path& fontsDirectory) {
  FrontEndRequest request = FrontEndRequestOf(pass);
  request.refusedBefore = std::move(refusedBefore);
  try {
    pass.states = factory(request);
  } catch (const std::exception& failure) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The intro and the menus cannot be built: %s", failure.what());
    if (const auto* engine = dynamic_cast<const EngineError*>(&failure)) NoteEngineRefusal(*engine);
    pass.states.reset();
    request.refusal.reset();
  }
  if (pass.states || request.refusal) return std::move(request.refusal);
  if (!PackHoldsFrontEnd(BaseDirectory(pass.assetDirectory), fontsDirectory)) return std::nullopt;
  return DecideRefusal(PassTreeOrigin(request), TakeRefusedFiles(), "the intro and the menus");
}

}  // namespace

PassEnd RunPass(RunState& run) {
  PassState pass(run);
  if (!PrepareWindow(pass)) {
    return PassEnd::kFailed;
  }
  if (PassEnd chosen = ChooseAssets(pass); chosen == PassEnd::kAssetsUnusable || chosen == PassEnd::kFailed) {
    TakeMarkOfLoadedMod(run);
    return chosen;
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using asset pack %s (%s).", pass.packName.c_str(),
              pass.assetDirectory.c_str());
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using region %s with base %s.", RegionDisplayName(pass.region).c_str(),
              RegionDisplayName(pass.importedRegion).c_str());
  // The mod the mark was left for was not taken after all: nothing of it
  // loads.
  if (IsGeneratedPack(pass.packName)) TakeMarkOfLoadedMod(run);

  const std::string language =
      run.video.language.value_or(GetIniString(run.settings, ini::kGame, "Language").value_or("en-us"));
  TakeRefusedFiles();  // only what this pass refuses counts
  pass.gameText = GameText::Load(pass.assets, language);
  const std::string currentLanguage(CurrentLanguage());
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Using language %s (%s).", currentLanguage.c_str(),
              BaseDirectory(pass.assetDirectory).lexically_relative(pass.assetDirectory).c_str());
  pass.packMetadata = ReadPackMetadata(run.assetsRoot, pass.packName, run.run.paths.dataDirectory);
  // A damaged string table leaves the game without its words (the race's
  // lap and time among them), and a damaged pack description without what
  // the pack asks of the game: each is put right as a damaged front-end
  // file.
  std::vector<fs::path> refusedBefore = TakeRefusedFiles();
  float metadataGain = 1.5f;
  if (pass.packMetadata.is_object()) {
    const auto gain = pass.packMetadata.find("xmMusicGain");
    if (gain != pass.packMetadata.end() && gain->is_number()) metadataGain = gain->get<float>();
  }
  pass.xmGain = GetIniFloat(run.settings, ini::kGame, "XmMusicGain", metadataGain);
  LoadWindowIcon(run.window->window(), pass.assets);

  PassEnd end = PassEnd::kFailed;
  if (CreateServices(pass)) {
    pass.playMusic = GetIniBool(run.settings, ini::kGame, "PlayMusic", true);
    musicSwitch = pass.playMusic ? 2 : 0;
    const bool deviceOpen = (pass.playMusic || pass.playEffects) && pass.mixerDevice->OpenMixerDevice();
    pass.musicActive = pass.playMusic && deviceOpen;
    pass.pauseOnFocusLoss = GetIniBool(run.settings, ini::kGame, "PauseOnFocusLoss", true) && !run.run.scriptGiven;
    pass.mixerDevice->SetGain(pass.xmGain);
    SetRaceMusicDevice(deviceOpen ? pass.mixerDevice.get() : nullptr);

    pass.hudSource = std::make_unique<LoopHudSource>(GetDisplayFrameTimes());
    SetHudLoopSource(pass.hudSource.get());
    pass.presence = StartDiscordPresence(DiscordApplicationId());
    SetDiscordActivity(pass.presence, "Watching the intro", "");
    pass.raceSession = std::make_unique<RaceSession>();

    std::optional<FrontEndRefusal> refusal;
    pass.scene = SceneRenderer::Create(*run.window, false);
    if (pass.scene) {
      const fs::path fontsDirectory = FontsDirectory(pass.assetDirectory, CurrentLanguage());
      TakeRefusedFiles();
      pass.fonts = SharedFonts(*pass.scene, FontsDirectory(pass.assets, CurrentLanguage()));
      // The intro and the menus draw their text with this layout: one that
      // was refused takes its way before they are built without it.
      const std::vector<fs::path> fontsRefused = TakeRefusedFiles();
      refusedBefore.insert(refusedBefore.end(), fontsRefused.begin(), fontsRefused.end());
      WarnOfHiddenModFonts(pass, fontsDirectory);
      if (const FrontEndFactory& factory = GetFrontEndFactory()) {
        refusal = BuildFrontEnd(pass, factory, std::move(refusedBefore), fontsDirectory);
        if (pass.states) {
          // The refusal a mark holds is taken with the mark once its box
          // has been seen (messageTold).
          for (const std::string& notice : std::exchange(run.notices, {})) pass.states->Notify(notice);
        }
      }
    }
    if (refusal) {
      // The player closed the window (or the run was asked to end) while
      // the pass loaded: the run ends as a quit, with no box; a mod is
      // still left out, its setting written, so that no start loads it
      // again.
      const bool quit = QuitPending();
      if (!quit || TakenAtQuit(*refusal)) end = TakeTheWay(pass, *refusal);
      if (quit) end = PassEnd::kQuit;
    } else {
      if (pass.states && pass.states->IntroPlayingVideo()) {
        pass.introMovie = true;
      } else {
        pass.introMovie = false;
        pass.StartMenuMusic();
      }
      end = RunMainLoop(pass);
    }
  }
  EndPass(pass);
  // The pass ended through its own steps: whatever it loaded let the
  // start finish.
  TakeMarkOfLoadedMod(run);
  return end;
}

}  // namespace brackwind
