#include "sdl/decode_budget.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace brackwind {
namespace {

thread_local DecodeBudget* innermost = nullptr;

// The budgets open for every thread, newest first, and the lock that every
// charge takes while any is open: their figures are read and charged by
// whichever thread reads a file.
std::mutex& EveryThreadLock() {
  static std::mutex lock;
  return lock;
}
DecodeBudget* everyThread = nullptr;

bool Passes(const DecodeBudget& budget, uint64_t spent, uint64_t bytes) {
  return !(bytes <= budget.bytes() && spent <= budget.bytes() - bytes);
}

}  // namespace

DecodeBudget::DecodeBudget(uint64_t bytes, const char* use, BudgetThreads threads)
    : bytes_(bytes), use_(use), threads_(threads) {
  if (threads_ == BudgetThreads::kThisThread) {
    outer_ = innermost;
    innermost = this;
    return;
  }
  const std::lock_guard lock(EveryThreadLock());
  outer_ = everyThread;
  everyThread = this;
}

DecodeBudget::~DecodeBudget() {
  // Taken out wherever it stands in its list: a budget held by an object
  // (a race's, from its start to its scene) need not close last.
  const auto unlink = [this](DecodeBudget*& head) {
    for (DecodeBudget** at = &head; *at != nullptr; at = &(*at)->outer_) {
      if (*at == this) {
        *at = outer_;
        return;
      }
    }
  };
  if (threads_ == BudgetThreads::kThisThread) {
    unlink(innermost);
    return;
  }
  const std::lock_guard lock(EveryThreadLock());
  unlink(everyThread);
}

uint64_t DecodeBudget::spent() const {
  if (threads_ == BudgetThreads::kThisThread) return spent_;
  const std::lock_guard lock(EveryThreadLock());
  return spent_;
}

bool DecodeBudget::passed() const {
  if (threads_ == BudgetThreads::kThisThread) return passed_;
  const std::lock_guard lock(EveryThreadLock());
  return passed_;
}

std::filesystem::path DecodeBudget::heaviestFile() const {
  if (threads_ == BudgetThreads::kThisThread) return heaviestFile_;
  const std::lock_guard lock(EveryThreadLock());
  return heaviestFile_;
}

uint64_t DecodeBudget::heaviestFileBytes() const {
  if (threads_ == BudgetThreads::kThisThread) return heaviestFileBytes_;
  const std::lock_guard lock(EveryThreadLock());
  return heaviestFileBytes_;
}

uint64_t MebibytesUp(uint64_t bytes) { return bytes / (1u << 20) + (bytes % (1u << 20) != 0 ? 1 : 0); }

std::string SizeText(uint64_t bytes) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  if (bytes < (1u << 20)) return std::to_string(bytes) + " bytes";
  if (bytes < kGiB) return std::to_string(MebibytesUp(bytes)) + " MiB";
  // Tenths of a gibibyte, rounded up as the mebibytes are: a size past a
  // bound never reads as the bound itself.
  const uint64_t tenths = bytes / kGiB * 10 + ((bytes % kGiB) * 10 + kGiB - 1) / kGiB;
  if (tenths % 10 == 0) return std::to_string(tenths / 10) + " GiB";
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GiB";
}

bool ChargeDecodeBudget(uint64_t bytes, const std::filesystem::path* file, char* refusal, size_t size) {
  const std::lock_guard lock(EveryThreadLock());
  DecodeBudget* const heads[2] = {innermost, everyThread};
  for (DecodeBudget* head : heads) {
    for (DecodeBudget* budget = head; budget != nullptr; budget = budget->outer_) {
      if (!Passes(*budget, budget->spent_, bytes)) continue;
      budget->passed_ = true;
      const uint64_t total = bytes > UINT64_MAX - budget->spent_ ? UINT64_MAX : budget->spent_ + bytes;
      // Plain characters only: the PNG decoder calls this between a setjmp
      // and its jump.
      char totalText[32];
      char budgetText[32];
      const bool small = total < (1u << 20);
      std::snprintf(totalText, sizeof totalText, "%llu %s",
                    static_cast<unsigned long long>(small ? total : MebibytesUp(total)), small ? "bytes" : "MiB");
      const bool smallBudget = budget->bytes_ < (1u << 20);
      std::snprintf(budgetText, sizeof budgetText, "%llu %s",
                    static_cast<unsigned long long>(smallBudget ? budget->bytes_ : MebibytesUp(budget->bytes_)),
                    smallBudget ? "bytes" : "MiB");
      std::snprintf(refusal, size, "with it, %s would take %s, past the budget of %s", budget->use_, totalText,
                    budgetText);
      return false;
    }
  }
  for (DecodeBudget* head : heads) {
    for (DecodeBudget* budget = head; budget != nullptr; budget = budget->outer_) {
      budget->spent_ += bytes;
      if (file != nullptr && bytes > budget->heaviestFileBytes_) {
        budget->heaviestFile_ = *file;
        budget->heaviestFileBytes_ = bytes;
      }
    }
  }
  return true;
}

std::optional<std::string> ChargeDecodeBudget(uint64_t bytes) {
  char refusal[256];
  if (ChargeDecodeBudget(bytes, nullptr, refusal, sizeof refusal)) return std::nullopt;
  return std::string(refusal);
}

std::optional<std::string> ChargeDecodeBudget(uint64_t bytes, const std::filesystem::path& file) {
  char refusal[256];
  if (ChargeDecodeBudget(bytes, &file, refusal, sizeof refusal)) return std::nullopt;
  return std::string(refusal);
}

}  // namespace brackwind
