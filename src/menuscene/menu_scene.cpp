/*
 * Builds the set of resources that menu screens share and runs the fades and drawing on top of it.
 * BuildMainMenuScene reads the lights, marker, pictures, fonts and sounds into a
 * MenuSceneResources, which the MenuScene then owns; LoadMenuItems adds rows whose models live in
 * that scene's cache. StartEnter, StartLeave and FadeTo set targets on three transitions (wipe,
 * effects, music), and nothing moves until StepTransitions advances them and hands the two sound
 * levels to the mixer. Drawing goes through quads and texts queued with a projection worked out
 * from the current frame size. The document readers return a reason instead of throwing, so that
 * the loaders can log it and note the refused file.
 */
#include "menuscene/menu_scene.h"

#include <SDL3/SDL.h>

#include <cstdint>
#include <expected>
#include <vector>

#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>

#include "sdl/pack_file.h"
#include "sdl/refused_files.h"
#include "assets/pack_directories.h"
#include "audio/audio_links.h"
#include "audio/n64_mixer.h"
#include "menuscene/choice_list.h"
#include "render/game_text.h"
#include "render/gpu_window.h"
#include "render/render_document.h"
#include "render/scene_renderer.h"
#include "sdl/json_integer.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

// Shared by the wipe and both fades, so that a screen's picture and its sound finish changing
// together.
constexpr float kFadeSeconds = 0.2f;
constexpr uint32_t kMenuSoundVolumes = 0x00200020;

// The whole document, read through the pack read path; throws the path's
// reason when it refuses the file (the caller names the file).
std::string ReadTextFile(const PackEntry& entry) {
  // The refusal becomes an exception because the callers read and parse within one try block and
  // treat both kinds of failure alike.
  auto bytes = ReadPackFile(entry, PackFileKind::kDocument);
  if (!bytes) throw std::runtime_error(bytes.error().reason);
  return std::string(bytes->begin(), bytes->end());
}

// JSON text of a pack's document, parsed under the read path's bound on
// nesting; throws its reason.
nlohmann::json ParseDocument(std::string_view text) {
  auto parsed = ParsePackJson(text);
  if (!parsed) throw std::runtime_error(parsed.error());
  return std::move(*parsed);
}

// One cycle of the colour combiner, repeated in the second: (a - b) x c + d
// for colour and alpha, as the scene shader decodes the two words.
constexpr std::array<uint32_t, 2> OneCycleCombine(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa,
                                                  uint32_t ab, uint32_t ac, uint32_t ad) {
  // The arguments are not masked, so each must fit its field: 4 bits for a and b, 5 for c, 3 for d
  // and the alpha inputs. The words carry no command byte. For kBackgroundCombine the result is
  // high 0x0050FEA1 and low 0x33FDFCFE.
  const uint32_t high = a << 20 | c << 15 | aa << 12 | ac << 9 | a << 5 | c;
  const uint32_t low = b << 28 | b << 24 | aa << 21 | ac << 18 | d << 15 | ab << 12 | ad << 9 | d << 6 | ab << 3 | ad;
  return {high, low};
}
// (environment - primitive) x texel + primitive, alpha 1: the texel's
// intensity picks a colour between the two.
constexpr std::array<uint32_t, 2> kBackgroundCombine = OneCycleCombine(5, 3, 1, 3, 7, 7, 7, 6);

// Components are not clamped: 255 gives 1.0, and a larger number goes above it. Alpha is fixed at
// opaque.
std::array<float, 4> Colour255(const std::array<int32_t, 3>& c) {
  return {static_cast<float>(c[0]) / 255.0f, static_cast<float>(c[1]) / 255.0f, static_cast<float>(c[2]) / 255.0f,
          1.0f};
}

// A quad of the 640 x 480 screen with texture coordinates 0 to 1.
std::array<FlatVertex, 4> ScreenQuad(float x0, float y0, float x1, float y1, const std::array<uint8_t, 4>& colour) {
  std::array<FlatVertex, 4> quad;
  // Corners run top left, top right, bottom right, bottom left. As y points down, v = 0 belongs to
  // y0, the upper edge, so pictures stand upright when y0 is less than y1.
  const float corners[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
  for (size_t i = 0; i < 4; ++i) {
    quad[i].x = corners[i][0];
    quad[i].y = corners[i][1];
    quad[i].u = corners[i][2];
    quad[i].v = corners[i][3];
    for (size_t k = 0; k < 4; ++k) quad[i].colour[k] = colour[k];
  }
  return quad;
}

// Widened to a signed type so that -1 can stand for "no channel" without clashing with a real
// channel number.
int32_t ChannelOrNone(uint16_t channel) { return channel == kNoMenuChannel ? -1 : static_cast<int32_t>(channel); }

}  // namespace

// Vertices are read before triangles because the index check needs the final vertex count. A
// missing member or a wrong type makes the JSON library throw, which the catch turns into a
// reason; a partly filled marker is never returned. Empty arrays are accepted and give an empty
// mesh.
std::expected<ChoiceMarker, std::string> ReadMenuMesh(const nlohmann::json& document) {
  ChoiceMarker marker;
  try {
    for (const nlohmann::json& vertex : document.at("vertices")) {
      const nlohmann::json& position = vertex.at("position");
      const nlohmann::json& colour = vertex.at("color");
      MarkerVertex v;
      v.x = position.at(0).get<float>();
      v.y = position.at(1).get<float>();
      v.z = position.at(2).get<float>();
      // All four components are required, since at() throws on a shorter array; further ones are
      // ignored.
      for (size_t i = 0; i < 4; ++i) {
        // Colour bytes are whole numbers; a fraction is truncated.
        const double c = colour.at(i).get<double>();
        // The open bounds match truncation toward zero: -0.5 becomes 0 and 255.9 becomes 255,
        // while -1 and 256 are refused. The test must come before the cast, because converting a
        // double that does not fit uint8_t is undefined. Written as a negation, it would refuse a
        // NaN too.
        if (!(c > -1.0 && c < 256.0)) {
          return std::unexpected("marker vertex " + std::to_string(marker.vertices.size()) +
                                 " has a colour outside 0 to 255");
        }
        v.colour[i] = static_cast<uint8_t>(c);
      }
      marker.vertices.push_back(v);
    }
    // Signed and 64 bits wide like the indices, so that a negative index compares as negative and
    // not as a huge unsigned number.
    const auto count = static_cast<int64_t>(marker.vertices.size());
    for (const nlohmann::json& triangle : document.at("triangles")) {
      std::array<int32_t, 3> t{};
      for (size_t i = 0; i < 3; ++i) {
        const std::optional<int64_t> k = JsonIntegerValue<int64_t>(triangle.at(i), JsonFloats::kRefused);
        const std::string number = std::to_string(marker.triangles.size());
        if (!k) {
          // Whatever stands there (a fraction, a text, a nested value) is
          // named by its place, never printed.
          return std::unexpected("marker triangle " + number + " uses triangles[" + number + "][" + std::to_string(i) +
                                 "], which is no vertex of the " + std::to_string(count));
        }
        // With 4 vertices, 0 to 3 pass while -1 and 4 are refused. Code that draws the mesh can
        // therefore index the vertices without a check of its own.
        if (*k < 0 || *k >= count) {
          return std::unexpected("marker triangle " + number + " uses vertex " + std::to_string(*k) + " of " +
                                 std::to_string(count));
        }
        t[i] = static_cast<int32_t>(*k);
      }
      marker.triangles.push_back(t);
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return marker;
}

// Malformed JSON arrives here as an exception from ParseDocument, a bad mesh as a returned reason;
// the caller sees one form for both.
std::expected<ChoiceMarker, std::string> ReadChoiceMarker(std::string_view text) {
  try {
    return ReadMenuMesh(ParseDocument(text));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// Entry i of the result belongs to keys[i], which LoadMenuItems relies on to pair names and flags
// with model files. Members of the document that are not in the keys are ignored, and a key given
// twice yields two equal entries. One bad entry refuses the whole list.
std::expected<std::vector<MenuItemEntry>, std::string> ReadMenuItemEntries(std::string_view text,
                                                                           std::span<const std::string_view> keys) {
  std::vector<MenuItemEntry> entries;
  try {
    const nlohmann::json document = ParseDocument(text);
    if (!document.is_object()) {
      return std::unexpected(std::string("the items are not an object"));
    }
    for (const std::string_view key : keys) {
      const nlohmann::json& entry = document.at(std::string(key));
      if (!entry.is_object()) {
        return std::unexpected("item " + std::string(key) + " is not an object");
      }
      MenuItemEntry item;
      item.name = entry.at("name").get<std::string>();
      // Both spellings of a word reach the same bits: -2147483648 and 2147483648 each end up as
      // 0x80000000.
      const nlohmann::json& flags = entry.at("flags");
      if (!flags.is_number()) {
        return std::unexpected("the flags of item " + std::string(key) + " are not a number");
      }
      // A 32-bit flag word written signed or unsigned (a negative one wraps:
      // the word's top bit is one of the flags); fractions truncated.
      item.flags = static_cast<uint32_t>(JsonTruncatedInteger<int64_t>(flags, "the flags of item " + std::string(key),
                                                                        INT32_MIN, UINT32_MAX));
      entries.push_back(std::move(item));
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return entries;
}

// Also the starting state of a new scene's wipe, so the screen is covered until StartEnter opens
// it.
Transition MenuSceneResources::ClosedWipe() {
  Transition wipe;
  wipe.wipeLeft = 0;
  wipe.wipeRight = 0;
  return wipe;
}

// The target equals the value, so there is no distance to cover until a Start sets another target.
Transition MenuSceneResources::FullLevel() {
  Transition level;
  level.value = 1.0f;
  level.target = 1.0f;
  return level;
}

// An align of 0 starts the text at x, as the footers use it; 1 centres it on x, as DrawMenuNotice
// uses it.
TextStyle MenuTextStyle(int32_t size, int32_t align) {
  TextStyle style;
  style.size = size;
  style.align = align;
  style.doubleSize = true;
  return style;
}

MenuScene::MenuScene(MenuSceneResources resources) : resources_(std::move(resources)) {}

// A destructor's body runs before the members are destroyed, so the channels let go of the samples
// while resources_ still holds them. The call silences all effect channels, not just those playing
// this scene's sounds.
MenuScene::~MenuScene() { StopMenuSounds(); }

SceneModel* MenuScene::LoadModel(SceneRenderer& renderer, const PackEntry& entry) {
  // The lookup inserts an empty entry for a new key, and a failed load leaves it null, which is
  // why the next call tries again. The map keeps ownership; callers get a borrowed pointer.
  std::unique_ptr<SceneModel>& model = resources_.models[entry];
  if (model == nullptr) {
    ModelOptions options;
    options.limits = kMenuModelLimits;
    // The namespace must be spelled out: inside this member function the plain name would find
    // MenuScene::LoadModel.
    model = brackwind::LoadModel(renderer, entry, options);
  }
  return model.get();
}

// Levels of 0 to 1 are scaled to a byte and truncated, so 0.5 becomes 127. Without a mixer state
// the effects level is skipped, but the fades still advance and the music level is still written.
void MenuScene::StepTransitions(float seconds) {
  resources_.wipe.Step(seconds);
  resources_.soundFade.Step(seconds);
  resources_.musicFade.Step(seconds);
  if (N64MixerState* state = GetN64MixerState()) {
    state->effectsVolume = static_cast<uint8_t>(resources_.soundFade.value * 255.0f);
  }
  audio_links::audioFadeLevel = static_cast<uint8_t>(resources_.musicFade.value * 255.0f);
  UpdateMixerLevels();
}

void MenuScene::Update(float seconds) { StepTransitions(seconds); }

// The wipe restarts from closed, whereas the sounds go on from where they stand. With soundsToo or
// musicToo false, that fade is halted at its present level, since its rate and any pending bounce
// are cleared.
void MenuScene::StartEnter(bool musicToo, bool soundsToo) {
  Transition& wipe = resources_.wipe;
  wipe = MenuSceneResources::ClosedWipe();
  wipe.Start(1.0f, kFadeSeconds);
  Transition& sound = resources_.soundFade;
  sound.rate = 0.0f;
  sound.bouncePending = false;
  if (soundsToo) {
    sound.Start(1.0f, kFadeSeconds);
  }
  Transition& music = resources_.musicFade;
  // The level is shared outside this scene and may have changed since the scene last stepped, so
  // the fade adopts it: a stored 51 becomes 0.2. Without this, the next step would write the
  // scene's own old level back and the music would jump.
  music.value = music.target = static_cast<float>(audio_links::audioFadeLevel.load()) / 255.0f;
  music.rate = 0.0f;
  music.bouncePending = false;
  if (musicToo) {
    music.Start(1.0f, kFadeSeconds);
  }
}

// The music fade is left alone, so music carries on into the next screen; FadeTo is the call that
// lowers it.
void MenuScene::StartLeave() {
  resources_.wipe.Start(0.0f, kFadeSeconds);
  resources_.soundFade.Start(0.0f, kFadeSeconds);
}

// Leaves the wipe as it is. The level belongs in 0 to 1, because StepTransitions scales it to a
// byte without clamping.
void MenuScene::FadeTo(float level) {
  resources_.soundFade.Start(level, kFadeSeconds);
  resources_.musicFade.Start(level, kFadeSeconds);
}

bool MenuScene::IsLeaving() const { return resources_.wipe.IsFalling(); }
bool MenuScene::TransitionDone() const { return resources_.wipe.IsSettled(); }
bool MenuScene::MusicFadeDone() const { return resources_.soundFade.IsSettled(); }

void MenuScene::DrawWipe(SceneRenderer& renderer) const { DrawWipeBars(renderer, resources_.wipe); }

int32_t MenuScene::PlayScrollSound() const { return ChannelOrNone(resources_.scrollSound.Play(kMenuSoundVolumes)); }
int32_t MenuScene::PlaySelectSound() const { return ChannelOrNone(resources_.selectSound.Play(kMenuSoundVolumes)); }

void MenuScene::DrawBackground(SceneRenderer& renderer, const std::array<int32_t, 3>& primary,
                               const std::array<int32_t, 3>& environment) const {
  const float aspect = MenuFrameAspect(renderer);
  float x0 = 0.0f, y0 = 0.0f, x1 = 640.0f, y1 = 480.0f;
  // The quad grows in both directions to keep its 4:3 shape while filling the frame's width. At
  // 16:9 it spans x from about -107 to 747 and y from -80 to 560, so 80 units are cut off above
  // and below. At exactly 4:3 the formulas give 640 x 480 again, so there is no jump at the
  // threshold.
  if (renderer.Window().WideMenus() && aspect > 1.3333334f) {
    x0 = 320.0f - 240.0f * aspect;
    x1 = 320.0f + 240.0f * aspect;
    y0 = 240.0f - 180.0f * aspect;
    y1 = 240.0f + 180.0f * aspect;
  }
  FlatStyle style;
  style.texture = resources_.background.get();
  style.combineHigh = kBackgroundCombine[0];
  style.combineLow = kBackgroundCombine[1];
  // With the combine words above, a black texel shows the primary colour and a white one the
  // environment colour.
  style.prim = Colour255(primary);
  style.env = Colour255(environment);
  const auto quad = ScreenQuad(x0, y0, x1, y1, {255, 255, 255, 255});
  const Matrix4 projection = MenuProjection(renderer);
  renderer.QueueFlatDraw(quad, style, projection.data(), false);
}

// Each icon is 12 units wide and its label starts 3 units after it: 100 + 12 + 3 = 115 and 160 +
// 12 + 3 = 175. The "%ww" at the start of a label is a colour escape for the top and bottom of the
// letters.
void MenuScene::DrawSelectBackFooter(SceneRenderer& renderer) const {
  DrawMenuImage(renderer, resources_.arrowLeft.get(), 100, 216, 12, 12);
  DrawMenuImage(renderer, resources_.arrowRight.get(), 160, 216, 12, 12);
  const Matrix4 projection = MenuProjection(renderer);
  const TextStyle style = MenuTextStyle(11, 0);
  DrawText(Font(), renderer, "%wwSelect", 115, 225, style, projection.data());
  DrawText(Font(), renderer, "%wwGo Back", 175, 225, style, projection.data());
}

// The positions differ from the other footer's because the first label is longer. Moving an icon
// means moving its label's x as well.
void MenuScene::DrawContinueExitFooter(SceneRenderer& renderer) const {
  DrawMenuImage(renderer, resources_.arrowLeft.get(), 102, 216, 12, 12);
  DrawMenuImage(renderer, resources_.arrowRight.get(), 178, 216, 12, 12);
  const Matrix4 projection = MenuProjection(renderer);
  const TextStyle style = MenuTextStyle(11, 0);
  DrawText(Font(), renderer, "%wwContinue", 118, 225, style, projection.data());
  DrawText(Font(), renderer, "%wwExit", 193, 225, style, projection.data());
}

// Unreadable lights or a bad marker are logged and noted as refused here; a picture, font or sound
// that fails to load just ends in a null result.
std::unique_ptr<MenuScene> BuildMainMenuScene(SceneRenderer& renderer, const PackEntry& menuAssetDirectory) {
  const PackEntry& d = menuAssetDirectory;
  MenuSceneResources resources;
  // The file being read, so that the message names the one at fault.
  PackEntry reading = d / "lights.json";
  try {
    resources.lights = ReadSceneLights(ParseDocument(ReadTextFile(reading)).at("menu"));
    reading = d / "data/menu-choice-marker.json";
    std::expected<ChoiceMarker, std::string> marker = ReadChoiceMarker(ReadTextFile(reading));
    if (!marker) {
      // Rethrown so that a bad marker takes the same path as a read error: logged and noted under
      // the name held in `reading`, which must be set before each read.
      throw std::runtime_error(marker.error());
    }
    resources.markerVertices = std::move(marker->vertices);
    resources.markerTriangles = std::move(marker->triangles);
  } catch (const std::exception& error) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid menu data %s: %s", reading.Name().c_str(), error.what());
    NoteRefusedEntry(reading, error.what());
    return nullptr;
  }
  const PackEntry data = d / "data";
  auto image = [&renderer, &data](const char* name) { return LoadImage(renderer, data / name, true, false); };
  resources.background = image("g_BgTextureDesc.png");
  resources.titleBar = image("g_TitleBarTextureDesc.png");
  // A pack without its own title image shows the title bar in its place. An
  // error while looking counts as absence: the fallback image still shows.
  resources.title = (data / "g_MainMenuTitleTextureDesc.png").Exists() ? image("g_MainMenuTitleTextureDesc.png")
                                                                                : image("g_TitleBarTextureDesc.png");
  resources.arrowLeft = image("g_ArrowLeftTextureDesc.png");
  resources.arrowRight = image("g_ArrowRightTextureDesc.png");
  // The fonts are looked up two folders above the menu assets and chosen by the language at this
  // moment; a scene already built keeps the fonts it has.
  resources.font = SharedFonts(renderer, FontsDirectory(d.Folder().Folder(), CurrentLanguage()));
  std::optional<MenuSample> scroll = LoadMenuSample(d / "segments/scrollSound.wav");
  std::optional<MenuSample> select = LoadMenuSample(d / "segments/selectSound.wav");
  // Checked together before the scene exists, because Font() dereferences its pointer without a
  // test and the samples below are taken out of their optionals, which must not be empty.
  if (!resources.background || !resources.titleBar || !resources.title || !resources.arrowLeft ||
      !resources.arrowRight || !resources.font || !scroll || !select) {
    return nullptr;
  }
  resources.scrollSound = std::move(*scroll);
  resources.selectSound = std::move(*select);
  return std::make_unique<MenuScene>(std::move(resources));
}

std::optional<std::vector<MenuItem>> LoadMenuItems(MenuScene& scene, SceneRenderer& renderer,
                                                   const PackEntry& itemsDirectory,
                                                   std::span<const std::string_view> keys) {
  std::expected<std::vector<MenuItemEntry>, std::string> entries = std::unexpected(std::string());
  try {
    // Reading the file may throw while the parser returns its reason; both failures end up in
    // `entries`, so one block below reports them.
    entries = ReadMenuItemEntries(ReadTextFile(itemsDirectory / "items.json"), keys);
  } catch (const std::exception& error) {
    entries = std::unexpected(std::string(error.what()));
  }
  if (!entries) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Invalid menu items in %s: %s", (itemsDirectory / "items.json").Name().c_str(),
                 entries.error().c_str());
    NoteRefusedEntry(itemsDirectory / "items.json", entries.error());
    return std::nullopt;
  }
  std::vector<MenuItem> items;
  for (size_t i = 0; i < keys.size(); ++i) {
    MenuItem item;
    item.name = std::move((*entries)[i].name);
    item.flags = (*entries)[i].flags;
    // The scene's cache owns the model, so the items must not outlive the scene. When a later row
    // fails, models already loaded stay cached and a retry does not load them again.
    item.model = scene.LoadModel(renderer, itemsDirectory / (std::string(keys[i]) + ".gltf"));
    if (item.model == nullptr) {
      return std::nullopt;
    }
    items.push_back(std::move(item));
  }
  return items;
}

float MenuFrameAspect(const SceneRenderer& renderer) {
  const GpuWindow& window = renderer.Window();
  const uint32_t height = window.frameHeight() == 0 ? 1 : window.frameHeight();
  return static_cast<float>(window.frameWidth()) / static_cast<float>(height);
}

// Worked out anew at each call, so a resized window takes effect with the next draw.
Matrix4 MenuProjection(const SceneRenderer& renderer) { return MakeScreenProjection(MenuFrameAspect(renderer)); }

void DrawMenuImage(SceneRenderer& renderer, const GpuTexture* texture, int32_t x, int32_t y, int32_t width,
                   int32_t height) {
  FlatStyle style;
  style.texture = texture;
  // Menu units are doubled to the 640 x 480 screen: x 100 with width 12 covers 200 to 224.
  const auto quad = ScreenQuad(static_cast<float>(2 * x), static_cast<float>(2 * y), static_cast<float>(2 * (x + width)),
                               static_cast<float>(2 * (y + height)), {255, 255, 255, 255});
  const Matrix4 projection = MenuProjection(renderer);
  renderer.QueueFlatDraw(quad, style, projection.data(), false);
}

void DrawMenuShade(SceneRenderer& renderer, float transparency, int32_t x, int32_t y, int32_t width,
                   int32_t height) {
  // The product is truncated before the subtraction: 0.25 gives 255 - 63 = 192. Transparency must
  // lie in 0 to 1 for the result to fit a byte.
  const auto alpha = static_cast<uint8_t>(255 - static_cast<int32_t>(transparency * 255.0f));
  const auto quad = ScreenQuad(static_cast<float>(2 * x), static_cast<float>(2 * y), static_cast<float>(2 * (x + width)),
                               static_cast<float>(2 * (y + height)), {0, 0, 0, alpha});
  const Matrix4 projection = MenuProjection(renderer);
  renderer.QueueFlatDraw(quad, FlatStyle{}, projection.data(), false);
}

void DrawMenuNotice(const FontSet& fonts, SceneRenderer& renderer, std::string_view text, int32_t x, int32_t y,
                    int32_t size) {
  // The doubled letters stand about half their size above y and half below.
  const int32_t width = MeasureText(fonts, text, size, true);
  constexpr int32_t kMargin = 3;
  // Queued before the text so that the letters land on top of the box. For size 11 and a measured
  // width of 80 at (160, 120), the box starts at (117, 111) and is 86 x 17.
  DrawMenuShade(renderer, 0.25f, x - width / 2 - kMargin, y - (size + 1) / 2 - kMargin, width + 2 * kMargin,
                size + 2 * kMargin);
  const Matrix4 projection = MenuProjection(renderer);
  DrawText(fonts, renderer, text, x, y, MenuTextStyle(size, 1), projection.data());
}

void StopMenuSounds() {
  N64MixerContext* context = GetN64MixerContext();
  if (context == nullptr) {
    return;
  }
  // Held until the function returns, so that code mixing under the same lock cannot meet a channel
  // with its new data pointer and its old limit or position.
  N64MixerLock lock(context);
  for (EffectChannel& channel : context->effects) {
    // Pointed at silence with a matching limit, so that a channel restarted
    // without new data cannot read the freed sample.
    channel.data = context->state.silence.data();
    channel.limit = static_cast<uint32_t>(kSilenceBytes);
    channel.pos = 0;
    channel.fraction = 0;
    channel.step = 0;
    channel.volume = 0;
    channel.baseVolume = 0;
  }
}

}  // namespace brackwind
