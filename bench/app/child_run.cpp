/*
 * Forks a child that silences its output and executes the program, while the parent waits for it
 * and turns its exit status, elapsed time and resource usage into a ChildRun.
 */
#include "child_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace brackwind::bench {

ChildRun RunChild(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                  const std::filesystem::path& cwd) {
  // execve takes null-terminated arrays of mutable char pointers, so the strings are copied, and
  // the copies must outlive the pointers into them.
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> e = environment;
  std::vector<char*> envp;
  for (std::string& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    // A failed setup step exits with 127, as a failed execve does, so the parent sees an ordinary
    // exit status.
    if (chdir(cwd.c_str()) != 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ChildRun run;
  int status = 0;
  rusage usage{};
  // A failed fork or wait leaves the defaults in place.
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

}  // namespace brackwind::bench
