/*
 * Counts the calls the durable writer makes to its step hook, or kills the process at a chosen
 * one. Both functions reset the shared counter and install CountStep before running the operation.
 * The kill happens in a forked child, so the parent's counter and hook stay as they were.
 */
#include "support/file_steps.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "sdl/durable_file.h"

namespace brackwind::test {

namespace {

std::atomic<int> stepsTaken{0};
// Zero matches no step, because the counter is already 1 at the first comparison.
int killAtStep = 0;

void CountStep() {
  if (++stepsTaken == killAtStep) ::kill(::getpid(), SIGKILL);
}

}  // namespace

int CountFileSteps(const std::function<void()>& operation) {
  stepsTaken = 0;
  killAtStep = 0;
  SetFileStepHookForTesting(CountStep);
  operation();
  SetFileStepHookForTesting(nullptr);
  return stepsTaken;
}

::testing::AssertionResult RunKilledAtFileStep(int step, const std::function<void()>& operation) {
  const pid_t child = ::fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
  if (child == 0) {
    stepsTaken = 0;
    killAtStep = step;
    SetFileStepHookForTesting(CountStep);
    operation();
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    return ::testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
  }
  // An operation with fewer than `step` steps ends here: the child exits normally with 0.
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
    return ::testing::AssertionFailure() << "the run was not killed at its file step " << step << " (wait status "
                                         << status << ")";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace brackwind::test
