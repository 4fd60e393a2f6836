// The disc's archive unpacked with its index, models converted, rebuilt
// byte for byte before it is deleted; hostile entry names stay data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/converted_models.h"
#include "convert/import_files.h"
#include "convert/pod_conversion.h"
#include "support/console_model_files.h"
#include "support/disc_fixtures.h"
#include "support/temp_dir.h"
#include "support/pack_entry_at.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// BuildPod puts data in the body and the rest in the entry's 76-byte directory record: offset at
// 0, size at 4, attributes at 8, reserved at 10, name at 12.
struct PodEntrySpec {
  std::string name;  // up to 64 bytes, stored as given
  Bytes data;
  uint8_t attributes[2] = {0, 0};
  uint8_t reserved[2] = {0, 0};
};

// Header, the entries' data one after the other, then the directory.
Bytes BuildPod(const std::vector<PodEntrySpec>& entries, uint32_t version = 3) {
  Bytes pod(16, 0);
  std::memcpy(pod.data(), "POD", 4);
  StoreLittleEndian32(pod, 4, version);
  StoreLittleEndian32(pod, 8, static_cast<uint32_t>(entries.size()));
  std::vector<uint32_t> offsets;
  for (const auto& e : entries) {
    // Taken before the data is appended, so the first entry sits at 16 and an empty entry gets the
    // offset of whatever follows it.
    offsets.push_back(static_cast<uint32_t>(pod.size()));
    pod.insert(pod.end(), e.data.begin(), e.data.end());
  }
  StoreLittleEndian32(pod, 12, static_cast<uint32_t>(pod.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = pod.size();
    // The new bytes are zero, so a name shorter than 64 bytes gets a zero tail; 12 + 64 makes up
    // the 76.
    pod.resize(at + 76, 0);
    StoreLittleEndian32(pod, at, offsets[i]);
    StoreLittleEndian32(pod, at + 4, static_cast<uint32_t>(entries[i].data.size()));
    pod[at + 8] = entries[i].attributes[0];
    pod[at + 9] = entries[i].attributes[1];
    pod[at + 10] = entries[i].reserved[0];
    pod[at + 11] = entries[i].reserved[1];
    std::memcpy(pod.data() + at + 12, entries[i].name.data(), std::min<size_t>(entries[i].name.size(), 64));
  }
  return pod;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(ConvertPodArchive, UnpacksConvertsIndexesAndRemovesTheArchive) {
  TempDir dir("pod");
  const Bytes model = test::BuildSyntheticParts().file;
  // Fills the name field to its last byte and leaves no terminator, so the name's end has to come
  // from the field's width.
  const std::string longName(64, 'N');
  PodEntrySpec lights{"ModelLights.BLOB", model, {1, 2}, {3, 4}};
  const std::vector<PodEntrySpec> entries = {lights, {"Readme.TXT", Text("hello")}, {longName, Text("64")},
                                             {"empty", {}}};
  const Bytes pod = BuildPod(entries, 7);
  test::WriteBytes(dir / "HaleRally.pod", pod);
  ASSERT_EQ(ConvertPodArchive(dir.path()), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "HaleRally.pod"));
  const fs::path unpacked = dir / "HaleRally";
  EXPECT_TRUE(fs::exists(unpacked / "modellights.gltf"));
  EXPECT_TRUE(fs::exists(unpacked / "modellights-mesh.bin"));
  EXPECT_FALSE(fs::exists(unpacked / "modellights.blob"));
  EXPECT_EQ(test::ReadFile(unpacked / "readme.txt"), "hello");
  EXPECT_EQ(test::ReadFile(unpacked / std::string(64, 'n')), "64");

  const auto index = nlohmann::ordered_json::parse(test::ReadFile(unpacked / "pod.json"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : index.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "entries", "directory", "size"}));
  EXPECT_EQ(index["version"], 7);
  EXPECT_EQ(index["size"], pod.size());
  ASSERT_EQ(index["entries"].size(), 4u);
  const auto& first = index["entries"][0];
  // Comparing dumps makes the key order count and rules out further keys. The offset 16 is the
  // first byte after the header; the entry's size is not stored.
  EXPECT_EQ(first.dump(), nlohmann::ordered_json::parse(R"({"name":"ModelLights.BLOB","file":"modellights.gltf",
      "offset":16,"attributes":[1,2],"reserved":[3,4]})").dump());
  EXPECT_EQ(index["entries"][2]["name"], longName);

  // The archive comes back from the index and the files alone.
  Bytes rebuilt(index["size"].get<size_t>(), 0);
  std::memcpy(rebuilt.data(), "POD", 4);
  StoreLittleEndian32(rebuilt, 4, index["version"].get<uint32_t>());
  StoreLittleEndian32(rebuilt, 8, static_cast<uint32_t>(index["entries"].size()));
  StoreLittleEndian32(rebuilt, 12, index["directory"].get<uint32_t>());
  for (size_t i = 0; i < index["entries"].size(); ++i) {
    const auto& e = index["entries"][i];
    // A converted model must give its original blob back from the glTF, another entry its bytes as
    // unpacked. The size in the directory record below comes from this result, as the index has
    // none.
    const auto data = ReadConvertedModelData(test::EntryAt(unpacked / e["file"].get<std::string>()));
    ASSERT_TRUE(data);
    std::copy(data->begin(), data->end(), rebuilt.begin() + e["offset"].get<std::ptrdiff_t>());
    const size_t at = index["directory"].get<size_t>() + 76 * i;
    StoreLittleEndian32(rebuilt, at, e["offset"].get<uint32_t>());
    StoreLittleEndian32(rebuilt, at + 4, static_cast<uint32_t>(data->size()));
    rebuilt[at + 8] = e["attributes"][0].get<uint8_t>();
    rebuilt[at + 9] = e["attributes"][1].get<uint8_t>();
    rebuilt[at + 10] = e["reserved"][0].get<uint8_t>();
    rebuilt[at + 11] = e["reserved"][1].get<uint8_t>();
    const std::string name = e["name"].get<std::string>();
    std::memcpy(rebuilt.data() + at + 12, name.data(), std::min<size_t>(name.size(), 64));
  }
  EXPECT_EQ(rebuilt, pod);
}

// An archive without entries is a bare 16-byte header and still gets an index before it is
// deleted. A folder with no archive at all counts as success too, and nothing is created in it.
TEST(ConvertPodArchive, EmptyAndMissingArchives) {
  TempDir dir("pod-empty");
  test::WriteBytes(dir / "HaleRally.pod", BuildPod({}));
  ASSERT_EQ(ConvertPodArchive(dir.path()), std::nullopt);
  EXPECT_EQ(nlohmann::json::parse(test::ReadFile(dir / "HaleRally" / "pod.json"))["entries"].size(), 0u);
  EXPECT_FALSE(fs::exists(dir / "HaleRally.pod"));
  TempDir none("pod-none");
  EXPECT_EQ(ConvertPodArchive(none.path()), std::nullopt);
  EXPECT_TRUE(fs::is_empty(none.path()));
}

TEST(ConvertPodArchive, BadArchivesFailAndStayInPlace) {
  const auto damage = [](Bytes pod, size_t at, uint8_t value) {
    pod[at] = value;
    return pod;
  };
  // The data fills bytes 16 to 21, so the directory starts at 22 and the archive ends at 22 + 2 *
  // 76 = 174. The sums with 16 + 6 below address that directory.
  const Bytes good = BuildPod({{"a.txt", Text("aaaa")}, {"b.txt", Text("bb")}});
  Bytes directoryOutside = good;
  // Three records would need 22 + 228 = 250 bytes, more than the 174 there are.
  StoreLittleEndian32(directoryOutside, 8, 3);
  Bytes entryOutside = good;
  StoreLittleEndian32(entryOutside, 16 + 6 + 4, 1000);  // size of the first entry
  // Directory records of nothing, one more than a writer can hold.
  Bytes manyEntries(16 + 4097 * 76, 0);
  std::memcpy(manyEntries.data(), "POD", 3);
  StoreLittleEndian32(manyEntries, 8, 4097);
  StoreLittleEndian32(manyEntries, 12, 16);
  Bytes gap = BuildPod({{"a.txt", Text("aaaa")}});
  // The directory began at byte 20 and now begins at 21; the header's pointer has to follow, or
  // the directory itself would be misread and another check would fail.
  gap.insert(gap.begin() + 20, 0x5A);  // a non-zero byte between the data and the directory
  StoreLittleEndian32(gap, 12, LoadLittleEndian32(gap, 12) + 1);
  struct Case {
    const char* label;
    Bytes pod;
    std::string message;
  };
  // The first five fail a check of the structure. The other four pass those checks, but what was
  // unpacked does not reproduce them: a changed fourth magic byte, a stray byte outside the
  // entries, a character behind the name's terminator, and two names that both become a.txt.
  const std::vector<Case> cases = {
      {"short", Text("POD\0abc"), "is not a POD archive."},
      {"magic", damage(good, 0, 'Q'), "is not a POD archive."},
      {"directory", directoryOutside, "has a directory outside it."},
      {"entry", entryOutside, "has an entry outside it."},
      {"more entries than a writer holds", manyEntries, "has more than 4096 entries."},
      {"fourth magic byte", damage(good, 3, '!'), "does not read back."},
      {"bytes between entries", gap, "does not read back."},
      {"name tail", damage(good, 16 + 6 + 12 + 7, 'x'), "does not read back."},
      {"same lower-case name", BuildPod({{"A.txt", Text("one")}, {"a.TXT", Text("two")}}), "does not read back."},
  };
  for (const Case& c : cases) {
    TempDir dir("pod-bad");
    test::WriteBytes(dir / "HaleRally.pod", c.pod);
    EXPECT_EQ(ConvertPodArchive(dir.path()), (dir / "HaleRally.pod").string() + " " + c.message) << c.label;
    EXPECT_TRUE(fs::exists(dir / "HaleRally.pod")) << c.label;
    EXPECT_FALSE(fs::exists(dir / "HaleRally" / "pod.json")) << c.label;
  }
}

// The refused entry ends the conversion: fine.txt, unpacked before it, stays, and so does the
// archive. The name pod.json is refused as well, because the index is written under it.
TEST(ConvertPodArchive, HostileEntryNamesNeverLeaveTheFolder) {
  for (const std::string name : {"..", ".", "../escape.txt", "sub/file.txt", "misc\\x.blob", "c:x", "pod.json"}) {
    TempDir dir("pod-hostile");
    // Two folders deep, so that a file written through ../ would still land inside the temporary
    // folder, where the listing below finds it.
    const fs::path destination = dir / "staging" / "disc";
    test::WriteBytes(destination / "HaleRally.pod", BuildPod({{"fine.txt", Text("ok")}, {name, Text("evil")}}));
    EXPECT_EQ(ConvertPodArchive(destination),
              (destination / "HaleRally.pod").string() + " has an entry that cannot be unpacked: " + name + ".")
        << name;
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      if (e.is_regular_file()) written.push_back(e.path().lexically_relative(dir.path()).generic_string());
    }
    // Directory iteration has no fixed order. '.' sorts before '/', which puts the archive ahead
    // of the file in its folder.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"staging/disc/HaleRally.pod", "staging/disc/HaleRally/fine.txt"}))
        << name;
  }
}

}  // namespace
}  // namespace brackwind
