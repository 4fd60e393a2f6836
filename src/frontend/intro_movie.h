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
#include <string>
#include <vector>

#include "frontend/movie_decoder.h"

struct SDL_AudioStream;

namespace brackwind {

class GpuTexture;
class SceneRenderer;
class YuvFrameTexture;

// Half-bright grey of an RGBA picture: (77 R + 150 G + 29 B) >> 9 for red,
// green and blue; alpha kept.
void GreyFrame(std::span<const uint8_t> rgba, std::span<uint8_t> grey);

// Where a movie's 8-bit 4:2:0 pictures become RGBA. Automatic times both
// ways on the first picture (each waited for on the GPU) and keeps the
// faster: on a hardware GPU the planes' upload and the shader pass are far
// cheaper, on a software rasteriser the CPU's conversion is. Pictures in
// other formats are always converted on the CPU.
enum class MovieConversion { Automatic, Gpu, Cpu };

class IntroMoviePlayer {
 public:
  // Nothing when the movie cannot be played (unreadable, damaged, no
  // picture, a side above 4096).
  static std::unique_ptr<IntroMoviePlayer> Open(SceneRenderer& renderer, const PackEntry& entry,
                                                const MovieDecoderOptions& options = {},
                                                MovieConversion conversion = MovieConversion::Automatic);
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
  const GpuTexture* FrameTexture() const;
  // The picture on the GPU as RGBA, rows top-down (waits for the GPU).
  std::optional<std::vector<uint8_t>> ReadFramePixels() const;
  bool HasSoundStream() const { return audioStream_ != nullptr; }
  // Bytes waiting in the device stream.
  int32_t QueuedSound() const;
  // Pictures uploaded since the movie opened, and how many of them went as
  // RGBA converted on the CPU (pictures that are not 8-bit 4:2:0).
  uint64_t Uploads() const { return uploads_; }
  uint64_t RgbaUploads() const { return rgbaUploads_; }
  // The conversion in use: Automatic until the first picture decided it.
  MovieConversion Conversion() const { return conversion_; }

 private:
  IntroMoviePlayer() = default;
  bool ShowKeptPicture();
  bool UploadRgba();

  std::unique_ptr<YuvFrameTexture> frame_;
  std::unique_ptr<MovieDecoder> decoder_;
  bool pendingVideo_ = false;
  SDL_AudioStream* audioStream_ = nullptr;
  // Pictures in other formats are converted into pixels_ on the CPU.
  std::vector<uint8_t> pixels_;
  bool pixelsCurrent_ = true;  // pixels_ holds the picture on the screen
  std::vector<uint8_t> grey_;
  bool showsRgba_ = true;
  MovieConversion conversion_ = MovieConversion::Automatic;
  int64_t pendingTime_ = 0;  // 100 ns
  bool paused_ = false;
  bool videoEnded_ = false;
  std::string name_;            // the file's name, for the log
  bool damageLogged_ = false;  // a damaged movie is said once
  uint64_t uploads_ = 0;
  uint64_t rgbaUploads_ = 0;
};

}  // namespace brackwind
