/*
 * Decodes one movie and keeps its current picture in a texture and its sound in an SDL stream.
 * Open returns nothing unless both the decoder and the texture work. After that, Update pulls
 * samples in order, holds a picture back until its time has come and hands the last due one to
 * ShowKeptPicture, which converts it on the GPU or the CPU. SetPaused redraws that same picture in
 * grey or colour the way it was last converted, so showsRgba_ and pixelsCurrent_ must stay in step
 * with the uploads.
 */
#include "frontend/intro_movie.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "render/gpu_texture.h"
#include "render/gpu_window.h"
#include "render/scene_renderer.h"
#include "render/yuv_frame.h"
#include "sdl/native_path.h"

namespace brackwind {

namespace {
// Samples read in one update at most, so that a long catch-up cannot stall
// a frame.
constexpr int kReadsPerUpdate = 256;
}  // namespace

// The weights add up to 256, so a shift by 8 would give full brightness and the shift by 9 halves
// it: white gives 256 * 255 >> 9 = 127. The length is cut to whole pixels of the shorter span, so
// a partial pixel at the end is left alone.
void GreyFrame(std::span<const uint8_t> rgba, std::span<uint8_t> grey) {
  const size_t n = std::min(rgba.size(), grey.size()) / 4 * 4;
  for (size_t i = 0; i < n; i += 4) {
    const auto v = static_cast<uint8_t>((77u * rgba[i] + 150u * rgba[i + 1] + 29u * rgba[i + 2]) >> 9);
    grey[i] = grey[i + 1] = grey[i + 2] = v;
    grey[i + 3] = rgba[i + 3];
  }
}

std::unique_ptr<IntroMoviePlayer> IntroMoviePlayer::Open(SceneRenderer& renderer, const PackEntry& entry,
                                                         const MovieDecoderOptions& options,
                                                         MovieConversion conversion) {
  MovieDecoderOptions decoding = options;
  // Sound only when there is an audio subsystem to play it.
  decoding.sound = options.sound && SDL_WasInit(SDL_INIT_AUDIO) != 0;
  std::unique_ptr<MovieDecoder> decoder = MovieDecoder::Open(entry, decoding);
  if (decoder == nullptr) return nullptr;
  std::unique_ptr<IntroMoviePlayer> player(new IntroMoviePlayer());
  const int32_t w = decoder->Width();
  const int32_t h = decoder->Height();
  player->pixels_.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  // Alpha is set to opaque, so the texture shows black until the first picture is due.
  for (size_t i = 3; i < player->pixels_.size(); i += 4) player->pixels_[i] = 255;
  player->frame_ = YuvFrameTexture::Create(renderer.Window(), w, h, true);
  if (player->frame_ == nullptr || !player->frame_->Target().Upload(std::as_bytes(std::span(player->pixels_)))) {
    return nullptr;
  }
  if (decoder->HasSound()) {
    const SDL_AudioSpec format{SDL_AUDIO_S16LE, 2, kMovieSoundRate};
    player->audioStream_ = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &format, nullptr, nullptr);
    // SDL opens a device stream paused, so it must be resumed to be heard. When the open fails,
    // the movie plays on silently.
    if (player->audioStream_ != nullptr) SDL_ResumeAudioStreamDevice(player->audioStream_);
  }
  player->decoder_ = std::move(decoder);
  player->conversion_ = conversion;
  player->name_ = entry.FileName();
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Playing intro movie %s.", entry.FileName().c_str());
  return player;
}

IntroMoviePlayer::~IntroMoviePlayer() {
  // Destroying a stream that SDL_OpenAudioDeviceStream made closes its device too.
  if (audioStream_ != nullptr) SDL_DestroyAudioStream(audioStream_);
}

const GpuTexture* IntroMoviePlayer::FrameTexture() const { return &frame_->Target(); }

std::optional<std::vector<uint8_t>> IntroMoviePlayer::ReadFramePixels() const { return frame_->ReadBack(); }

int32_t IntroMoviePlayer::QueuedSound() const {
  // SDL reports a failure as -1; taken as 0, it counts as drained and cannot keep a finished movie
  // alive.
  return audioStream_ != nullptr ? std::max(0, SDL_GetAudioStreamQueued(audioStream_)) : 0;
}

bool IntroMoviePlayer::Update(double seconds, float gain) {
  // An unusable time is ignored for this frame and does not end the movie.
  if (!std::isfinite(seconds) || seconds < 0.0) return true;
  if (audioStream_ != nullptr) {
    SDL_SetAudioStreamGain(audioStream_, std::clamp(gain, 0.0f, 1.0f));
    // Without gain the queued sound is dropped and none is added below, so a muted movie does not
    // wait for sound to drain at its end.
    if (!(gain > 0.0f)) SDL_ClearAudioStream(audioStream_);
  }
  bool shown = false;
  bool playing = true;
  bool failed = false;
  for (int i = 0; i < kReadsPerUpdate; ++i) {
    if (pendingVideo_) {
      // Times are in units of 100 ns: 15,000,000 is due at 1.5 s. Leaving here keeps pendingVideo_
      // set, so the next update tests the same picture before it reads on.
      if (seconds < static_cast<double>(pendingTime_) / 1e7) break;
      pendingVideo_ = false;
      if (!decoder_->KeepPicture()) {
        playing = false;
        failed = true;
        break;
      }
      shown = true;
    }
    const MovieDecoder::Sample sample = decoder_->Read();
    if (sample.kind == MovieDecoder::SampleKind::Error) {
      playing = false;
      failed = true;
      break;
    }
    if (decoder_->VideoEnded()) videoEnded_ = true;
    if (sample.kind == MovieDecoder::SampleKind::Video) {
      pendingVideo_ = true;
      pendingTime_ = sample.time;
    } else if (sample.kind == MovieDecoder::SampleKind::Audio) {
      const std::span<const int16_t> sound = decoder_->Sound();
      if (audioStream_ != nullptr && gain > 0.0f && !sound.empty()) {
        SDL_PutAudioStreamData(audioStream_, sound.data(), static_cast<int>(sound.size_bytes()));
      }
    } else {
      // Nothing more to read: the movie lasts while its sound drains.
      videoEnded_ = true;
      playing = QueuedSound() > 0;
      break;
    }
  }
  // Of the pictures that came due together only the last goes to the GPU.
  if (shown && !ShowKeptPicture()) playing = false;
  // A movie that decodes with damaged parts, or stops at one, plays on or
  // ends early without a picture to tell it: the log says so, once.
  if (!damageLogged_ && (failed || decoder_->DamagedParts() > 0)) {
    damageLogged_ = true;
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "The intro movie %s is damaged; %s.", name_.c_str(),
                failed ? "it stops here" : "its damaged parts are skipped");
  }
  return playing;
}

// Returns false when the picture could not be shown, which ends the movie in Update.
bool IntroMoviePlayer::ShowKeptPicture() {
  ++uploads_;
  const std::optional<YuvPicture> planes = decoder_->KeptPlanes();
  if (planes && conversion_ == MovieConversion::Automatic) {
    // The same picture both ways, each until the GPU has finished it.
    using Clock = std::chrono::steady_clock;
    // Earlier GPU work is waited for first, or it would count towards the time measured for the
    // planes.
    frame_->Finish();
    const auto start = Clock::now();
    const bool onGpu = frame_->Upload(*planes, paused_);
    frame_->Finish();
    const auto gpuDone = Clock::now();
    if (!decoder_->CopyKeptVideo(pixels_)) return false;
    ++rgbaUploads_;
    // The RGBA upload came last, so it is what the texture holds now, even if the GPU wins the
    // comparison below.
    showsRgba_ = true;
    const bool uploaded = UploadRgba();
    frame_->Finish();
    const auto cpuDone = Clock::now();
    // The CPU's time covers conversion and upload together. A tie goes to the GPU, but a failed
    // plane upload rules it out however quick it was.
    conversion_ = onGpu && gpuDone - start <= cpuDone - gpuDone ? MovieConversion::Gpu : MovieConversion::Cpu;
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Converting intro movie pictures on the %s.",
                conversion_ == MovieConversion::Gpu ? "GPU" : "CPU");
    return uploaded;
  }
  if (planes && conversion_ == MovieConversion::Gpu) {
    showsRgba_ = false;
    return frame_->Upload(*planes, paused_);
  }
  // Reached with the CPU chosen, or when the picture has no planes. In the second case Automatic
  // stays undecided until a picture with planes arrives.
  ++rgbaUploads_;
  showsRgba_ = true;
  if (!paused_) {
    // Converted straight into the texture's staging memory: a 1080p picture
    // is 8 MB, and a copy of it every frame is a real share of the frame.
    // pixels_ catches up only when the pause needs the picture again.
    pixelsCurrent_ = false;
    return frame_->Target().UploadFilled([this](std::span<std::byte> staging) {
      const std::span<uint8_t> rgba(reinterpret_cast<uint8_t*>(staging.data()), staging.size());
      return decoder_->CopyKeptVideo(rgba);
    });
  }
  if (!decoder_->CopyKeptVideo(pixels_)) return false;
  pixelsCurrent_ = true;
  return UploadRgba();
}

bool IntroMoviePlayer::UploadRgba() {
  GpuTexture& texture = frame_->Target();
  // Pictures played unpaused bypass pixels_, so it is refilled here from the decoder's kept
  // picture before it is used.
  if (!pixelsCurrent_) pixelsCurrent_ = decoder_->CopyKeptVideo(pixels_);
  if (!paused_) return texture.Upload(std::as_bytes(std::span(pixels_)));
  grey_.resize(pixels_.size());
  GreyFrame(pixels_, grey_);
  return texture.Upload(std::as_bytes(std::span(grey_)));
}

// The shown picture is redrawn at once, without waiting for Update. Update does not stop for a
// pause by itself, so the caller has to hold its time still.
void IntroMoviePlayer::SetPaused(bool paused) {
  paused_ = paused;
  if (showsRgba_) {
    UploadRgba();
  } else {
    frame_->Convert(paused_);
  }
  if (audioStream_ != nullptr) {
    if (paused) {
      SDL_PauseAudioStreamDevice(audioStream_);
    } else {
      SDL_ResumeAudioStreamDevice(audioStream_);
    }
  }
}

std::optional<double> IntroMoviePlayer::Seek(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  const double duration = decoder_->Duration();
  // A 60 s movie can be sought up to 59.95 s, and one shorter than 0.05 s only to 0. Without a
  // known duration the limit is one day.
  const double limit = duration > 0.0 ? std::clamp(duration - 0.05, 0.0, 86400.0) : 86400.0;
  const double p = std::clamp(seconds, 0.0, limit);
  if (!decoder_->Seek(p)) return std::nullopt;
  // The waiting picture and the queued sound belong to the old position. They are dropped only
  // once the decoder has moved, so a failed seek leaves them in place.
  pendingVideo_ = false;
  videoEnded_ = false;
  if (audioStream_ != nullptr) SDL_ClearAudioStream(audioStream_);
  return p;
}

}  // namespace brackwind
