#pragma once
// What a fuzz target does around each input, as the game does around each
// load.
#include "sdl/refused_files.h"

namespace brackwind::test {

// Takes the files the readers noted while one input ran, as the game takes
// them after each load. Left in place, the list grows with every refused
// input; libFuzzer then finds more allocations than frees after each input
// and runs its leak check, a scan of the whole heap, after each new one.
// Hold one for the length of the input.
struct NotedFilesTaken {
  NotedFilesTaken() = default;
  NotedFilesTaken(const NotedFilesTaken&) = delete;
  NotedFilesTaken& operator=(const NotedFilesTaken&) = delete;
  ~NotedFilesTaken() { (void)TakeRefusedFiles(); }
};

}  // namespace brackwind::test
