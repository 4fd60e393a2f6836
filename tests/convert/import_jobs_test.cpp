/*
 * Runs small lambdas as import jobs and checks how their errors, progress and cancellation come
 * together in one result. A job receives a report function and returns nullopt or an error text; a
 * report that answers false tells it to stop. Totals are the mean of the jobs' fractions and reach
 * the caller's callback, which a Recorder often stands in for. Reports can come from several
 * worker threads, so shared state is atomic or guarded by a mutex. Where the order of events
 * matters, the jobs hold each other back until the wanted moment.
 */
#include <gtest/gtest.h>

#include "convert/import_jobs.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace brackwind {
namespace {

struct Report {
  std::string label;
  double total;
};

// Records every report that reaches the caller's callback.
struct Recorder {
  std::mutex mutex;
  std::vector<Report> reports;
  // The answer is what each report gets back; false plays a user who cancels. The lambda points to
  // this Recorder, so the Recorder must outlive the run.
  ImportProgress Callback(bool answer = true) {
    return [this, answer](std::string_view label, double total) {
      std::lock_guard lock(mutex);
      // The label arrives as a view, so its text is copied before the call returns.
      reports.push_back({std::string(label), total});
      return answer;
    };
  }
};

TEST(ImportJobsTest, WorkerCountIsClampedToFourAndToTheJobs) {
  // The count is the smallest of jobs, second argument and 4: (8, 16) gives 4, (2, 16) gives 2 and
  // (8, 3) gives 3. A second argument of 0 still yields one worker.
  EXPECT_EQ(ImportWorkerCount(8, 0), 1u);
  EXPECT_EQ(ImportWorkerCount(8, 16), 4u);
  EXPECT_EQ(ImportWorkerCount(2, 16), 2u);
  EXPECT_EQ(ImportWorkerCount(8, 3), 3u);
}

TEST(ImportJobsTest, NoJobsNeverCallsTheCallback) {
  Recorder recorder;
  // With no jobs there is not even a closing report of 1.0.
  EXPECT_EQ(RunImportJobs({}, recorder.Callback()), std::nullopt);
  EXPECT_TRUE(recorder.reports.empty());
}

TEST(ImportJobsTest, OneJobReportsItsOwnFractionAndKeepsTheLargest) {
  Recorder recorder;
  const std::vector<ImportJob> jobs = {[](const ImportProgress& report) -> std::optional<std::string> {
    report("Step", 0.6);
    report("Step", 0.3);
    report("Odd", std::numeric_limits<double>::quiet_NaN());
    report("Huge", std::numeric_limits<double>::infinity());
    report("Negative", -1.0);
    return std::nullopt;
  }};
  EXPECT_EQ(RunImportJobs(jobs, recorder.Callback(), 8), std::nullopt);
  ASSERT_EQ(recorder.reports.size(), 6u);
  // The total never falls: 0.3 after 0.6 stays 0.6, and NaN, infinity and a negative value leave
  // it there too, while their labels still come through. The sixth report is sent when the job
  // ends, with the last label and 1.0.
  const double expected[] = {0.6, 0.6, 0.6, 0.6, 0.6, 1.0};
  const char* labels[] = {"Step", "Step", "Odd", "Huge", "Negative", "Negative"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(recorder.reports[i].total, expected[i]) << i;
    EXPECT_EQ(recorder.reports[i].label, labels[i]) << i;
  }
}

TEST(ImportJobsTest, SilentJobReportsOnceWhenItFinishes) {
  Recorder recorder;
  const std::vector<ImportJob> jobs = {[](const ImportProgress&) { return std::optional<std::string>(); }};
  EXPECT_EQ(RunImportJobs(jobs, recorder.Callback(), 4), std::nullopt);
  ASSERT_EQ(recorder.reports.size(), 1u);
  // The job never gave a label, so the closing report uses the runner's own.
  EXPECT_EQ(recorder.reports[0].label, "Converting assets");
  EXPECT_DOUBLE_EQ(recorder.reports[0].total, 1.0);
}

// Four jobs that wait for each other: they can only finish when four
// workers run them at once. The first report of one of them, 0.5 while the
// others have reported nothing, is an eighth of the whole.
TEST(ImportJobsTest, FourWorkersRunFourJobsAtOnceAndAverageTheirFractions) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool firstReportDone = false;
  std::vector<ImportJob> jobs;
  for (int j = 0; j < 4; ++j) {
    jobs.push_back([&, j](const ImportProgress& report) -> std::optional<std::string> {
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      // The time limit turns too few workers into an error text instead of a test that hangs.
      if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == 4; })) {
        return "the jobs did not run side by side";
      }
      if (j == 0) {
        // The mutex is released so that it is not held while the runner calls back. The flag is
        // set after the report has returned; until then the other three cannot finish and add
        // their own 1.0 to the mean.
        lock.unlock();
        report("Half", 0.5);
        lock.lock();
        firstReportDone = true;
        changed.notify_all();
      } else if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return firstReportDone; })) {
        return "no first report";
      }
      return std::nullopt;
    });
  }
  Recorder recorder;
  EXPECT_EQ(RunImportJobs(jobs, recorder.Callback(), 16), std::nullopt);
  // One "Half" and a closing report from each of the four jobs. The first total is 0.5 / 4 =
  // 0.125.
  ASSERT_EQ(recorder.reports.size(), 5u);
  EXPECT_DOUBLE_EQ(recorder.reports[0].total, 0.125);
  EXPECT_EQ(recorder.reports[0].label, "Half");
  EXPECT_DOUBLE_EQ(recorder.reports.back().total, 1.0);
}

TEST(ImportJobsTest, TheLowestFailedJobWinsWhateverFailedFirst) {
  std::atomic<bool> thirdFailed{false};
  std::vector<ImportJob> jobs(4);
  jobs[0] = [](const ImportProgress&) { return std::optional<std::string>(); };
  jobs[1] = [&](const ImportProgress&) -> std::optional<std::string> {
    // Job 1 cannot end before job 3 is about to fail, so job 3 has to run while job 1 waits, which
    // four workers allow. Both errors then exist, and the lower index decides.
    while (!thirdFailed.load()) {
      std::this_thread::yield();
    }
    return "Job one failed.";
  };
  jobs[2] = [](const ImportProgress&) { return std::optional<std::string>(); };
  jobs[3] = [&](const ImportProgress&) -> std::optional<std::string> {
    thirdFailed = true;
    return "Job three failed.";
  };
  EXPECT_EQ(RunImportJobs(jobs, {}, 4), "Job one failed.");
}

TEST(ImportJobsTest, AFailureStopsTheOthersWithoutHidingTheError) {
  std::atomic<bool> failed{false};
  std::atomic<int> refused{0};
  std::vector<ImportJob> jobs(6);
  jobs[0] = [&](const ImportProgress& report) -> std::optional<std::string> {
    while (!failed.load()) {
      std::this_thread::yield();
    }
    // Once job 1's failure is recorded, the next report is refused.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The flag is set just before job 1 returns, so a report may still be accepted for a moment.
    // The loop asks again until it is refused or the deadline passes.
    while (std::chrono::steady_clock::now() < deadline) {
      if (!report("Working", 0.2)) {
        ++refused;
        break;
      }
      std::this_thread::yield();
    }
    return std::nullopt;  // a success after a refused report still counts as cancelled
  };
  jobs[1] = [&](const ImportProgress&) -> std::optional<std::string> {
    failed = true;
    return "Job one failed.";
  };
  // Counts jobs 2 to 5. Jobs 0 and 1 occupy both workers, and job 0 holds its worker until the
  // failure is recorded, so no worker is free earlier.
  std::atomic<int> started{0};
  for (size_t j = 2; j < jobs.size(); ++j) {
    jobs[j] = [&](const ImportProgress&) {
      ++started;
      return std::optional<std::string>();
    };
  }
  // Job 0 has the lower index but was merely cancelled; a real error takes precedence over that.
  EXPECT_EQ(RunImportJobs(jobs, {}, 2), "Job one failed.");
  EXPECT_EQ(refused.load(), 1);
  EXPECT_EQ(started.load(), 0);  // waiting jobs never start after a failure
}

TEST(ImportJobsTest, RefusedCallbackCancels) {
  const std::vector<ImportJob> jobs = {[](const ImportProgress& report) -> std::optional<std::string> {
    if (!report("Working", 0.1)) {
      return "Import cancelled.";
    }
    return std::nullopt;
  }};
  Recorder recorder;
  EXPECT_EQ(RunImportJobs(jobs, recorder.Callback(false), 4), "Import cancelled.");
  // After a refusal the closing report is left out as well.
  EXPECT_EQ(recorder.reports.size(), 1u);
  // A job that succeeds anyway is still cancelled.
  const std::vector<ImportJob> stubborn = {[](const ImportProgress& report) {
    report("Working", 0.1);
    return std::optional<std::string>();
  }};
  // The temporary Recorder lives until the end of the full expression, so it is still there while
  // the jobs run.
  EXPECT_EQ(RunImportJobs(stubborn, Recorder().Callback(false), 4), "Import cancelled.");
}

// Whichever report the user refuses, the run ends cancelled and the caller's
// callback is never called again.
TEST(ImportJobsTest, CancelAtEachCallback) {
  std::vector<ImportJob> jobs;
  for (int j = 0; j < 4; ++j) {
    jobs.push_back([](const ImportProgress& report) -> std::optional<std::string> {
      for (int step = 1; step <= 3; ++step) {
        if (!report("Working", step / 4.0)) {
          return "Import cancelled.";
        }
      }
      return std::nullopt;
    });
  }
  const int total = 4 * 3 + 4;  // three reports and the final one of each job
  for (int refuseAt = 1; refuseAt <= total; ++refuseAt) {
    std::atomic<int> calls{0};
    // Call number refuseAt is the first to be answered with false. With refuseAt at 16, all the
    // jobs' own reports have been accepted and the last closing one is refused, which must still
    // count as a cancel.
    const ImportProgress progress = [&](std::string_view, double) { return ++calls < refuseAt; };
    const std::optional<std::string> result = RunImportJobs(jobs, progress, 4);
    EXPECT_EQ(result, "Import cancelled.") << refuseAt;
    EXPECT_EQ(calls.load(), refuseAt);
  }
}

TEST(ImportJobsTest, ExceptionsBecomeErrors) {
  const std::vector<ImportJob> standard = {
      [](const ImportProgress&) -> std::optional<std::string> { throw std::runtime_error("Disk exploded."); }};
  EXPECT_EQ(RunImportJobs(standard, {}, 4), "Disk exploded.");
  // An int is not a std::exception and has no what(), so a fixed text takes its place.
  const std::vector<ImportJob> other = {[](const ImportProgress&) -> std::optional<std::string> { throw 42; }};
  EXPECT_EQ(RunImportJobs(other, {}, 4), "Import task failed with an unknown exception.");
}

}  // namespace
}  // namespace brackwind
