/*
 * Builds a shell command, drains its output through a pipe and returns that text with the exit
 * code.
 */
#pragma once
// Runs the Khronos glTF validator (under node) on a written .gltf file.
#include <cstdio>
#include <filesystem>
#include <string>

namespace brackwind::test {

struct ValidatorRun {
  // Stays -1 if the pipe cannot be opened, so a check for 0 fails.
  int exitCode = -1;
  std::string report;
};

inline ValidatorRun ValidateGltf(const std::filesystem::path& gltf) {
  // The redirect puts error output into the report too.
  const std::string command = std::string("'") + BRACKWIND_NODE + "' '" + BRACKWIND_GLTF_VALIDATE_SCRIPT + "' '" +
                              BRACKWIND_GLTF_VALIDATOR_DIR + "' '" + gltf.string() + "' 2>&1";
  ValidatorRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.report.append(chunk, n);
  const int status = pclose(pipe);
  // pclose gives a wait status, not the exit code; a shell ended by a signal yields -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace brackwind::test
