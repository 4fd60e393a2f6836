#pragma once
// What one load decodes together. Each picture and model is bounded by its
// own use, yet a screen or a pack's start-up reads many of them at once:
// a budget, opened by the load that owns it, holds their sum to one memory
// figure, so that files each within their bounds cannot together take more
// than a player's machine holds. A budget applies to every charge made on
// the thread that opened it, until it closes; budgets nest (a model's
// inside the menus'), and a charge counts against every open one. A load
// whose files are read by more than its own thread (a race's, whose sounds
// and music the audio side reads) opens its budget for every thread: while
// it is open, a charge made on any thread counts against it too.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace brackwind {

enum class BudgetThreads : uint8_t {
  kThisThread,   // charges made on the thread that opened it
  kEveryThread,  // charges made on any thread while it is open
};

class DecodeBudget {
 public:
  // `use` names what the budget holds, for the refusal's sentence ("the
  // menus", "the model"); it must outlive the budget.
  DecodeBudget(uint64_t bytes, const char* use, BudgetThreads threads = BudgetThreads::kThisThread);
  ~DecodeBudget();
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  uint64_t bytes() const { return bytes_; }
  uint64_t spent() const;
  // Whether a charge was refused because it would have passed this budget.
  bool passed() const;
  // The file of the largest single charge that named its file (a file read
  // whole or held open), and what it cost; empty when none named one.
  std::filesystem::path heaviestFile() const;
  uint64_t heaviestFileBytes() const;

 private:
  friend bool ChargeDecodeBudget(uint64_t bytes, const std::filesystem::path* file, char* refusal, size_t size);
  uint64_t bytes_;
  uint64_t spent_ = 0;
  const char* use_;
  BudgetThreads threads_;
  bool passed_ = false;
  std::filesystem::path heaviestFile_;
  uint64_t heaviestFileBytes_ = 0;
  DecodeBudget* outer_ = nullptr;  // the next budget of the same kind (this thread's, or every thread's)
};

// Charges `bytes` to every budget open on this thread and every budget open
// for every thread; `file`, when given, is the file the bytes are read from.
// When one of them would pass its figure nothing is charged, the sentence
// that refuses the file ("with it, the menus would take 130 MiB, past the
// budget of 128 MiB") is written to `refusal` (plain characters, for a
// decoder that jumps past destructors) and the result is false. With no
// budget open every charge is taken.
bool ChargeDecodeBudget(uint64_t bytes, const std::filesystem::path* file, char* refusal, size_t size);
inline bool ChargeDecodeBudget(uint64_t bytes, char* refusal, size_t size) {
  return ChargeDecodeBudget(bytes, nullptr, refusal, size);
}
// The same, with the sentence as the result (nothing when charged).
std::optional<std::string> ChargeDecodeBudget(uint64_t bytes);
std::optional<std::string> ChargeDecodeBudget(uint64_t bytes, const std::filesystem::path& file);

// Whole mebibytes, rounded up.
uint64_t MebibytesUp(uint64_t bytes);
// A size as the refusals give it: "300 MiB", "8 GiB", "4.1 GiB" (rounded
// up), or in bytes below one mebibyte.
std::string SizeText(uint64_t bytes);

}  // namespace brackwind
