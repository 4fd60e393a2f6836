// The glTF container reader: both containers, path choice, buffer
// gathering and view rebasing, and the messages of damaged containers.
#include <gtest/gtest.h>

#include "model/gltf_validator.h"
#include "render/gltf_reader.h"
#include "support/gltf_fixture.h"
#include "support/temp_dir.h"
#include "support/pack_entry_at.h"
#include "sdl/file_system.h"

namespace brackwind {
namespace {

using test::BuildGlb;
using test::kGlbBin;
using test::TempDir;

// Turns text into the byte vector that a chunk of BuildGlb takes. The duplicate JSON chunk below
// is built with it.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The length goes along with the pointer, so the zero bytes in GLB headers and chunks do not end
// the text early.
void Write(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  test::WriteFile(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// By default each call overwrites the same doc.gltf, so a loop of cases can expect one path in its
// messages. The file lies in the test's folder because relative URIs such as "short.bin" are
// looked up beside the document.
std::expected<GltfDocument, std::string> LoadText(const TempDir& dir, std::string_view json,
                                                  std::string_view name = "doc.gltf") {
  test::WriteFile(dir / name, json);
  return LoadGltfDocument(test::EntryAt(dir / name));
}

TEST(GltfReader, FixturesInBothContainersAreValidAndReadAlike) {
  TempDir dir("gltf-reader");
  const auto fixture = test::MakeGltfFixture();
  // The two forms go into separate folders. Side by side under one name, a request for car.glb
  // would be answered with car.gltf, and the GLB container would go untested.
  const auto gltf = fixture.WriteGltf(dir.path() / "a", "car");
  const auto glb = fixture.WriteGlb(dir.path() / "b", "car");
  for (const auto& path : {gltf, glb}) {
    SCOPED_TRACE(path.string());
    // The validator runs before the reader, so a broken fixture shows up as such and is not taken
    // for a fault of the reader.
    const auto run = test::ValidateGltf(path);
    EXPECT_EQ(run.exitCode, 0) << run.report;

    const auto document = LoadGltfDocument(test::EntryAt(path));
    // An assertion, since the lines below dereference the document. The streamed error() is
    // evaluated when the check fails, which is when the expected holds an error.
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->file.Name(), PathToGenericUtf8(path));
    ASSERT_EQ(document->json["buffers"].size(), 1u);
    EXPECT_EQ(document->json["buffers"][0]["byteLength"], document->bytes.size());
    // Every view points into the one byte vector at the same bytes as before.
    for (size_t i = 0; i < fixture.json["bufferViews"].size(); ++i) {
      const auto& before = fixture.json["bufferViews"][i];
      const auto& after = document->json["bufferViews"][i];
      EXPECT_EQ(after["buffer"], 0);
      // The offsets stay as they were because the fixture's bytes start at 0 in the packed vector.
      // BuffersArePackedAndViewsRebased covers a buffer that is moved.
      EXPECT_EQ(after["byteOffset"], before["byteOffset"]);
    }
    // This form of std::equal takes its length from the fixture, so the document must hold at
    // least as many bytes.
    EXPECT_TRUE(std::equal(fixture.bin.begin(), fixture.bin.end(), document->bytes.begin()));
    const auto paint = ReadGltfImage(*document, 1);
    ASSERT_TRUE(paint) << paint.error();
    EXPECT_EQ(*paint, fixture.paintPng);
    const auto base = ReadGltfImage(*document, 0);
    ASSERT_TRUE(base) << base.error();
    EXPECT_EQ(base->size(), fixture.json["bufferViews"][fixture.json["images"][0]["bufferView"].get<size_t>()]["byteLength"]);
    // The second byte of the PNG signature is 'P'. Together with the size it shows that the slice
    // starts at the image's first byte.
    EXPECT_EQ((*base)[1], 'P');
  }
}

TEST(GltfReader, PrefersTheJsonFormOfTheSameName) {
  TempDir dir("gltf-reader");
  const auto fixture = test::MakeGltfFixture();
  const auto glb = fixture.WriteGlb(dir.path(), "both");
  const auto gltf = fixture.WriteGltf(dir.path(), "both");
  // Both files exist and the GLB is asked for by name, yet the .gltf is what gets read.
  const auto asked = LoadGltfDocument(test::EntryAt(glb));
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(asked->file.Name(), PathToGenericUtf8(gltf));

  const auto only = fixture.WriteGlb(dir.path(), "only");
  // The reverse case: only.gltf was never written, so the reader falls back to the GLB beside it.
  const auto fallback = LoadGltfDocument(test::EntryAt(dir.path() / "only.gltf"));
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->file.Name(), PathToGenericUtf8(only));
  EXPECT_FALSE(fallback->json["images"][1].contains("uri"));
}

TEST(GltfReader, GlbContainerErrors) {
  TempDir dir("gltf-reader");
  const std::string json = R"({"asset":{"version":"2.0"}})";
  const auto good = BuildGlb(json, {});
  // Bytes 8 to 11 of the header hold the whole file's length, low byte first: 300 is written as
  // 44, 1, 0, 0. The vector is taken by value, so "good" stays intact for the other cases.
  auto withLength = [](std::vector<uint8_t> glb, uint32_t length) {
    for (int k = 0; k < 4; ++k) glb[8 + k] = static_cast<uint8_t>(length >> (8 * k));
    return glb;
  };
  // The first chunk's header follows the 12-byte file header: its length at 12, its type at 16.
  // Changing the type alone leaves every length right.
  auto chunkFirst = [&](uint32_t type) {
    auto glb = good;
    for (int k = 0; k < 4; ++k) glb[16 + k] = static_cast<uint8_t>(type >> (8 * k));
    return glb;
  };
  std::vector<uint8_t> odd = good;  // a chunk of length 6 with 8 bytes after it
  odd.insert(odd.end(), {6, 0, 0, 0, 'X', 'Y', 'Z', 0, 1, 2, 3, 4, 5, 6, 7, 8});
  // The stated length has to match the grown file, or the header check would refuse it before the
  // chunk is looked at. The same holds for the two files below.
  odd = withLength(odd, static_cast<uint32_t>(odd.size()));
  std::vector<uint8_t> shortHeader = good;
  // Four bytes are half a chunk header: a length with no type after it.
  shortHeader.insert(shortHeader.end(), {4, 0, 0, 0});
  shortHeader = withLength(shortHeader, static_cast<uint32_t>(shortHeader.size()));
  std::vector<uint8_t> version1 = good;
  // Byte 4 is the low byte of the container version, which is 2 in a good file.
  version1[4] = 1;
  // Unlike 6 above, 8 is a multiple of four, so what is wrong here is that the chunk runs past the
  // end of the file.
  std::vector<uint8_t> overrun = good;  // a chunk of length 8 with 4 bytes after it
  overrun.insert(overrun.end(), {8, 0, 0, 0, 'X', 'Y', 'Z', 0, 1, 2, 3, 4});
  overrun = withLength(overrun, static_cast<uint32_t>(overrun.size()));
  const std::string glbPath = (dir / "t.glb").string();

  // Each pair is a file and the start of its message. An empty JSON chunk passes the container
  // checks and fails in the JSON parser, whose own words follow the prefix. In the BIN cases the
  // chunk is well formed and the "buffers" entries ask for more than it gives.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {withLength(good, static_cast<uint32_t>(good.size() + 1)), glbPath + " has an invalid GLB header."},
      {std::vector<uint8_t>(good.begin(), good.begin() + 16), glbPath + " has an invalid GLB header."},
      {BuildGlb("", {}), glbPath + " is not a glTF document. "},
      {chunkFirst(kGlbBin), "The first GLB chunk must be JSON."},
      {BuildGlb(json, {{0x4E4F534A, Bytes(json)}}), "The GLB has duplicate JSON chunks."},
      {BuildGlb(json, {{kGlbBin, {1}}, {kGlbBin, {2}}}), "The GLB has duplicate BIN chunks."},
      {odd, "The GLB chunk length is invalid."},
      {shortHeader, "The GLB chunk header is truncated."},
      {version1, glbPath + " has an invalid GLB header."},
      {overrun, "The GLB chunk length is invalid."},
      // Only the first buffer lies in the BIN chunk.
      {BuildGlb(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4},{"byteLength":4}]})", {{kGlbBin, {1, 2, 3, 4}}}),
       "A buffer requires a URI or GLB BIN chunk."},
      {BuildGlb(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":8}]})", {{kGlbBin, {1, 2, 3, 4}}}),
       glbPath + " has a truncated glTF buffer: its BIN chunk holds 4 of its 8 bytes."},
  };
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(message);
    // There is no t.gltf in this folder. If there were, it would be read in place of each of these
    // files.
    Write(dir / "t.glb", bytes);
    const auto result = LoadGltfDocument(test::EntryAt(dir / "t.glb"));
    ASSERT_FALSE(result);
    // Compares the start alone, since some messages go on with the parser's detail. An error
    // shorter than the prefix fails the comparison and does not throw.
    EXPECT_EQ(result.error().substr(0, message.size()), message);
  }
  // The smallest file is a 12-byte header and an 8-byte chunk header, so the case cut to 16 bytes
  // ends inside the first chunk's header.
  EXPECT_EQ(BuildGlb("", {}).size(), 20u);

  // An unknown chunk between JSON and BIN is skipped; a BIN longer than the
  // buffer keeps only "byteLength" bytes.
  const std::string withBuffer = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":3}]})";
  // The BIN chunk holds four bytes because GLB chunks are padded to multiples of four.
  // "byteLength" tells that the fourth is no data.
  Write(dir / "u.glb", BuildGlb(withBuffer, {{0x12345678, {9, 9, 9, 9}}, {kGlbBin, {1, 2, 3, 4}}}));
  const auto skipped = LoadGltfDocument(test::EntryAt(dir / "u.glb"));
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(skipped->json["bufferViews"].is_null());
}

TEST(GltfReader, BuffersArePackedAndViewsRebased) {
  TempDir dir("gltf-reader");
  // 5 bytes "AAAAAAA=" and 3 zero bytes "AAAA".
  const auto document = LoadText(dir, R"({"asset":{"version":"2.0"},
    "buffers":[{"uri":"data:application/octet-stream;base64,AQIDBAU=","byteLength":5},
               {"uri":"data:;base64,BwgJCg==","byteLength":3}],
    "bufferViews":[{"buffer":1,"byteOffset":1,"byteLength":2},{"buffer":0,"byteLength":5}]})");
  ASSERT_TRUE(document) << document.error();
  // The second buffer starts at a multiple of four: 5 bytes, 3 zeros, then its own bytes from 8
  // on. Its URI decodes to 7, 8, 9, 10 and its length of 3 drops the 10. Nothing is added after
  // the last buffer, so the total is 11.
  EXPECT_EQ(document->bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0, 7, 8, 9}));
  EXPECT_EQ(document->json["buffers"], nlohmann::json::parse(R"([{"byteLength":11}])"));
  // The buffer's start of 8 plus the view's own offset of 1 gives 9.
  EXPECT_EQ(document->json["bufferViews"][0], nlohmann::json::parse(R"({"buffer":0,"byteOffset":9,"byteLength":2})"));
  // The view had no "byteOffset", which counts as 0. The reader writes the result out even so.
  EXPECT_EQ(document->json["bufferViews"][1]["byteOffset"], 0);
}

TEST(GltfReader, DocumentErrors) {
  TempDir dir("gltf-reader");
  const std::string path = (dir / "doc.gltf").string();
  // Left open on purpose: each case adds its members and the closing brace.
  const std::string head = R"({"asset":{"version":"2.0"},)";
  // Twelve base64 characters with one "=" decode to exactly 8 bytes, the limit that the view cases
  // are measured against.
  const std::string buffer8 = R"("buffers":[{"uri":"data:;base64,AAAAAAAAAAA=","byteLength":8}])";
  test::WriteFile(dir / "short.bin", "\x01\x02");
  // A version given as the number 2.0 is refused, for glTF wants the text "2.0". Negative or
  // fractional numbers and members of the wrong type are reported as no glTF document, while whole
  // numbers that do not fit are reported as a view outside its buffer: offset 4 and length 5 end
  // at 9 of 8 bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"asset":{"version":2.0}})", "The document must use glTF 2.0."},
      {R"([1])", "The document must use glTF 2.0."},
      {R"({"buffers":[]})", path + " is not a glTF document. "},
      {R"({"asset":{"version":"2.0"}} // note)", path + " is not a glTF document. "},
      {head + R"("buffers":[{"byteLength":1}]})", "A buffer requires a URI or GLB BIN chunk."},
      // A buffer too short for its length names the document and where its
      // bytes lie, so that a mod's author knows which file to mend.
      {head + R"("buffers":[{"uri":"data:;base64,AAAA","byteLength":4}]})",
       path + " has a truncated glTF buffer: its data URI holds 3 of its 4 bytes."},
      {head + R"("buffers":[{"uri":"data:;base64,AAAA","byteLength":3},{"uri":"short.bin","byteLength":4}]})",
       path + " has a truncated glTF buffer: " + (dir / "short.bin").string() + " holds 2 of its 4 bytes."},
      {head + R"("buffers":[{"uri":"data:;base64,AAAA","byteLength":-1}]})", path + " is not a glTF document. "},
      {head + buffer8 + R"(,"bufferViews":[{"buffer":0,"byteOffset":4,"byteLength":5}]})",
       "A glTF buffer view is outside its buffer."},
      {head + buffer8 + R"(,"bufferViews":[{"buffer":1,"byteLength":1}]})", "A glTF buffer view is outside its buffer."},
      // An empty view that starts past its buffer's end.
      {head + buffer8 + R"(,"bufferViews":[{"buffer":0,"byteOffset":9,"byteLength":0}]})",
       "A glTF buffer view is outside its buffer."},
      {head + buffer8 + R"(,"bufferViews":[{"buffer":0,"byteOffset":-4,"byteLength":1}]})",
       path + " is not a glTF document. "},
      {head + buffer8 + R"(,"bufferViews":[{"buffer":0,"byteLength":1.5}]})", path + " is not a glTF document. "},
      {head + buffer8 + R"(,"bufferViews":{"buffer":0}})", path + " is not a glTF document. "},
      {head + R"("buffers":[{"uri":"../doc.bin","byteLength":1}]})",
       "The glTF URI must name a file inside the document's folder."},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    const auto result = LoadText(dir, json);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().substr(0, message.size()), message);
    // A message that ends in a space announces a detail, so something must follow it.
    if (message.ends_with(". ")) {
      EXPECT_GT(result.error().size(), message.size());
    }
  }
  // Offset 3 and length 5 end at 8, the buffer's very end, which is allowed.
  const auto exact = LoadText(dir, head + buffer8 + R"(,"bufferViews":[{"buffer":0,"byteOffset":3,"byteLength":5}]})");
  EXPECT_TRUE(exact) << exact.error();
  const auto missing = LoadGltfDocument(test::EntryAt(dir / "none.gltf"));
  ASSERT_FALSE(missing);
  // The .gltf was asked for, but the error names the .glb that the reader falls back to.
  EXPECT_EQ(missing.error(), (dir / "none.glb").string() + " cannot be read.");
}

TEST(GltfReader, DataUris) {
  // "AAA" is not a multiple of four characters and counts as truncated. The other payloads have a
  // full length and fail on their contents: padding in the wrong place or too long, data after
  // padding, or a character outside the standard alphabet, such as the "-" of the URL variant.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"data:application/octet-stream,AAAA", "The data URI must use base64 encoding."},
      {"data:AAAA", "The data URI must use base64 encoding."},
      {"data:;base6,AAAA", "The data URI must use base64 encoding."},
      {"data:;base64,AAA", "The base64 data is truncated."},
      {"data:;base64,AA=A", "The base64 data is invalid."},
      {"data:;base64,A===", "The base64 data is invalid."},
      {"data:;base64,AA==AAAA", "The base64 data is invalid."},
      {"data:;base64,AA-A", "The base64 data is invalid."},
      {"data:;base64,AA A", "The base64 data is invalid."},
  };
  for (const auto& [uri, message] : failures) {
    SCOPED_TRACE(uri);
    // The folder does not exist, which shows that a data URI is decoded without touching the disk.
    const auto result = ReadGltfUri(PackTreeRoot("/nonexistent"), uri);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
  }
  // "/+8=" uses the last two characters of the alphabet: 63, 62 and 60 make the bits of FF EF, and
  // the two left over are dropped. An empty payload is a success with no bytes.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> decoded = {
      {"data:application/octet-stream;base64,AAAA", {0, 0, 0}},
      {"data:;base64,", {}},
      {"data:;base64,/+8=", {0xFF, 0xEF}},
      {"data:;base64,TWFu", {'M', 'a', 'n'}},
      {"data:;base64,TQ==", {'M'}},
  };
  for (const auto& [uri, bytes] : decoded) {
    SCOPED_TRACE(uri);
    const auto result = ReadGltfUri(PackTreeRoot("/nonexistent"), uri);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, bytes);
  }
}

TEST(GltfReader, FileUrisStayInsideTheDocumentFolder) {
  TempDir dir("gltf-reader");
  // This file really exists, so the URIs that lead to it are refused for their form and not
  // because nothing is there.
  test::WriteFile(dir / "pack/outside.bin", "secret");
  test::WriteFile(dir / "pack/models/inside.bin", "ok");
  test::WriteFile(dir / "pack/models/sub/deeper.bin", "deep");
  const auto base = dir.path() / "pack/models";
  // A path with ".." is refused even where it would end inside the folder again, as
  // "sub/../inside.bin" does. The explicit length of 11 keeps the zero byte after the ten
  // characters of "inside.bin", a name that C functions would cut to the existing file.
  for (const std::string& uri : std::vector<std::string>{"../outside.bin", "sub/../../outside.bin", "sub/../inside.bin",
                                (dir.path() / "pack/outside.bin").string(), "/etc/passwd", std::string(""),
                                std::string("inside.bin\0", 11)}) {
    SCOPED_TRACE(uri);
    const auto result = ReadGltfUri(PackTreeRoot(base), uri);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The glTF URI must name a file inside the document's folder.");
  }
  EXPECT_EQ(ReadGltfUri(PackTreeRoot(base), "inside.bin"), (std::vector<uint8_t>{'o', 'k'}));
  EXPECT_EQ(ReadGltfUri(PackTreeRoot(base), "sub/deeper.bin"), (std::vector<uint8_t>{'d', 'e', 'e', 'p'}));
  // A proper name passes the path rule, so the error is about reading and gives the full path.
  EXPECT_EQ(ReadGltfUri(PackTreeRoot(base), "missing.bin").error(), (base / "missing.bin").string() + " cannot be read.");
}

TEST(GltfReader, ImageErrors) {
  TempDir dir("gltf-reader");
  // Index 0 is good, 1 names a view that does not exist, 2 leaves the folder, 3 has a negative
  // view and 4 has no source at all. The document still loads: images are checked when they are
  // read.
  const auto document = LoadText(dir, R"({"asset":{"version":"2.0"},
    "buffers":[{"uri":"data:;base64,AAAAAAAA","byteLength":6}],
    "bufferViews":[{"buffer":0,"byteLength":6}],
    "images":[{"bufferView":0},{"bufferView":3},{"uri":"../x.png"},{"bufferView":-1},{}]})");
  ASSERT_TRUE(document) << document.error();
  // Six zero bytes are no picture, yet they are returned. The reader hands out the bytes and does
  // not decode them.
  EXPECT_EQ(ReadGltfImage(*document, 0)->size(), 6u);
  // Index 5 is one past the five images of the list.
  for (uint64_t index : {1u, 3u, 4u, 5u}) {
    SCOPED_TRACE(index);
    const auto result = ReadGltfImage(*document, index);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("The glTF image is invalid. ")) << result.error();
  }
  // The URI's own error comes through as it is, without the prefix of the cases above.
  EXPECT_EQ(ReadGltfImage(*document, 2).error(), "The glTF URI must name a file inside the document's folder.");
  // A view that was tampered with after loading still cannot reach past the bytes.
  GltfDocument tampered = *document;
  // One more than the 6 bytes held. ReadGltfImage has to check the bounds itself, because the
  // check made on loading saw the old length.
  tampered.json["bufferViews"][0]["byteLength"] = 7;
  EXPECT_EQ(ReadGltfImage(tampered, 0).error(), "The image is outside its buffer.");
}

}  // namespace
}  // namespace brackwind
