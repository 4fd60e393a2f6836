#pragma once
// Independent conversions of an import run as jobs on a few worker threads
// behind the caller's one progress callback.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "convert/import_progress.h"

namespace brackwind {

// One conversion: empty on success, otherwise the user-facing sentence of
// the failure.
using ImportJob = std::function<std::optional<std::string>(const ImportProgress&)>;

// The workers for `jobs` jobs on a machine that reports `hardwareThreads`
// (0 counts as 1): at most four, never more than there are jobs.
size_t ImportWorkerCount(size_t jobs, unsigned hardwareThreads);

// Runs the jobs in order on ImportWorkerCount workers and returns only when
// every worker has ended. The first failure (or a refused report) stops the
// rest at their next progress report. The result is the error of the
// lowest-numbered job that failed with anything but "Import cancelled.",
// else "Import cancelled." when the run was cancelled, else nothing.
std::optional<std::string> RunImportJobs(std::span<const ImportJob> jobs, const ImportProgress& progress);
// The same with the machine's thread count given.
std::optional<std::string> RunImportJobs(std::span<const ImportJob> jobs, const ImportProgress& progress,
                                         unsigned hardwareThreads);

}  // namespace brackwind
