#pragma once
// The race engine's sound layer over the EAR engine: starting and stopping
// EAR for races, reading the engine's sounds from the sound-effect service,
// and the backend that hands the engine EAR's mix buffers and the mixer's
// volume bytes.
#include <cstdint>
#include <vector>

#include "engine/engine_sound.h"

namespace brackwind {

// Reads "config.ear" and starts EAR with option flags 0; a failure is logged
// and leaves the race silent.
bool StartEar();
bool EarStarted();
void StopEar();

// Reads a sound through the sound-effect service into 8-bit unsigned or
// 16-bit signed PCM with its wave format; 0 on success, 1 on failure.
int ReadEngineSound(const char* name, int soundNumber, std::vector<std::uint8_t>* data, EngineSoundFormat* format);

// The backend to install with SetEngineSoundBackend.
const EngineSoundBackend& EarEngineSoundBackend();

}  // namespace brackwind
