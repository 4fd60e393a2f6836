#pragma once
// The race session's shut-down: what a race leaves behind is released and
// changed volume levels are saved with the engine configuration.
#include <filesystem>

namespace brackwind {

// The file the engine configuration is saved to (kept in the engine
// runtime's configuration path); a session sets it under the program's
// data directory before its first race.
void SetRaceConfigPath(const std::filesystem::path& path);

// Logs both lines; saves the configuration when a volume level changed
// during the race (a failed save is logged), frees the race's sounds and
// releases the race gamepad. Returns false only when a save was due and
// failed.
bool ShutDownRaceSession();

// The end of a race that leaves the race engine (race end, quit, fatal
// error): the session is shut down, which frees every sample, and only then
// is the sound engine stopped, since it frees the buffers the samples use.
bool EndRaceSession();

// "Quit the game" from the pause menu: the race session is ended and the
// shell is asked to quit, so the run unwinds through its normal teardown
// (audio threads, timers and the GPU device go down in order). False when
// the request could not be posted.
bool RequestGameQuit();

}  // namespace brackwind
