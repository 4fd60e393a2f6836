#pragma once
// What a race needs in a fixture data root's pack beside the menus, for the
// tests that run the real program: the race view's documents of track 0 and
// car 0, the engine's own track and car files, the start lights' model and
// the two attract recordings.
#include <filesystem>
#include <string>

#include "support/vehicle_fixtures.h"

namespace brackwind::test {

// The bytes of a demonstration recording on track 0 with car 0: a computer
// driver going round the loop arena, one frame a step.
std::string ArenaDemoRecording(int steps);

// The engine reads the start lights' model from the converted model lights
// document: its console bytes ride along as the document's residual bytes.
void AddEngineModelLights(const std::filesystem::path& pack);

// Writes the race files into `pack`, the engine's track being the arena
// `arena`; the heads-up display shares the menus' font.
void AddRaceFiles(const std::filesystem::path& pack, const ArenaOptions& arena = LoopArena());

}  // namespace brackwind::test
