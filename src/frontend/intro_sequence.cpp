/*
 * Turns a pack's intro description into a checked list of items and plays them one after another.
 * Load has ReadIntroSequence check the JSON, then builds a player whose StartItem loads the first
 * item that will open; Update moves the clock and calls StartItem again when an item ends. The
 * current index, the clock and the pause flag are shared by the input, progress and drawing
 * methods, and at most one of image, model and movie is held at a time. An index equal to the item
 * count means the sequence is over, and Update, Progress and Draw test for that before they touch
 * an item.
 */
#include "frontend/intro_sequence.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "audio/audio_links.h"
#include "audio/n64_mixer.h"
#include "frontend/intro_movie.h"
#include "menuscene/menu_scene.h"
#include "render/gpu_texture.h"
#include "render/menu_scene_view.h"
#include "render/model_draw.h"
#include "render/scene_model.h"
#include "render/scene_renderer.h"

namespace brackwind {

namespace fs = std::filesystem;

namespace {

// Decides on the text alone, without touching the disk, so a path to an absent file still passes
// and fails later in StartItem.
bool IsSafeRelativePath(const std::string& text) {
  if (text.empty() || text[0] == '\\') return false;
  const fs::path path(text);
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
  // A drive prefix means nothing on this platform but is refused all the
  // same: a pack must not name places outside its own folder.
  if (text.size() >= 2 && text[1] == ':') return false;
  // Elements split at either separator, so that "a\\..\\b" is refused too.
  size_t start = 0;
  // With <= a trailing separator yields one last empty element, which is harmless. Whole elements
  // are compared: "a/../b" splits into "a", ".." and "b" and is refused at the second, while
  // "a..b" is a single element and passes.
  while (start <= text.size()) {
    size_t end = text.find_first_of("/\\", start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Both bounds are inclusive. The readers below write the test out where an end of the range must
// be excluded.
bool FiniteIn(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

// Takes the first three numbers as red, green and blue; further elements are ignored and alpha
// stays 255. Out-of-range values are clamped and fractions cut off, so [300, -5, 127.9] gives 255,
// 0, 127.
std::optional<std::array<uint8_t, 4>> ReadColour(const nlohmann::json& value) {
  if (!value.is_array() || value.size() < 3) return std::nullopt;
  std::array<uint8_t, 4> colour{0, 0, 0, 255};
  for (size_t i = 0; i < 3; ++i) {
    if (!value[i].is_number()) return std::nullopt;
    const double c = value[i].get<double>();
    // NaN would pass through std::clamp unchanged, and converting it to an integer is undefined,
    // so it is refused first.
    if (std::isnan(c)) return std::nullopt;
    colour[i] = static_cast<uint8_t>(std::clamp(c, 0.0, 255.0));
  }
  return colour;
}

}  // namespace

// All or nothing: one bad value anywhere discards the whole description, and keys that are absent
// keep the defaults. An empty array is accepted and gives a sequence that is over at its first
// Update.
std::optional<IntroSequenceDescription> ReadIntroSequence(const PackEntry& introDir, const nlohmann::json& intro,
                                                         const nlohmann::json& packMetadata) {
  if (!intro.is_array() || intro.size() > kMaxIntroItems) return std::nullopt;
  IntroSequenceDescription d;
  // at() throws when "type" or "file" is missing; the catch below turns that into the same empty
  // result as the explicit checks.
  try {
    nlohmann::json controls = nlohmann::json::object();
    if (packMetadata.is_object() && packMetadata.contains("videoControls")) controls = packMetadata.at("videoControls");
    // A missing "videoControls" leaves the empty object and thus the defaults, but one that is
    // present and not an object, null included, is refused.
    if (!controls.is_object()) return std::nullopt;
    if (controls.contains("seekSeconds")) {
      const nlohmann::json& v = controls.at("seekSeconds");
      if (!v.is_number()) return std::nullopt;
      d.seekSeconds = v.get<double>();
      if (!std::isfinite(d.seekSeconds) || d.seekSeconds <= 0.0 || d.seekSeconds > 3600.0) return std::nullopt;
    }
    if (controls.contains("progressBar")) {
      if (!controls.at("progressBar").is_boolean()) return std::nullopt;
      d.progressBar = controls.at("progressBar").get<bool>();
    }
    for (const char* key : {"progressTop", "progressBottom"}) {
      if (!controls.contains(key)) continue;
      const std::optional<std::array<uint8_t, 4>> colour = ReadColour(controls.at(key));
      if (!colour) return std::nullopt;
      (std::string_view(key) == "progressTop" ? d.progressTop : d.progressBottom) = *colour;
    }
    for (const nlohmann::json& element : intro) {
      if (!element.is_object()) return std::nullopt;
      IntroItem item;
      const nlohmann::json& type = element.at("type");
      const nlohmann::json& file = element.at("file");
      if (!type.is_string() || !file.is_string()) return std::nullopt;
      item.type = type.get<std::string>();
      if (item.type != "video" && item.type != "image" && item.type != "model") return std::nullopt;
      const std::string name = file.get<std::string>();
      if (!IsSafeRelativePath(name)) return std::nullopt;
      item.path = introDir / name;
      const bool video = item.type == "video";
      // A video defaults to 0, which plays it to its end; pictures and models have no end of their
      // own and default to 2 seconds.
      double duration = video ? 0.0 : 2.0;
      if (element.contains("duration")) {
        if (!element.at("duration").is_number()) return std::nullopt;
        duration = element.at("duration").get<double>();
      }
      // Zero is refused for pictures and models because Update reads 0 as "no time limit", and
      // nothing but a skip would then end the item.
      if (!FiniteIn(duration, 0.0, 3600.0) || (!video && duration == 0.0)) return std::nullopt;
      item.duration = static_cast<float>(duration);
      if (element.contains("skippable")) {
        if (!element.at("skippable").is_boolean()) return std::nullopt;
        item.skippable = element.at("skippable").get<bool>();
      }
      double scale = 0.03125;
      if (element.contains("scale")) {
        if (!element.at("scale").is_number()) return std::nullopt;
        scale = element.at("scale").get<double>();
      }
      if (!std::isfinite(scale) || scale <= 0.0 || scale > 1000.0) return std::nullopt;
      item.scale = static_cast<float>(scale);
      double depth = -50.0;
      if (element.contains("depth")) {
        if (!element.at("depth").is_number()) return std::nullopt;
        depth = element.at("depth").get<double>();
      }
      // The upper bound is excluded and the lower one allowed, matching the near plane at 1 and
      // the far plane at 100000 that Draw uses for models.
      if (!std::isfinite(depth) || depth < -100000.0 || depth >= -1.0) return std::nullopt;
      item.depth = static_cast<float>(depth);
      d.items.push_back(std::move(item));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return d;
}

// Finds the picture's area within the output first, then lays the quads along its bottom edge. At
// 640 x 480 with an aspect of 2 the area is 640 x 320 and starts at y = 80, so the bar covers y
// 398 to 400; a fraction of 0.25 fills x 0 to 160.
std::vector<FlatVertex> ProgressBarQuads(uint32_t width, uint32_t height, float aspect, double fraction,
                                         const std::array<uint8_t, 4>& top, const std::array<uint8_t, 4>& bottom) {
  std::vector<FlatVertex> quads;
  if (width == 0 || height == 0) return quads;
  const double w = width;
  const double h = height;
  double areaW = w;
  double areaH = h;
  if (aspect > 0.0f) {
    const double r = aspect;
    // An output wider than the picture leaves margins left and right, otherwise above and below.
    // The clamp keeps the area at least one pixel in size and within the output.
    if (w > h * r) {
      areaW = std::clamp(std::round(h * r), 1.0, w);
    } else {
      areaH = std::clamp(std::round(w / r), 1.0, h);
    }
  }
  // Rounding the margins down keeps the area's edges on whole pixels when the space left over is
  // odd.
  const double left = std::floor((w - areaW) / 2.0);
  const double base = std::floor((h - areaH) / 2.0) + areaH;
  const auto quad = [&quads](double x0, double x1, double y0, double y1, const std::array<uint8_t, 4>& upper,
                             const std::array<uint8_t, 4>& lower) {
    // Corners run clockwise from the top left with y pointing down, so the first two take the
    // upper colour and the last two the lower one.
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 4; ++i) {
      FlatVertex v;
      v.x = static_cast<float>(corners[i][0]);
      v.y = static_cast<float>(corners[i][1]);
      const auto& c = i < 2 ? upper : lower;
      for (int k = 0; k < 4; ++k) v.colour[k] = c[static_cast<size_t>(k)];
      quads.push_back(v);
    }
  };
  const std::array<uint8_t, 4> track{24, 8, 0, 220};
  quad(left, left + areaW, base - 2.0, base, track, track);
  const double f = std::clamp(fraction, 0.0, 1.0);
  // The fill is added after the track so that it is drawn over it. At fraction 0 the result holds
  // just the track's four vertices.
  if (f > 0.0) quad(left, left + f * areaW, base - 2.0, base, top, bottom);
  return quads;
}

// Returns null only for a broken description. Files that will not load do not count here: the
// constructor passes over them, and a player whose items all fail still comes back, already at its
// end.
std::unique_ptr<IntroSequencePlayer> IntroSequencePlayer::Load(SceneRenderer& renderer, const PackEntry& introDir,
                                                               const nlohmann::json& intro,
                                                               const nlohmann::json& packMetadata) {
  std::optional<IntroSequenceDescription> description = ReadIntroSequence(introDir, intro, packMetadata);
  if (!description) return nullptr;
  return std::make_unique<IntroSequencePlayer>(renderer, std::move(*description));
}

// The renderer is kept by reference and used again whenever a later item loads, so it must outlive
// the player.
IntroSequencePlayer::IntroSequencePlayer(SceneRenderer& renderer, IntroSequenceDescription description)
    : renderer_(renderer), description_(std::move(description)) {
  StartItem();
}

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and deleting them needs the complete types.
IntroSequencePlayer::~IntroSequencePlayer() = default;

void IntroSequencePlayer::Restart() {
  current_ = 0;
  StartItem();
}

// Releases the previous item and clears clock and pause before loading from current_ onwards. An
// item that fails is logged and stepped over in the same call, so on return either exactly one of
// the three pointers is set or current_ has reached the item count.
void IntroSequencePlayer::StartItem() {
  image_.reset();
  model_.reset();
  movie_.reset();
  elapsed_ = 0.0;
  paused_ = false;
  while (current_ < description_.items.size()) {
    const IntroItem& item = description_.items[current_];
    if (item.type == "image") {
      image_ = LoadImage(renderer_, item.path, true, false);
      if (image_ != nullptr) return;
    } else if (item.type == "model") {
      // The three kinds load through different calls, but each reports failure as null, which
      // leads to the warning and the next item.
      model_ = LoadModel(renderer_, item.path, ModelOptions{});
      if (model_ != nullptr) return;
    } else {
      movie_ = IntroMoviePlayer::Open(renderer_, item.path);
      if (movie_ != nullptr) return;
    }
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Skipping unavailable intro asset %s.",
                item.path.FileName().c_str());
    ++current_;
  }
}

// Follows the music switch and volume, and is asked for again at each Update so that changes reach
// a running movie. A musicVolume of 24 gives 0.5; without a mixer state the movie plays at full
// gain.
float IntroSequencePlayer::MovieGain() const {
  if (audio_links::musicEnabled.load() == 0) return 0.0f;
  const N64MixerState* state = GetN64MixerState();
  return state != nullptr ? static_cast<float>(state->musicVolume) / 48.0f : 1.0f;
}

bool IntroSequencePlayer::Update(double seconds, bool skip) {
  if (current_ >= description_.items.size()) return false;
  // One frame adds at most a quarter of a second, so a 3-second stall, such as a slow load, does
  // not use up a 2-second picture unseen. Negative steps count as 0 and non-finite ones are
  // dropped.
  if (!paused_ && std::isfinite(seconds)) elapsed_ += std::clamp(seconds, 0.0, 0.25);
  bool still = true;
  // The movie is updated while paused too, with a clock that stands still.
  if (movie_ != nullptr) still = movie_->Update(elapsed_, MovieGain());
  const IntroItem& item = description_.items[current_];
  // A skip works even while paused, but only on a skippable item; otherwise the request is
  // dropped, not remembered. The movie's end and the time limit count only when not paused.
  const bool done = (skip && item.skippable) ||
                    (!paused_ && (!still || (item.duration > 0.0f && elapsed_ >= item.duration)));
  if (done) {
    ++current_;
    StartItem();
  }
  return current_ < description_.items.size();
}

// Pause and seeking apply to movies alone, so pictures and models cannot be paused. Both may come
// in one call: the pause is toggled first, then the seek is made, and a jump to the start wins
// over a step.
void IntroSequencePlayer::HandleVideoInput(bool togglePause, int32_t seekStep, bool seekToStart) {
  if (movie_ == nullptr) return;
  if (togglePause) {
    paused_ = !paused_;
    movie_->SetPaused(paused_);
  }
  std::optional<double> target;
  if (seekToStart) {
    target = 0.0;
  } else if (seekStep > 0) {
    target = elapsed_ + description_.seekSeconds;
  } else if (seekStep < 0) {
    target = elapsed_ - description_.seekSeconds;
  }
  if (target) {
    // The clock takes the position the movie reports, not the one asked for, so that picture and
    // progress bar agree. If the seek yields nothing, the clock stays where it was.
    if (const std::optional<double> reached = movie_->Seek(*target)) elapsed_ = *reached;
  }
}

// A movie is measured against its own length, not the item's limit: a 40-second movie with a
// duration of 10 moves on with the bar at a quarter. Models have no progress, and the negated test
// also turns away a NaN length.
std::optional<double> IntroSequencePlayer::Progress() const {
  if (current_ >= description_.items.size()) return std::nullopt;
  double total = 0.0;
  if (movie_ != nullptr) {
    total = movie_->Duration();
  } else if (image_ != nullptr) {
    total = description_.items[current_].duration;
  }
  if (!(total > 0.0)) return std::nullopt;
  return std::clamp(elapsed_ / total, 0.0, 1.0);
}

bool IntroSequencePlayer::ShowsProgress() const { return description_.progressBar && Progress().has_value(); }

void IntroSequencePlayer::Draw(SceneRenderer& renderer) const {
  if (current_ >= description_.items.size()) return;
  // A movie that has no frame texture yet draws nothing, not even the pause sign.
  const GpuTexture* picture = movie_ != nullptr ? movie_->FrameTexture() : image_.get();
  if (picture != nullptr && picture->Height() > 0) {
    const double a = static_cast<double>(picture->Width()) / picture->Height();
    // Fits the picture into 320 x 240 without changing its proportions, then centres it. A 640 x
    // 320 picture has a = 2 and becomes 320 x 160 at y = 40; a square one becomes 240 x 240 at x =
    // 40.
    const auto w = static_cast<int32_t>(std::min(320.0, std::floor(a * 240.0)));
    const auto h = static_cast<int32_t>(std::min(240.0, std::floor(320.0 / a)));
    DrawMenuImage(renderer, picture, (320 - w) / 2, (240 - h) / 2, w, h);
    if (movie_ != nullptr && paused_) {
      // A pause sign: two white bars in the middle of the screen.
      std::vector<FlatVertex> bars;
      for (const float x0 : {149.0f, 163.0f}) {
        const float corners[4][2] = {{x0, 106}, {x0 + 8, 106}, {x0 + 8, 134}, {x0, 134}};
        for (const auto& c : corners) {
          FlatVertex v;
          // The bars are laid out around (160, 120) in the 320 x 240 grid and doubled for the menu
          // projection.
          v.x = 2 * c[0];
          v.y = 2 * c[1];
          bars.push_back(v);
        }
      }
      const Matrix4 projection = MenuProjection(renderer);
      renderer.QueueFlatDraw(bars, FlatStyle{}, projection.data(), false);
    }
  } else if (model_ != nullptr) {
    // With the default depth of -50 the model's origin lands at z = 240, 50 units in front of the
    // eye.
    const IntroItem& item = description_.items[current_];
    // `depth` counts from the eye along the view axis (it must stay beyond
    // the near plane at 1); the menu perspective's eye stands 290 units in
    // front of the middle of the 320 x 240 plane.
    const Matrix4 placement =
        MultiplyMatrix4(TranslationMatrix(160.0f, 120.0f, 290.0f + item.depth), ScaleMatrix(item.scale));
    // Differs from the projection of the pause bars in its far plane, which reaches the deepest
    // depth a description may give.
    const Matrix4 projection = MakeMenuProjection(MenuFrameAspect(renderer), 1.0f, 100000.0f, renderer.Settings());
    QueueModel(renderer, *model_, placement.data(), projection.data(), DefaultLightBlock(), std::nullopt, true,
               ClipRect{});
  }
}

// ShowsProgress must come first: it guarantees that Progress holds a value to dereference. The
// size check also keeps the divisions below from dividing by zero.
void IntroSequencePlayer::DrawProgress(SceneRenderer& renderer, uint32_t width, uint32_t height, float aspect) const {
  if (!ShowsProgress() || width == 0 || height == 0) return;
  const std::vector<FlatVertex> quads = ProgressBarQuads(width, height, aspect, *Progress(), description_.progressTop,
                                                         description_.progressBottom);
  // Maps output pixels to clip space with y flipped: (0, 0) goes to (-1, 1) and (width, height) to
  // (1, -1). The translation sits in the last four values.
  const float pixels[16] = {2.0f / static_cast<float>(width), 0, 0, 0, 0, -2.0f / static_cast<float>(height), 0, 0,
                            0, 0, 1, 0, -1, 1, 0, 1};
  renderer.QueueFlatDraw(quads, FlatStyle{}, pixels, false);
}

}  // namespace brackwind
