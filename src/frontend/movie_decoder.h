#pragma once
// The one place the program decodes movie files: the intro's movies are
// demuxed and decoded by the platform's media libraries, pictures converted
// to top-down RGBA at the movie's frame size and sound to 48 kHz stereo
// signed 16-bit. A movie file is outside input: only local files in a few
// container formats are opened (no playlists, no other protocols), frame
// sizes are bounded, and every failure is an answer, never a crash.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <optional>
#include <vector>

#include "render/yuv_frame.h"
#include "sdl/pack_file.h"

namespace brackwind {

inline constexpr int32_t kMaxMovieSide = 4096;
inline constexpr int32_t kMovieSoundRate = 48000;

struct MovieDecoderOptions {
  bool sound = true;        // decode the first sound stream
  int32_t threads = 0;      // video decoding threads; 0: the library's choice
  // Threads converting a picture to RGBA, each a band of rows; 0: one a
  // processor core, at most 4.
  int32_t conversionThreads = 0;
};

class MovieDecoder {
 public:
  enum class SampleKind { Video, Audio, End, Error };
  struct Sample {
    SampleKind kind = SampleKind::End;
    int64_t time = 0;  // presentation time in units of 100 ns from the movie's start
  };

  // Nothing when the file cannot be opened, holds no video stream, or its
  // frame size is outside 1 .. kMaxMovieSide.
  static std::unique_ptr<MovieDecoder> Open(const PackEntry& entry, const MovieDecoderOptions& options);
  ~MovieDecoder();
  MovieDecoder(const MovieDecoder&) = delete;
  MovieDecoder& operator=(const MovieDecoder&) = delete;

  // Decodes the next picture or sound from any stream. A video sample stays
  // pending until CopyVideo or the next read; an audio sample's PCM is in
  // Sound() until the next read.
  Sample Read();
  // Converts the pending picture into `rgba` (Width() x Height() x 4
  // bytes, rows top-down, alpha 255); false when there is none or it
  // cannot be converted.
  bool CopyVideo(std::span<uint8_t> rgba);
  // The pending picture as its three planes when it is 8-bit 4:2:0 at the
  // movie's frame size, with its colour matrix and range (pointers valid
  // until the next Read or Seek); nothing otherwise, or when no picture is
  // pending. CopyVideo converts any picture.
  std::optional<YuvPicture> PendingPlanes() const;
  // Keeps the pending picture as the one shown (a reference to the
  // decoder's buffer, not a copy) until the next KeepPicture, so that more
  // samples can be read before it goes to the screen; false when none is
  // pending.
  bool KeepPicture();
  // The kept picture, as PendingPlanes and CopyVideo give the pending one.
  std::optional<YuvPicture> KeptPlanes() const;
  bool CopyKeptVideo(std::span<uint8_t> rgba);
  // Interleaved stereo frames of the last audio sample.
  std::span<const int16_t> Sound() const;
  // Whether the video stream has delivered its last picture.
  bool VideoEnded() const;
  bool HasSound() const;
  // Packets the decoders refused and pictures they marked as damaged since
  // the movie opened: the reads go on past them.
  int64_t DamagedParts() const;
  // Moves to `seconds` from the start (the key picture at or before it;
  // sound from before it is dropped); false when the file refuses.
  bool Seek(double seconds);

  int32_t Width() const;
  int32_t Height() const;
  // Seconds; 0 when unknown.
  double Duration() const;

  struct Impl;

 private:
  explicit MovieDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brackwind
