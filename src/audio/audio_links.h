#pragma once
// Process-wide values that the audio reads from the race engine and the
// shell: the engine's audio fade level and current track, and the shell's
// music switch. Their owners write them here; the audio keeps no copy.
#include <atomic>
#include <cstdint>

namespace brackwind::audio_links {

// The engine's audio fade level times 255 (0 silences the music voices).
inline std::atomic<std::uint8_t> audioFadeLevel{255};
// The engine's current track number (0 to 14); chooses the race module.
inline std::atomic<int> currentTrackNumber{0};
// The shell's music switch: 2 when Game/PlayMusic is on, 0 when off.
inline std::atomic<int> musicEnabled{2};

}  // namespace brackwind::audio_links
