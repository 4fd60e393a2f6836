#pragma once
// An operation's file steps (each call of the durable writer's functions
// that changes the disk), counted, or the operation killed before one of
// them: how a test shows that a save or a move killed at any step leaves
// every file whole.
#include <gtest/gtest.h>

#include <functional>

namespace brackwind::test {

// The file steps `operation` takes, run here.
int CountFileSteps(const std::function<void()>& operation);

// Runs `operation` in a child process killed (SIGKILL) before its file step
// `step` (the first is 1); a failure unless the child died of that kill.
::testing::AssertionResult RunKilledAtFileStep(int step, const std::function<void()>& operation);

}  // namespace brackwind::test
