/*
 * Stands in for the sound device with a table of small callbacks that only keep counts and flags.
 * The callbacks capture nothing, so they reach the live recorder through variables at file scope,
 * which is why a second recorder aborts. The constructor fills the table, installs it and then
 * starts the layer; the destructor goes the other way.
 */
#include "support/sound_recorder.h"

#include <cstdlib>

namespace brackwind::test {
namespace {

SoundRecorder* active = nullptr;
std::vector<RecordedBuffer*>* buffers = nullptr;
// Set when a sound file is read and copied into the next buffer created, so a buffer gets the
// right name only if its file was the last one read.
std::string nextPath;
bool earUp = false;

RecordedBuffer* Of(void* p) { return static_cast<RecordedBuffer*>(p); }

}  // namespace

SoundRecorder::SoundRecorder() {
  if (active != nullptr) std::abort();  // one recorder at a time
  active = this;
  buffers = &buffers_;
  earUp = false;
  EngineSoundBackend& b = backend_;
  b.createBuffer = [](const EngineSoundFormat&, std::uint32_t) -> void* {
    auto* f = new RecordedBuffer();
    f->path = nextPath;
    buffers->push_back(f);
    return f;
  };
  b.write = [](void*, std::int32_t, const void*, std::int32_t) {};
  b.play = [](void* p, bool) {
    Of(p)->playing = true;
    ++Of(p)->plays;
  };
  b.stop = [](void* p) {
    Of(p)->playing = false;
    ++Of(p)->stops;
  };
  b.isPlaying = [](void* p) { return Of(p)->playing; };
  b.setFrequency = [](void* p, std::uint32_t rate) { Of(p)->frequency = rate; };
  b.setPan = [](void*, std::int32_t) {};
  b.setVolume = [](void* p, std::int32_t volume) { Of(p)->volume = volume; };
  b.setPosition = [](void*, std::uint32_t) { return true; };
  // The object stays in the list after its release, so its counts can still be read; the
  // destructor deletes it.
  b.release = [](void* p) { Of(p)->playing = false; };
  b.startEar = [] { return earUp = true; };
  b.earStarted = [] { return earUp; };
  b.stopEar = [] { earUp = false; };
  b.readEngineSound = [](const char* path, int, std::vector<std::uint8_t>* data, EngineSoundFormat* format) {
    nextPath = path;
    data->assign(100, 0);
    format->samplesPerSecond = 22050;
    return true;
  };
  b.effectsVolumeByte = [] { return std::uint8_t{255}; };
  b.setEffectsVolumeByte = [](std::uint8_t) {};
  b.setMusicVolume = [](std::uint8_t) {};
  SetEngineSoundBackend(&backend_);
  StartSound();
}

SoundRecorder::~SoundRecorder() {
  while (SoundLayerRunning()) ShutdownSound();
  // The backend goes only after the shutdown loop has ended, and the buffers after that, since
  // engine samples point at them.
  SetEngineSoundBackend(nullptr);
  for (RecordedBuffer* f : buffers_) delete f;
  buffers = nullptr;
  active = nullptr;
}

int SoundRecorder::Plays(int row) const {
  int plays = 0;
  for (int c = 0; c < kSoundColumns; ++c) {
    if (const EngineSample* s = SlotSample(row, c); s != nullptr) plays += Of(s->buffer)->plays;
  }
  return plays;
}

int SoundRecorder::Playing() const {
  int n = 0;
  for (const RecordedBuffer* f : buffers_) n += f->playing ? 1 : 0;
  return n;
}

int SoundRecorder::AudibleVoices() const {
  int n = 0;
  for (const Voice& v : voices) {
    if (v.sample == nullptr) continue;
    const RecordedBuffer* f = Of(v.sample->buffer);
    // A buffer whose volume was never set stands at 0 and counts as audible.
    n += f->playing && f->volume > -10000 ? 1 : 0;
  }
  return n;
}

}  // namespace brackwind::test
