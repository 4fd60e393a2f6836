/*
 * Runs a program as a child process and collects what it did: RunProgram hands it input, output
 * and error as files in a temporary folder, forks, polls until the child ends or its time is up,
 * then reads the files back. FindSanitizerReport searches the collected text, and a hit fails the
 * calling test without ending it. IsolatedProgramEnvironment builds on DisplayEnvironment to make
 * an environment that a caller can pass to RunProgram, which adds only a short list of the test's
 * own variables.
 */
#include <gtest/gtest.h>

#include "support/program_runner.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "support/temp_dir.h"

namespace brackwind::test {
namespace fs = std::filesystem;

ProgramResult RunProgram(const fs::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment, const std::string& input,
                         const fs::path& cwd, std::chrono::seconds limit,
                         const std::function<void(int pid)>& whileRunning, bool permissionBitsHold) {
  // Files, not pipes: the parent reads nothing until the child has ended, and a child that filled
  // a pipe would block until the limit.
  TempDir io("program-io");
  const fs::path inPath = io / "in";
  const fs::path outPath = io / "out";
  const fs::path errPath = io / "err";
  WriteFile(inPath, input);
  std::vector<std::string> argvStrings{program.string()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argvStrings, so that vector must not change from here to the exec; envp
  // depends on envStrings in the same way.
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
  // The sanitizers' settings of the test run reach the programs it starts,
  // which are built with the same checks (their suppressions included), and
  // so does the test command's choice of Vulkan driver and of the software
  // rasterizer's threads.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LP_NUM_THREADS",
                           "VK_DRIVER_FILES", "VK_ICD_FILENAMES", "NODEVICE_SELECT"}) {
    const char* value = std::getenv(name);
    // The caller's own value wins: a name already in `environment` is not added a second time.
    if (value && !environment.contains(name)) envStrings.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  ProgramResult result;
  // The argument and environment arrays are complete before the fork, because another thread may
  // hold the allocator's lock at that moment and the child could then hang on its first
  // allocation.
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      // Setup and exec failures reach the caller as status 127, failures to drop capabilities as
      // 126.
      _exit(127);
    }
    if (permissionBitsHold && geteuid() == 0) {
      // Out of the bounding and inheritable sets, the capabilities stay out
      // of what the program holds after the exec.
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      // Version 3 splits the capability bits over two 32-bit words: CAP_FOWNER, number 3, is bit 3
      // of data[0].
      __user_cap_data_struct data[2]{};
      if (syscall(SYS_capget, &header, data) != 0) _exit(126);
      for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) _exit(126);
        data[capability / 32].inheritable &= ~(1u << (capability % 32));
      }
      if (syscall(SYS_capset, &header, data) != 0) _exit(126);
    }
    // No search path is used, and a relative program path is resolved after the chdir, so against
    // `cwd`.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    // The child has not been reaped at this point, so its id cannot have passed to another
    // process. A slow callback also delays the check of the time limit.
    if (whileRunning) whileRunning(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal keeps status -1, with timedOut telling the limit's kill from other
  // signals.
  if (!result.timedOut && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  for (const std::string* text : {&result.err, &result.out}) {
    if (result.sanitizerReport.empty()) result.sanitizerReport = FindSanitizerReport(*text);
  }
  if (!result.sanitizerReport.empty()) {
    ADD_FAILURE() << program.filename().string() << " reported:\n" << result.sanitizerReport.substr(0, 8000);
  }
  return result;
}

std::string FindSanitizerReport(const std::string& output) {
  // "==PID==ERROR: AddressSanitizer: ...", "WARNING: ThreadSanitizer: ...",
  // "file:line:column: runtime error: ..." (the undefined-behaviour checks).
  constexpr std::array<std::string_view, 5> kMarks = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                                       "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer",
                                                       ": runtime error: "};
  size_t first = std::string::npos;
  // npos is the largest size_t, so a mark that is not found never wins the minimum.
  for (std::string_view mark : kMarks) first = std::min(first, output.find(mark));
  if (first == std::string::npos) return {};
  // Goes back to the start of the mark's line: in "a\n==7==ERROR: AddressSanitizer" the mark is at
  // 7, the newline at 1, and the result starts at 2.
  const size_t lineStart = output.rfind('\n', first);
  return output.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
}

std::map<std::string, std::string> DisplayEnvironment() {
  std::map<std::string, std::string> env;
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    // An unset variable is left out, not passed on as an empty one.
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

std::map<std::string, std::string> IsolatedProgramEnvironment(const std::filesystem::path& root,
                                                              const std::filesystem::path& home) {
  std::map<std::string, std::string> env = DisplayEnvironment();
  env["HOME"] = home.string();
  env["XDG_CONFIG_HOME"] = (root / "xdg-config").string();
  env["XDG_DATA_HOME"] = (root / "xdg-data").string();
  env["XDG_STATE_HOME"] = (root / "xdg-state").string();
  env["XDG_CACHE_HOME"] = (root / "xdg-cache").string();
  env["PATH"] = "/usr/bin:/bin";
  return env;
}

}  // namespace brackwind::test
