// String tables read out of Windows modules: real DLLs made by the resource
// compiler and linker of the mingw-w64 toolchain (32- and 64-bit), and
// modules built in memory and damaged on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "render/pe_strings.h"
#include "support/pe_module.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::BuildPeStringModule;
using test::PeModule;
using test::PeStringBlock;
using test::PutU16;
using test::PutU32;

StringIdMap Read(const std::vector<uint8_t>& bytes) { return ReadPeStringTable(bytes); }

// Two string tables: block 1 (ids 0..15) in German and English, the German
// one listed first (language 0x407 sorts before 0x409); block 2 (ids 16..31)
// with a character outside the basic plane and a lone surrogate; block 3
// (ids 32..47).
constexpr const char* kResourceScript = R"(#pragma code_page(65001)
LANGUAGE 0x09, 0x01
STRINGTABLE
BEGIN
  0 "zero"
  1 "one"
  17 "smile 😀!"
  18 L"lone \xD800 unit"
  19 "Grüße"
  33 "thirty-three"
END
LANGUAGE 0x07, 0x01
STRINGTABLE
BEGIN
  1 "eins"
END
)";

bool HasTool(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

TEST(PeStringsTest, ReadsWhatTheResourceCompilerWrote) {
  const StringIdMap expected = {
      {1, "eins"},
      {17, "smile \xF0\x9F\x98\x80!"},
      {18, "lone \xED\xA0\x80 unit"},
      {19, "Gr\xC3\xBC\xC3\x9F" "e"},
      {33, "thirty-three"},
  };
  test::TempDir dir("pe-strings");
  test::WriteFile(dir / "strings.rc", kResourceScript);
  for (const std::string prefix : {"i686-w64-mingw32-", "x86_64-w64-mingw32-"}) {
    SCOPED_TRACE(prefix);
    // The tools come from Debian's binutils-mingw-w64 packages (scripts/setup.sh).
    ASSERT_TRUE(HasTool(prefix + "windres") && HasTool(prefix + "ld")) << prefix << "windres and ld are needed";
    const std::string object = (dir / (prefix + "strings.o")).string();
    const std::string module = (dir / (prefix + "strings.dll")).string();
    // No C preprocessor is installed for the cross target; the script needs none.
    const std::string compile = prefix + "windres --preprocessor=cat " + (dir / "strings.rc").string() +
                                " -O coff -o " + object;
    const std::string link = prefix + "ld --dll -e 0 " + object + " -o " + module;
    ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
    ASSERT_EQ(std::system(link.c_str()), 0) << link;
    const std::string bytes = test::ReadFile(module);
    ASSERT_FALSE(bytes.empty());
    const std::vector<uint8_t> image(bytes.begin(), bytes.end());
    EXPECT_EQ(Read(image), expected);

    PeImage parsed{.bytes = image.data(), .size = image.size()};
    ASSERT_TRUE(ParsePeImage(parsed));
    EXPECT_LT(parsed.resourceSection, parsed.resourceEnd);
    EXPECT_LE(parsed.resourceEnd, image.size());
  }
}

std::u16string U(const char* ascii) { return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii)); }

// Block 1 in two languages, block 3 with strings 0, 1 and 3 (2 empty).
std::vector<PeStringBlock> SampleBlocks() {
  PeStringBlock first{.id = 1, .languages = {{.language = 0x407, .strings = {}}, {.language = 0x409, .strings = {}}}};
  first.languages[0].strings[5] = U("fuenf");
  first.languages[1].strings[5] = U("five");
  first.languages[1].strings[6] = U("six");
  PeStringBlock third{.id = 3, .languages = {{.language = 0x409, .strings = {}}}};
  third.languages[0].strings[0] = U("a");
  third.languages[0].strings[1] = U("bb");
  third.languages[0].strings[3] = std::u16string{0xD83D, 0xDE00, 0xDE00};  // pair, then a lone low half
  return {first, third};
}

const StringIdMap kSample = {{5, "fuenf"}, {32, "a"}, {33, "bb"}, {35, "\xF0\x9F\x98\x80\xED\xB8\x80"}};

TEST(PeStringsTest, BuiltModulesInBothHeaderWidths) {
  EXPECT_EQ(Read(BuildPeStringModule(SampleBlocks()).bytes), kSample);
  EXPECT_EQ(Read(BuildPeStringModule(SampleBlocks(), true).bytes), kSample);
}

TEST(PeStringsTest, DamagedModulesYieldWhatIsSound) {
  struct Case {
    const char* name;
    void (*damage)(PeModule&);
    StringIdMap expected;
  };
  const StringIdMap none;
  const StringIdMap onlyThird = {{32, "a"}, {33, "bb"}, {35, "\xF0\x9F\x98\x80\xED\xB8\x80"}};
  const StringIdMap onlyFirst = {{5, "fuenf"}};
  const Case cases[] = {
      {"63 bytes", [](PeModule& m) { m.bytes.resize(63); }, none},
      {"signature", [](PeModule& m) { m.bytes[m.ntHeaders + 2] = 'X'; }, none},
      {"headers past the end", [](PeModule& m) { PutU32(m.bytes, 60, 0xFFFFFFF0u); }, none},
      {"file header cut", [](PeModule& m) { m.bytes.resize(m.ntHeaders + 12); }, none},
      {"optional header too small", [](PeModule& m) { PutU16(m.bytes, m.ntHeaders + 20, 100); }, none},
      {"section table cut", [](PeModule& m) { m.bytes.resize(m.sectionTable + 20); }, none},
      {"resources in no section",
       [](PeModule& m) { PutU32(m.bytes, m.optionalHeader + 96 + 16, 0x9000); }, none},
      {"huge section count, one real section",
       [](PeModule& m) { PutU16(m.bytes, m.ntHeaders + 6, 0xFFFF); }, kSample},
      {"no string type", [](PeModule& m) { PutU32(m.bytes, m.resource + 16, 5); }, none},
      {"string type is data", [](PeModule& m) { PutU32(m.bytes, m.resource + 20, 0x10); }, none},
      {"type directory loops to the root", [](PeModule& m) { PutU32(m.bytes, m.resource + 20, 0x80000000u); },
       none},
      {"type directory past the section",
       [](PeModule& m) { PutU32(m.bytes, m.resource + 20, 0x80000000u | 0x7FFFFFF0u); }, none},
      {"block directory loops to the type directory",
       [](PeModule& m) {
         PutU32(m.bytes, m.resource + m.typeDirectory + 16 + 4,
                0x80000000u | static_cast<uint32_t>(m.typeDirectory));
       },
       onlyThird},
      {"block directory loops to the root",
       [](PeModule& m) { PutU32(m.bytes, m.resource + m.typeDirectory + 16 + 4, 0x80000000u); }, onlyThird},
      {"language level nests a directory",
       [](PeModule& m) {
         PutU32(m.bytes, m.resource + m.blockDirectories[0] + 16 + 4,
                0x80000000u | static_cast<uint32_t>(m.blockDirectories[1]));
       },
       onlyThird},
      {"block id 0", [](PeModule& m) { PutU32(m.bytes, m.resource + m.typeDirectory + 16, 0); }, onlyThird},
      {"named block entry",
       [](PeModule& m) { PutU32(m.bytes, m.resource + m.typeDirectory + 16 + 8, 0x80000040u); }, onlyFirst},
      {"block data in no section",
       [](PeModule& m) { PutU32(m.bytes, m.resource + m.dataEntries[1][0], 0x7000); }, onlyFirst},
      {"entry counts past the section",
       [](PeModule& m) {
         PutU16(m.bytes, m.resource + m.typeDirectory + 12, 0xFFFF);
         PutU16(m.bytes, m.resource + m.typeDirectory + 14, 0xFFFF);
       },
       kSample},  // the real entries, then whatever follows them up to the section's end
      {"string longer than the section",
       [](PeModule& m) { PutU16(m.bytes, m.firstStrings[1] + 2 + 2 * 1 + 0, 0xFFFF); }, {{5, "fuenf"}, {32, "a"}}},
      {"image cut inside the strings",
       [](PeModule& m) { m.bytes.resize(m.firstStrings[1] + 2 + 2 + 2 + 2); }, {{5, "fuenf"}, {32, "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeModule module = BuildPeStringModule(SampleBlocks());
    c.damage(module);
    EXPECT_EQ(Read(module.bytes), c.expected);
  }
}

TEST(PeStringsTest, LookupHelpers) {
  const PeModule module = BuildPeStringModule(SampleBlocks());
  PeImage image{.bytes = module.bytes.data(), .size = module.bytes.size()};
  ASSERT_TRUE(ParsePeImage(image));
  EXPECT_EQ(image.sectionCount, 1u);
  EXPECT_EQ(image.sectionTable, module.sectionTable);
  EXPECT_EQ(image.resourceSection, module.resource);
  EXPECT_EQ(PeRvaToOffset(image, 0x1004), module.resource + 4);
  EXPECT_EQ(PeRvaToOffset(image, 0xFFF), std::nullopt);
  EXPECT_EQ(FindPeResourceEntry(image, 0, 6), 0x80000000u | module.typeDirectory);
  EXPECT_EQ(FindPeResourceEntry(image, 0, 7), std::nullopt);
  // Without an id: the first entry, here German before English.
  EXPECT_EQ(FindPeResourceEntry(image, module.blockDirectories[0], std::nullopt), module.dataEntries[0][0]);
  EXPECT_EQ(FindPeResourceEntry(image, 1u << 20, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace brackwind
