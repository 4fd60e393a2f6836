#include "sdl/decode_budget.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace brackwind {
namespace {

thread_local DecodeBudget* innermost = nullptr;

}  // namespace

DecodeBudget::DecodeBudget(uint64_t bytes, const char* use) : bytes_(bytes), use_(use), outer_(innermost) {
  innermost = this;
}

DecodeBudget::~DecodeBudget() { innermost = outer_; }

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

bool ChargeDecodeBudget(uint64_t bytes, char* refusal, size_t size) {
  for (const DecodeBudget* budget = innermost; budget != nullptr; budget = budget->outer_) {
    if (bytes <= budget->bytes_ && budget->spent_ <= budget->bytes_ - bytes) continue;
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
  for (DecodeBudget* budget = innermost; budget != nullptr; budget = budget->outer_) budget->spent_ += bytes;
  return true;
}

std::optional<std::string> ChargeDecodeBudget(uint64_t bytes) {
  char refusal[256];
  if (ChargeDecodeBudget(bytes, refusal, sizeof refusal)) return std::nullopt;
  return std::string(refusal);
}

}  // namespace brackwind
