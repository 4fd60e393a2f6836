// Our interpreter against qemu-user on programs built by the MIPS cross
// compilers: both must end with the same registers and memory.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <vector>

#include "mips_reference_runner.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using namespace mips_test;

struct Program {
  std::string name;
  std::string abi;
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name << " (" << program.abi << ")"; }

std::vector<Program> Programs() {
  std::vector<Program> programs;
  std::stringstream list(MIPS_PROGRAMS);
  std::string name, abi, source;
  while (std::getline(list, name, ',') && std::getline(list, abi, ',') && std::getline(list, source, ',')) {
    programs.push_back({name, abi});
  }
  return programs;
}

// Names the 8-byte slot of the result area that holds byte i.
std::string SlotName(std::size_t i) {
  if (i < 256) {
    return fmt::format("r{}", i / 8);
  }
  if (i < 272) {
    return i < 264 ? "hi" : "lo";
  }
  if (i < 400) {
    return fmt::format("f{}", (i - 272) / 4);
  }
  if (i < 512) {
    return "fcr31";
  }
  return fmt::format("scratch+{}", i - 512);
}

// Slots that hold addresses, which differ between the two machines: a0 and
// a1 (the areas), k0 (the dump's base), gp, sp and ra.
bool Ignored(std::size_t i) {
  if (i >= 256) {
    return false;
  }
  const std::size_t reg = i / 8;
  return reg == 4 || reg == 5 || reg == 26 || reg == 28 || reg == 29 || reg == 31;
}

TEST(MipsReference, ToolsAreInstalled) {
  EXPECT_STREQ(MIPS_MISSING_TOOLS, "") << "install them with scripts/setup.sh";
  EXPECT_EQ(Programs().size(), 8u);
}

class MipsReferenceProgram : public testing::TestWithParam<Program> {};

TEST_P(MipsReferenceProgram, AgreesWithQemu) {
  ASSERT_STREQ(MIPS_MISSING_TOOLS, "");
  const Program& program = GetParam();
  const std::filesystem::path dir = MIPS_REFERENCE_DIR;
  const std::string blobText = test::ReadFile(dir / (program.name + ".bin"));
  ASSERT_FALSE(blobText.empty()) << "missing " << (dir / (program.name + ".bin"));
  const std::vector<std::uint8_t> blob(blobText.begin(), blobText.end());

  test::TempDir temp("mips-reference");
  const std::vector<std::uint8_t> input = ReferenceInput();
  test::WriteFile(temp / "input.bin", std::string(input.begin(), input.end()));

  const ReferenceRun ours = RunOnInterpreter(blob, input);
  ASSERT_EQ(ours.error, "");
  const bool o32 = program.abi == "o32";
  const ReferenceRun qemu = RunOnQemu(o32 ? QEMU_MIPS_PATH : QEMU_MIPS64_PATH,
                                      dir / (o32 ? "loader-o32" : "loader-n64"), dir / (program.name + ".bin"),
                                      temp / "input.bin");
  ASSERT_EQ(qemu.error, "");
  ASSERT_EQ(ours.result.size(), qemu.result.size());

  // Only the bits of FCR31 that mean something here are compared: qemu keeps
  // the exception flags, which this unit never sets.
  std::vector<std::uint8_t> a = ours.result;
  std::vector<std::uint8_t> b = qemu.result;
  const std::uint8_t fcrMask[4] = {0x01, 0x80, 0x00, 0x03};
  for (int k = 0; k < 4; ++k) {
    a[400 + static_cast<std::size_t>(k)] &= fcrMask[k];
    b[400 + static_cast<std::size_t>(k)] &= fcrMask[k];
  }
  int differences = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !Ignored(i) && ++differences <= 20) {
      ADD_FAILURE() << fmt::format("{} (byte {}): ours {:02x}, qemu {:02x}", SlotName(i), i, a[i], b[i]);
    }
  }
  EXPECT_EQ(differences, 0);
  // The program did something: the scratch area no longer holds its initial bytes.
  EXPECT_FALSE(std::equal(a.begin() + 512, a.end(), input.begin() + kInputBytes));
  EXPECT_GT(ours.steps, 20u);
}

INSTANTIATE_TEST_SUITE_P(Programs, MipsReferenceProgram, testing::ValuesIn(Programs()),
                         [](const testing::TestParamInfo<Program>& info) { return info.param.name; });

}  // namespace
}  // namespace brackwind
