// The process's entry.
#include "app/program.h"

int main(int argc, char** argv) { return brackwind::RunProgram(argc, argv); }
