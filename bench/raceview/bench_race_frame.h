#pragma once
// The race frame part of bench-raceview (bench_race_frame.cpp).
#include <filesystem>

namespace brackwind::bench {

// Prints the race frame figures and writes its screenshots into
// `screenshots`; 0 on success.
int RunRaceFrameBench(const std::filesystem::path& screenshots);

}  // namespace brackwind::bench
