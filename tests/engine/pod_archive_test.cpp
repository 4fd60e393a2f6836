/*
 * Checks the POD archive writer and reader against each other and against fixed byte offsets.
 * Entries go into a writer, whose built image is examined directly and, after a trip through a
 * temporary file, loaded by the reader and looked up by name. Damaged copies of a small valid
 * image then show what the reader refuses. The writer's and reader's fallible calls return
 * something that tests true on failure, so ASSERT_FALSE means success.
 */
#include <gtest/gtest.h>

#include "engine/pod_archive.h"

#include <cstring>
#include <string>

#include "sdl/file_system.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The literal's terminating zero is left out, so B("first") is 5 bytes; the offsets expected below
// depend on that.
Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Assembles the value low byte first, whatever the host's byte order. Each byte is widened before
// its shift so that the top one cannot overflow a signed int. The caller must ensure that at + 3
// is inside the buffer.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(PodArchive, NameNormalisation) {
  const auto stored = NormalizePodName("misc\\wheels1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::string(stored->data(), 7), "WHEELS1");
  // The rest of the field must be zero, not just the byte after the name.
  for (std::size_t i = 7; i < kPodNameSize; ++i) EXPECT_EQ((*stored)[i], '\0');
  // Forward slashes are kept as part of the name.
  const auto slashed = NormalizePodName("misc/wheels1");
  ASSERT_TRUE(slashed);
  EXPECT_EQ(std::string(slashed->data()), "MISC/WHEELS1");
  EXPECT_TRUE(NormalizePodName(std::string(64, 'a')));
  EXPECT_FALSE(NormalizePodName(std::string(65, 'a')));
  EXPECT_TRUE(NormalizePodName("dir\\" + std::string(64, 'a')));  // only the last part counts
  EXPECT_EQ(std::string(NormalizePodName("x\\y\\Ab-9_z")->data()), "AB-9_Z");
}

TEST(PodArchive, WriteAndReadBack) {
  PodArchiveWriter writer;
  ASSERT_FALSE(writer.AddEntry("misc\\wheels1", B("first"), {1, 2}));
  ASSERT_FALSE(writer.AddEntry(std::string(64, 'q'), B("sixty-four")));
  ASSERT_FALSE(writer.AddEntry("Wheels1", B("second")));  // same stored name
  ASSERT_FALSE(writer.AddEntry("empty", {}));
  EXPECT_TRUE(writer.AddEntry(std::string(65, 'q'), B("x")));
  const Bytes image = writer.Build();

  EXPECT_EQ(std::memcmp(image.data(), "POD\0", 4), 0);
  EXPECT_EQ(U32(image, 4), 500u);
  EXPECT_EQ(U32(image, 8), 4u);
  // The 16-byte header is followed by the data in order of adding: 5, 10 and 6 bytes, then none
  // for "empty". The directory therefore starts at 37, and the refused 65-character entry leaves
  // no trace.
  const std::uint32_t directory = 16 + 5 + 10 + 6;
  EXPECT_EQ(U32(image, 12), directory);
  EXPECT_EQ(image.size(), directory + 4 * 76);
  EXPECT_EQ(U32(image, directory), 16u);  // first entry's data offset
  EXPECT_EQ(U32(image, directory + 76), 21u);
  // Within a 76-byte record the offset is at 0, the size at 4, the attributes at 8 and the 64-byte
  // name at 12.
  EXPECT_EQ(image[directory + 8], 1);
  EXPECT_EQ(image[directory + 9], 2);
  // The 64-character name fills its field without a terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()) + directory + 76 + 12, 64), std::string(64, 'Q'));

  test::TempDir dir("pod");
  ASSERT_FALSE(writer.Write(dir / "HaleRally.pod"));
  const auto written = LoadFileBytes(dir / "HaleRally.pod");
  ASSERT_TRUE(written);
  PodArchive archive;
  ASSERT_FALSE(archive.LoadPodFromMemory(*written));
  ASSERT_EQ(archive.EntryCount(), 4u);
  EXPECT_EQ(archive.Version(), 500u);
  EXPECT_EQ(archive.GetNumForName("wheels1"), 0);          // first of two equal names
  EXPECT_EQ(archive.GetNumForName("cars\\WHEELS1"), 0);    // the directory is dropped
  EXPECT_EQ(archive.GetNumForName("misc/wheels1"), -1);    // a slash is not a separator
  EXPECT_EQ(archive.GetNumForName(std::string(64, 'q')), 1);
  EXPECT_EQ(archive.GetNumForName(std::string(63, 'q')), -1);
  EXPECT_EQ(archive.GetNumForName(std::string(65, 'q')), -1);
  EXPECT_EQ(archive.GetNumForName("missing"), -1);
  const auto data = archive.EntryData(2);
  EXPECT_EQ(std::string(data.begin(), data.end()), "second");
  EXPECT_EQ(archive.EntryData(3).size(), 0u);
  // With no terminating zero in a full field, the length has to stop at the field's width.
  EXPECT_EQ(archive.Entry(1).NameText().size(), 64u);
  EXPECT_EQ(archive.Entry(0).NameText(), "WHEELS1");
  EXPECT_EQ(archive.Entry(0).attributes[1], 2);
}

TEST(PodArchive, EmptyArchiveIsTheHeaderAlone) {
  const Bytes image = PodArchiveWriter().Build();
  ASSERT_EQ(image.size(), 16u);
  EXPECT_EQ(U32(image, 8), 0u);
  // Even with no entries the directory offset is set, pointing at the end of the header.
  EXPECT_EQ(U32(image, 12), 16u);
  PodArchive archive;
  ASSERT_FALSE(archive.LoadPodFromMemory(image));
  EXPECT_EQ(archive.GetNumForName("anything"), -1);
}

TEST(PodArchive, WriterHoldsAtMost4096Entries) {
  PodArchiveWriter writer;
  for (int i = 0; i < 4096; ++i) ASSERT_FALSE(writer.AddEntry("e" + std::to_string(i), {}));
  EXPECT_TRUE(writer.AddEntry("one-more", {}));
}

TEST(PodArchive, ReaderRefusesDamagedArchives) {
  PodArchiveWriter writer;
  ASSERT_FALSE(writer.AddEntry("a", B("data")));
  const Bytes good = writer.Build();
  // Returns a copy of the good image with one 32-bit field overwritten, low byte first, so each
  // case has a single fault.
  auto patched = [&](std::size_t at, std::uint32_t value) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return b;
  };
  const std::uint32_t directory = U32(good, 12);
  struct Case {
    const char* what;
    Bytes image;
  };
  Bytes badMagic = good;
  badMagic[1] = 'X';
  // The good image is 16 + 4 + 76 = 96 bytes with its directory at 20. A directory at 96 - 75 = 21
  // would end at 97, one byte too far. The wrapping cases catch sums done in 32 bits: 0xFFFFFFF0 +
  // 76 comes to 60, which would look as if it were inside the file.
  const Case cases[] = {
      {"too short", Bytes(good.begin(), good.begin() + 15)},
      {"bad magic", badMagic},
      {"directory outside", patched(12, static_cast<std::uint32_t>(good.size()) - 75)},
      {"directory offset wraps", patched(12, 0xFFFFFFF0u)},
      {"entry count past the file", patched(8, 2)},
      {"too many entries", patched(8, 4097)},
      {"entry data outside", patched(directory + 4, 1000)},
      {"entry offset wraps", patched(directory, 0xFFFFFFFEu)},
  };
  for (const Case& c : cases) {
    PodArchive archive;
    EXPECT_TRUE(archive.LoadPodFromMemory(c.image)) << c.what;
    // A refused image must not leave a partly filled directory behind.
    EXPECT_EQ(archive.EntryCount(), 0u) << c.what;
  }
  // The fourth byte and the version are not checked.
  Bytes odd = patched(4, 7);
  odd[3] = 'Z';
  PodArchive archive;
  EXPECT_FALSE(archive.LoadPodFromMemory(odd));
}

}  // namespace
}  // namespace brackwind
