#pragma once
// Plays one movie of the intro: its pictures go into a texture of the frame
// size, its sound into an SDL device stream. Driven from the main thread
// only: Update is called once a frame with the time the movie has played,
// shows every picture whose time has come and pushes the sound decoded on
// the way; SDL's audio thread only drains the stream.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "frontend/movie_decoder.h"

struct SDL_AudioStream;

namespace brackwind {

class GpuTexture;
class SceneRenderer;

// Half-bright grey of an RGBA picture: (77 R + 150 G + 29 B) >> 9 for red,
// green and blue; alpha kept.
void GreyFrame(std::span<const uint8_t> rgba, std::span<uint8_t> grey);

class IntroMoviePlayer {
 public:
  // Nothing when the movie cannot be played (unreadable, damaged, no
  // picture, a side above 4096).
  static std::unique_ptr<IntroMoviePlayer> Open(SceneRenderer& renderer, const std::filesystem::path& path,
                                                const MovieDecoderOptions& options = {});
  ~IntroMoviePlayer();
  IntroMoviePlayer(const IntroMoviePlayer&) = delete;
  IntroMoviePlayer& operator=(const IntroMoviePlayer&) = delete;

  // Shows due pictures and feeds sound at `gain` (0..1); true while the
  // movie plays (after its last picture, until its queued sound drained).
  bool Update(double seconds, float gain);
  // The position reached (the target clamped to the movie), or nothing.
  std::optional<double> Seek(double seconds);
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }
  double Duration() const { return decoder_->Duration(); }
  const GpuTexture* FrameTexture() const { return texture_.get(); }
  // The picture as it was last uploaded, before any greying.
  std::span<const uint8_t> Pixels() const { return pixels_; }
  bool HasSoundStream() const { return audioStream_ != nullptr; }
  // Bytes waiting in the device stream.
  int32_t QueuedSound() const;
  // Pictures uploaded since the movie opened.
  uint64_t Uploads() const { return uploads_; }

 private:
  IntroMoviePlayer() = default;
  bool UploadFrame();

  std::unique_ptr<GpuTexture> texture_;
  std::unique_ptr<MovieDecoder> decoder_;
  bool pendingVideo_ = false;
  SDL_AudioStream* audioStream_ = nullptr;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> grey_;
  int64_t pendingTime_ = 0;  // 100 ns
  bool paused_ = false;
  bool videoEnded_ = false;
  uint64_t uploads_ = 0;
};

}  // namespace brackwind
