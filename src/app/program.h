#pragma once
// The whole program: the shell's entry with the importer and the game
// handed to it.

namespace brackwind {

// Installs the import and game drivers, then runs the program's entry;
// returns the exit status.
int RunProgram(int argc, char** argv);

}  // namespace brackwind
