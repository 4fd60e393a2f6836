#pragma once
// The printf-style debug output of the race engine and the music loader, in
// a header of its own so that any layer can log without the settings.
namespace brackwind {

// One line in the audio category at verbose priority (one trailing newline
// of the format is dropped).
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace brackwind
