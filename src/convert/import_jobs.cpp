/*
 * Worker threads draw job numbers from a shared counter and run each job with a callback of its
 * own. That callback folds the job's fraction into an average under the run's mutex and passes it
 * to the caller. A failure or a refused report sets the cancel flag, which keeps workers from
 * starting further jobs and makes running ones see a refusal at their next report. After all
 * threads are joined, the outcomes are searched in job order.
 */
#include "convert/import_jobs.h"

#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_thread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace brackwind {

namespace {

// Also a marker: RunImportJobs compares outcomes with this text to tell cancelled jobs from real
// failures.
constexpr std::string_view kJobCancelled = "Import cancelled.";

// The mutex guards stopped, fractions and labels. outcomes needs no lock, since each slot is
// written by the one worker that drew the job and read only after the join.
struct JobsRun {
  std::span<const ImportJob> jobs;
  const ImportProgress* progress = nullptr;
  std::atomic<bool> cancel{false};
  std::atomic<uint64_t> next{0};
  std::mutex mutex;
  std::vector<uint8_t> stopped;
  std::vector<double> fractions;
  std::vector<std::optional<std::string>> outcomes;
  std::vector<std::string> labels;  // per worker
};

// The callback a job sees; it folds the job's fraction into the total.
bool ReportJob(JobsRun& run, size_t job, size_t worker, std::string_view label, double x) {
  // Held during the caller's callback as well, so its calls never overlap, though they come from
  // worker threads.
  std::lock_guard lock(run.mutex);
  if (run.cancel.load()) {
    run.stopped[job] = 1;
    return false;
  }
  // A fraction that is not finite leaves the old one, and the maximum keeps the total from running
  // backwards. Four jobs at 1, 0.5, 0 and 0 give 0.375.
  if (std::isfinite(x)) {
    run.fractions[job] = std::max(run.fractions[job], std::clamp(x, 0.0, 1.0));
  }
  run.labels[worker] = std::string(label);
  double sum = 0.0;
  for (double f : run.fractions) {
    sum += f;
  }
  const double total = sum / static_cast<double>(run.jobs.size());
  if (!*run.progress) {
    return true;
  }
  if (!(*run.progress)(run.labels[worker], total)) {
    run.stopped[job] = 1;
    run.cancel.store(true);
    return false;
  }
  return true;
}

void WorkerLoop(JobsRun& run, size_t worker) {
  while (!run.cancel.load()) {
    const uint64_t taken = run.next.fetch_add(1);
    if (taken >= run.jobs.size() || run.cancel.load()) {
      return;
    }
    const auto i = static_cast<size_t>(taken);
    {
      std::lock_guard lock(run.mutex);
      run.labels[worker] = "Converting assets";
    }
    const ImportProgress callback = [&run, i, worker](std::string_view label, double x) {
      return ReportJob(run, i, worker, label, x);
    };
    std::optional<std::string> outcome;
    try {
      outcome = run.jobs[i](callback);
      if (!outcome) {
        std::string label;
        {
          // The lock must be gone before the callback runs, because ReportJob takes the same
          // non-recursive mutex.
          std::lock_guard lock(run.mutex);
          label = run.labels[worker];
        }
        if (!callback(label, 1.0)) {
          outcome = std::string(kJobCancelled);
        }
      }
    } catch (const std::exception& error) {
      outcome = std::string(error.what());
    } catch (...) {
      outcome = std::string("Import task failed with an unknown exception.");
    }
    {
      std::lock_guard lock(run.mutex);
      // A converter may answer a refused report with a failure sentence of its own, which would
      // otherwise pass for the real error.
      if (run.stopped[i] != 0) {
        outcome = std::string(kJobCancelled);
      }
    }
    run.outcomes[i] = std::move(outcome);
    if (run.outcomes[i]) {
      run.cancel.store(true);
    }
  }
}

}  // namespace

// 3 jobs on 12 threads get 3 workers, 20 jobs get 4, and 20 jobs on an unknown machine (0) get 1.
size_t ImportWorkerCount(size_t jobs, unsigned hardwareThreads) {
  const size_t threads = std::clamp<size_t>(hardwareThreads, 1, 4);
  return std::min(jobs, threads);
}

std::optional<std::string> RunImportJobs(std::span<const ImportJob> jobs, const ImportProgress& progress) {
  return RunImportJobs(jobs, progress, std::thread::hardware_concurrency());
}

std::optional<std::string> RunImportJobs(std::span<const ImportJob> jobs, const ImportProgress& progress,
                                         unsigned hardwareThreads) {
  if (jobs.empty()) {
    return std::nullopt;
  }
  JobsRun run;
  run.jobs = jobs;
  run.progress = &progress;
  run.stopped.assign(jobs.size(), 0);
  run.fractions.assign(jobs.size(), 0.0);
  run.outcomes.resize(jobs.size());
  const size_t workers = ImportWorkerCount(jobs.size(), hardwareThreads);
  run.labels.resize(workers);

  // SDL builds its copy of the process environment on first use, without a
  // lock: workers whose converters read it for the first time at once would
  // each build one, and all but one would leak. Build it here, before them.
  SDL_GetEnvironment();

  std::optional<std::string> startError;
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    try {
      threads.emplace_back([&run, w] {
        WorkerLoop(run, w);
        // The converters call SDL, which keeps per-thread data (its error
        // text) that only SDL's own threads free when they end.
        SDL_CleanupTLS();
      });
    } catch (const std::exception& error) {
      // The workers already started must still be joined below, as destroying a joinable
      // std::thread ends the program; the flag makes them finish early.
      run.cancel.store(true);
      startError = std::string(error.what());
      break;
    }
  }
  for (std::thread& thread : threads) {
    thread.join();
  }

  if (startError) {
    return startError;
  }
  for (const std::optional<std::string>& outcome : run.outcomes) {
    if (outcome && *outcome != kJobCancelled) {
      return outcome;
    }
  }
  // Jobs that were never started have an empty outcome, so only the flag tells this case from
  // success.
  if (run.cancel.load()) {
    return std::string(kJobCancelled);
  }
  return std::nullopt;
}

}  // namespace brackwind
