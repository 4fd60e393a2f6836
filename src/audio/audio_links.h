#pragma once
// The values that the audio reads from the race engine: the engine's audio
// fade level, its current track and the music switch. They live in the
// engine; these links read and write them in place, so the audio keeps no
// copy. Main thread only, like the engine itself.
#include <cstdint>

#include "engine/race_globals.h"

namespace brackwind::audio_links {

template <typename T>
struct EngineValue {
  T& value;
  T load() const { return value; }
  EngineValue& operator=(T v) {
    value = v;
    return *this;
  }
};

// The engine's audio fade level times 255 (0 silences the music voices).
inline EngineValue<std::uint8_t> audioFadeLevel{brackwind::audioFadeLevel};
// The engine's current track number (0 to 14); chooses the race module.
inline EngineValue<std::int32_t> currentTrackNumber{brackwind::race.trackNumber};
// The music switch: 2 when Game/PlayMusic is on, 0 when off.
inline EngineValue<std::int32_t> musicEnabled{brackwind::musicSwitch};

}  // namespace brackwind::audio_links
