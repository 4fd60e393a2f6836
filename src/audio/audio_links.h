#pragma once
// The values that the audio shares with the race engine: the engine's audio
// fade level, its current track and the music switch. They live in the
// engine, which sits beside the audio rather than below it, so the layer
// above both points these links at the engine's values (LinkAudioValues);
// until then each link reads and writes a value of its own. Main thread
// only, like the engine itself.
#include <cstdint>

namespace brackwind::audio_links {

template <typename T>
struct EngineValue {
  T own{};
  T* target = nullptr;
  T load() const { return target != nullptr ? *target : own; }
  EngineValue& operator=(T v) {
    (target != nullptr ? *target : own) = v;
    return *this;
  }
};

// The engine's audio fade level times 255 (0 silences the music voices).
inline EngineValue<std::uint8_t> audioFadeLevel{255};
// The engine's current track number (0 to 14); chooses the race module.
inline EngineValue<std::int32_t> currentTrackNumber{0};
// The music switch: 2 when Game/PlayMusic is on, 0 when off.
inline EngineValue<std::int32_t> musicEnabled{2};

// Points the links at the values they stand for (null: back to their own).
inline void LinkAudioValues(std::uint8_t* fadeLevel, std::int32_t* trackNumber, std::int32_t* musicSwitch) {
  audioFadeLevel.target = fadeLevel;
  currentTrackNumber.target = trackNumber;
  musicEnabled.target = musicSwitch;
}

}  // namespace brackwind::audio_links
