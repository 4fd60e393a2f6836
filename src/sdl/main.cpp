// The process's entry: everything happens in ProgramMain.
#include "sdl/command_line.h"

int main(int argc, char** argv) { return brackwind::ProgramMain(argc, argv); }
