#pragma once
// Runs a program as a child with its output discarded, and measures it: the
// start-up benchmarks time whole processes beside their references.
#include <filesystem>
#include <string>
#include <vector>

namespace brackwind::bench {

struct ChildRun {
  double wallMs = 0;
  double cpuMs = 0;  // user and system time of the child
  int status = -1;   // its exit status; -1 when it did not exit normally
};

// args[0] is the program's path; environment is the child's whole
// environment ("NAME=value").
ChildRun RunChild(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                  const std::filesystem::path& cwd);

}  // namespace brackwind::bench
