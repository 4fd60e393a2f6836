#pragma once
// A sound backend for headless races that plays nothing and records what the
// engine's sound layer does with its buffers: every sound file exists (100
// silent bytes), each buffer remembers its file, plays and stops.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_sound.h"

namespace brackwind::test {

struct RecordedBuffer {
  std::string path;
  bool playing = false;
  int plays = 0;
  int stops = 0;
  std::int32_t volume = 0;  // hundredths of a decibel, -10000 silent
  std::uint32_t frequency = 0;
};

class SoundRecorder {
 public:
  // Installs the backend and starts the layer; the race's sound set is
  // loaded by StartRaceAudio.
  SoundRecorder();
  // Shuts the layer down and removes the backend.
  ~SoundRecorder();
  SoundRecorder(const SoundRecorder&) = delete;
  SoundRecorder& operator=(const SoundRecorder&) = delete;

  // Plays of the samples in the slots of a row (all columns).
  int Plays(int row) const;
  // Buffers playing now, and the voices that play and can be heard (one-shot
  // effects are not voices).
  int Playing() const;
  int AudibleVoices() const;
  const std::vector<RecordedBuffer*>& Buffers() const { return buffers_; }

 private:
  std::vector<RecordedBuffer*> buffers_;
  EngineSoundBackend backend_{};
};

}  // namespace brackwind::test
