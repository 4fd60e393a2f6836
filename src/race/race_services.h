#pragma once
// What the race engine reaches of the program. The engine calls plain
// functions for its sounds, its named models, its controllers and its
// configuration file; these are connected once a pass, before the first
// race or demonstration, and removed when the pass ends.
#include <filesystem>

#include "sdl/pack_file.h"

namespace brackwind {

// The engine configuration is saved here, under the data directory, when
// the pause menu changed a volume level during a race.
inline constexpr char kRaceConfigFileName[] = "race-config.dat";

// Prepares the engine for every race of the pass. It connects the engine to
// the program first (the engine's fatal errors need no connection: they
// unwind to the race runner, which ends the run and returns to the menus):
// engine sounds play through the EAR engine into the mixer, named models are
// read from their converted files, the controllers and the force feedback
// are the shell's race input, the pause menu's restart lets the cars and
// samples go and its music follows the race music, and the configuration is
// saved to kRaceConfigFileName in dataDirectory; the engine reads its
// tracks, cars, recordings, sounds and models from assetDirectory, the
// pass's asset tree (the working directory is never changed). Then the engine frame
// becomes 640 x 480, the race strings are filled from the game text, the
// configuration and player 0's controls take their defaults and the control
// block of the configured device becomes the active one. With startSounds
// the engine's sound is started once for the pass; a failure is a warning
// ("Cannot start race sound effects.") and the races run silent. Call it
// after the engine runtime is published, since the race input keeps the
// runtime's race-started flag. Returns whether the engine's sound runs.
bool StartRaceSounds(bool startSounds, const std::filesystem::path& dataDirectory, const PackEntry& assetDirectory);

// Points the audio's shared values (fade level, current track, music
// switch) at the race engine's own; the program does it once at start-up,
// and every pass's StartRaceSounds again.
void LinkAudioToEngine();

// The end of the pass: the engine's sound is stopped (its samples freed
// first) if this pass started it, and every connection made above is
// removed, so that nothing of the engine reaches services that are going.
void StopRaceSounds();

}  // namespace brackwind
