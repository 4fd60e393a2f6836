#pragma once
// Runs a raw test program (see reference/test_frame.h and reference/loader.c)
// on our interpreter and under qemu-user, giving the same 1024-byte result
// area from both: the register dump, then the 512-byte scratch area.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brackwind::mips_test {

constexpr std::size_t kInputBytes = 256;
constexpr std::size_t kScratchBytes = 512;
constexpr std::size_t kResultBytes = 1024;

// The input area shared by every program (integers, singles, doubles), then
// the scratch area's initial bytes.
std::vector<std::uint8_t> ReferenceInput();

struct ReferenceRun {
  std::vector<std::uint8_t> result;
  std::string error;  // empty on success
  std::uint64_t steps = 0;
};

ReferenceRun RunOnInterpreter(const std::vector<std::uint8_t>& blob, const std::vector<std::uint8_t>& input);
ReferenceRun RunOnQemu(const std::string& qemu, const std::filesystem::path& loader, const std::filesystem::path& blob,
                       const std::filesystem::path& input);

}  // namespace brackwind::mips_test
