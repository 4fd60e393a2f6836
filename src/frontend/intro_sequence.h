#pragma once
// A pack's own intro: movies, still pictures and 3-D models listed in the
// pack's metadata under "intro", with the movie controls of
// "videoControls". Items that cannot be loaded are skipped with a warning;
// a description that breaks a rule gives no player at all.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "render/flat_draws.h"
#include "sdl/pack_file.h"

namespace brackwind {

class GpuTexture;
class IntroMoviePlayer;
class SceneModel;
class SceneRenderer;

inline constexpr size_t kMaxIntroItems = 64;

struct IntroItem {
  std::string type;  // "video", "image" or "model"
  PackEntry path;
  float duration = 0.0f;  // seconds; 0 for a movie: to its end
  bool skippable = true;
  float scale = 0.03125f;
  float depth = -50.0f;
};

struct IntroSequenceDescription {
  std::vector<IntroItem> items;
  double seekSeconds = 2.0;
  bool progressBar = true;
  std::array<uint8_t, 4> progressTop{255, 245, 0, 255};
  std::array<uint8_t, 4> progressBottom{190, 0, 0, 255};
};

// The description from the pack's "intro" value and its metadata; nothing
// when any rule is broken.
std::optional<IntroSequenceDescription> ReadIntroSequence(const PackEntry& introDir,
                                                         const nlohmann::json& intro,
                                                         const nlohmann::json& packMetadata);

// The progress bar's quads in output pixels: the track over the picture
// area's width, 2 pixels high at its bottom, then the fill to `fraction`.
// `aspect` is the picture's presentation ratio (0 or less: the whole output).
std::vector<FlatVertex> ProgressBarQuads(uint32_t width, uint32_t height, float aspect, double fraction,
                                         const std::array<uint8_t, 4>& top, const std::array<uint8_t, 4>& bottom);

class IntroSequencePlayer {
 public:
  // A player started at its first item, or nothing for an invalid description.
  static std::unique_ptr<IntroSequencePlayer> Load(SceneRenderer& renderer, const PackEntry& introDir,
                                                   const nlohmann::json& intro, const nlohmann::json& packMetadata);
  IntroSequencePlayer(SceneRenderer& renderer, IntroSequenceDescription description);
  ~IntroSequencePlayer();
  IntroSequencePlayer(const IntroSequencePlayer&) = delete;
  IntroSequencePlayer& operator=(const IntroSequencePlayer&) = delete;

  void Restart();
  // Advances the current item; true while items remain.
  bool Update(double seconds, bool skip);
  void HandleVideoInput(bool togglePause, int32_t seekStep, bool seekToStart);
  bool IsPlayingVideo() const { return movie_ != nullptr; }
  bool ShowsProgress() const;
  void Draw(SceneRenderer& renderer) const;
  // The progress bar in output pixels (width x height), over whatever the
  // renderer's frame holds; `aspect` as for ProgressBarQuads.
  void DrawProgress(SceneRenderer& renderer, uint32_t width, uint32_t height, float aspect) const;

  size_t Current() const { return current_; }
  double Elapsed() const { return elapsed_; }
  bool Paused() const { return paused_; }
  const IntroSequenceDescription& Description() const { return description_; }
  const IntroMoviePlayer* Movie() const { return movie_.get(); }
  // The fraction of the current item shown, or nothing without a known length.
  std::optional<double> Progress() const;

 private:
  void StartItem();
  float MovieGain() const;

  SceneRenderer& renderer_;
  IntroSequenceDescription description_;
  size_t current_ = 0;
  double elapsed_ = 0.0;
  bool paused_ = false;
  std::unique_ptr<GpuTexture> image_;
  std::unique_ptr<SceneModel> model_;
  std::unique_ptr<IntroMoviePlayer> movie_;
};

}  // namespace brackwind
