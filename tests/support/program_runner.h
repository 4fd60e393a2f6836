#pragma once
// Runs a built program as a child process with its own environment, input,
// working directory and a time limit, for the tests of the real program.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace brackwind::test {

struct ProgramResult {
  int status = -1;  // the exit status; -1 when killed or not started
  bool timedOut = false;
  std::string out;
  std::string err;
  // The first sanitizer report in what the program wrote (AddressSanitizer,
  // LeakSanitizer, ThreadSanitizer or UndefinedBehaviorSanitizer), empty
  // when there is none.
  std::string sanitizerReport;
};

// The first sanitizer report in a program's output, from its first line
// on; empty when there is none.
std::string FindSanitizerReport(const std::string& output);

// `whileRunning`, when given, is called with the child's process id about
// every 20 ms until it ends (to send it a signal, for example). A sanitizer
// report in the program's output fails the calling test: the programs are
// built with the same checks as the tests, and a report's exit status may
// look like an expected failure. With `permissionBitsHold`, the program
// meets files as a player's process does also where the tests run as root:
// it runs without the capabilities that pass over permission bits or change
// other users' files.
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment, const std::string& input,
                         const std::filesystem::path& cwd,
                         std::chrono::seconds limit = std::chrono::seconds(120),
                         const std::function<void(int pid)>& whileRunning = {}, bool permissionBitsHold = false);

// The display variables of the test's own environment (DISPLAY, XAUTHORITY),
// for a child that opens a window; empty when the test has no display.
std::map<std::string, std::string> DisplayEnvironment();

// The environment of a program run kept to its own folders: the display,
// HOME, the four XDG folders under `root` (xdg-config, xdg-data, xdg-state,
// xdg-cache) and a search path of the system's own programs. The sanitizer
// options of the test's run reach the child through RunProgram.
std::map<std::string, std::string> IsolatedProgramEnvironment(const std::filesystem::path& root,
                                                              const std::filesystem::path& home);

}  // namespace brackwind::test
