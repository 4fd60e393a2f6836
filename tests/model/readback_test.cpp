// Read-back of console bytes from a converted document: rounding, run
// placement and every error text, on hand-made documents.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "model/vertex_readback.h"

namespace brackwind {
namespace {

// A document with a residual view of `residual` bytes at offset 0 and the
// four attribute blocks of `positions.size() / 3` vertices after it.
struct Doc {
  nlohmann::json json;
  std::vector<uint8_t> buffer;
};

// The positions come as x, y, z triples, and runs is a list of [offset, count] pairs that use up
// the vertices in order. Views 1 to 4 hold the attributes.
Doc Make(size_t residual, const std::vector<float>& positions, nlohmann::json runs, uint64_t imageOffset = 0) {
  Doc d;
  const size_t n = positions.size() / 3;
  // The fill value makes bytes that no run wrote easy to recognise in the result.
  d.buffer.assign(residual, 0xAB);
  // Appends a block and returns the index of its view. The data must not point into d.buffer
  // unless bytes is 0, because the resize may move that storage.
  auto view = [&](const void* data, size_t bytes) {
    const size_t at = d.buffer.size();
    d.buffer.resize(at + bytes);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for a
    // length of 0.
    if (bytes != 0) std::memcpy(d.buffer.data() + at, data, bytes);
    d.json["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", bytes}});
    return d.json["bufferViews"].size() - 1;
  };
  d.json["bufferViews"] = nlohmann::json::array();
  // This claims index 0 for the residual view; its bytes are already in the buffer, so nothing is
  // copied.
  view(d.buffer.data(), 0);  // placeholder replaced below
  d.json["bufferViews"][0] = {{"buffer", 0}, {"byteOffset", 0}, {"byteLength", residual}};
  std::vector<uint16_t> flags;
  std::vector<int16_t> st;
  std::vector<uint8_t> colors;
  for (size_t i = 0; i < n; ++i) {
    // The attribute values depend on the vertex number, so a vertex written to the wrong place
    // shows up. The second 16-bit value makes a flag entry 4 bytes long.
    flags.push_back(static_cast<uint16_t>(0x1200 + i));
    flags.push_back(0xFFFF);  // ignored padding
    st.push_back(static_cast<int16_t>(-1 - static_cast<int>(i)));
    st.push_back(static_cast<int16_t>(i * 3));
    for (uint8_t c : {uint8_t(1), uint8_t(2), uint8_t(3), static_cast<uint8_t>(i)}) colors.push_back(c);
  }
  nlohmann::json accessors = nlohmann::json::array();
  // Accessor i reads view i + 1, so the order of these four pushes has to match the attribute
  // numbers in the extras below.
  accessors.push_back({{"bufferView", view(positions.data(), positions.size() * 4)}, {"count", n}});
  accessors.push_back({{"bufferView", view(flags.data(), flags.size() * 2)}, {"count", n}});
  accessors.push_back({{"bufferView", view(st.data(), st.size() * 2)}, {"count", n}});
  accessors.push_back({{"bufferView", view(colors.data(), colors.size())}, {"count", n}});
  d.json["accessors"] = accessors;
  d.json["extras"]["brackwindModel"] = {
      {"imageOffset", imageOffset},
      {"vertexRuns", runs},
      {"residualBufferView", 0},
      {"attributes", {{"POSITION", 0}, {"_FLAG", 1}, {"_TEXCOORD_S10_5", 2}, {"_COLOR_OR_NORMAL", 3}}}};
  return d;
}

// Builds the expected 16 bytes of one console vertex: six big-endian 16-bit values, then four
// single bytes. The last one is the vertex number that Make() stored.
std::vector<uint8_t> Vertex(int16_t x, int16_t y, int16_t z, uint16_t flag, int16_t s, int16_t t, uint8_t last) {
  auto be = [](std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  };
  std::vector<uint8_t> out;
  // The casts keep the bit pattern of negative numbers, so -2 becomes FF FE.
  for (auto v : {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(z), flag,
                 static_cast<uint16_t>(s), static_cast<uint16_t>(t)}) {
    be(out, v);
  }
  for (uint8_t c : {uint8_t(1), uint8_t(2), uint8_t(3), last}) out.push_back(c);
  return out;
}

TEST(ConsoleReadBack, WritesRunsWhereTheySayWithRounding) {
  // Two runs, the second before the first, with an image offset of 8.
  Doc d = Make(72, {1.4f, -1.5f, 32767.4f, 2.5f, -32768.0f, 0.49f, -7.0f, 0.0f, 100.5f},
               nlohmann::json::parse("[[32, 2], [0, 1]]"), 8);
  const auto out = ReadBackConsoleVertices(d.json, d.buffer);
  ASSERT_TRUE(out.has_value()) << out.error();
  ASSERT_EQ(out->size(), 72u);
  std::vector<uint8_t> expected(72, 0xAB);
  auto put = [&](size_t at, std::vector<uint8_t> v) { std::copy(v.begin(), v.end(), expected.begin() + static_cast<long>(at)); };
  // The image offset is added to a run's offset: vertices 0 and 1 go to 8 + 32 = 40 and 56, and
  // vertex 2 goes to 8. Halves round away from zero: -1.5 gives -2, and 2.5 gives 3 where rounding
  // to even would give 2. Bytes 0 to 7 and 24 to 39 keep the fill value.
  put(40, Vertex(1, -2, 32767, 0x1200, -1, 0, 0));
  put(56, Vertex(3, -32768, 0, 0x1201, -2, 3, 1));
  put(8, Vertex(-7, 0, 101, 0x1202, -3, 6, 2));
  EXPECT_EQ(*out, expected);
}

TEST(ConsoleReadBack, OverlappingRunsWriteInOrder) {
  Doc d = Make(32, {1, 1, 1, 2, 2, 2}, nlohmann::json::parse("[[0, 1], [0, 1.0]]"));
  const auto out = ReadBackConsoleVertices(d.json, d.buffer);
  ASSERT_TRUE(out.has_value()) << out.error();
  // Byte 1 is the low byte of the big-endian x, so it tells vertex 1 (x = 2) from vertex 0 (x =
  // 1).
  EXPECT_EQ((*out)[1], 2);  // the later run wins; a float count is accepted
}

TEST(ConsoleReadBack, NoRunsGiveTheResidualBytes) {
  Doc d = Make(20, {}, nlohmann::json::array());
  // The extras still name accessors 0 to 3, which must not count as an error while there are no
  // vertices to read.
  d.json.erase("accessors");  // glTF has no empty accessors: they may be absent
  const auto out = ReadBackConsoleVertices(d.json, d.buffer);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, std::vector<uint8_t>(20, 0xAB));
}

TEST(ConsoleReadBack, Errors) {
  struct Case {
    const char* name;
    std::function<void(Doc&)> change;
    std::string error;  // a prefix for the JSON wrapper
  };
  // The JSON library's own message follows the bracket, so these cases compare the start of the
  // text and then the closing bracket.
  const std::string wrapper = "the glTF does not describe a model of the console (";
  // The undamaged document has 48 residual bytes, two vertices and a 96-byte buffer. A run at 40
  // would end at 72, past 48. The position case overwrites y of vertex 1 with the little-endian
  // float 32768, one above the largest 16-bit value. An accessor count of 2.0 is refused, although
  // a run count may be a float.
  const std::vector<Case> cases = {
      {"residual past the buffer", [](Doc& d) { d.json["bufferViews"][0]["byteLength"] = d.buffer.size() + 1; },
       "the residual bytes are outside the buffer"},
      {"residual offset past the buffer", [](Doc& d) { d.json["bufferViews"][0]["byteOffset"] = 1u << 30; },
       "the residual bytes are outside the buffer"},
      {"count differs", [](Doc& d) { d.json["accessors"][2]["count"] = 3; },
       "the vertex attributes do not match the vertex runs"},
      {"attribute past the buffer", [](Doc& d) { d.json["accessors"][0]["byteOffset"] = 4096; },
       "the vertex attributes do not match the vertex runs"},
      {"accessor index out of range", [](Doc& d) { d.json["extras"]["brackwindModel"]["attributes"]["_FLAG"] = 9; },
       "the vertex attributes do not match the vertex runs"},
      {"run past the end", [](Doc& d) { d.json["extras"]["brackwindModel"]["vertexRuns"][0][0] = 40; },
       "a vertex run is outside the model"},
      {"image offset past the end", [](Doc& d) { d.json["extras"]["brackwindModel"]["imageOffset"] = 1ull << 63; },
       "a vertex run is outside the model"},
      {"position too large", [](Doc& d) { std::memcpy(&d.buffer[48 + 12 + 4], "\x00\x00\x00\x47", 4); },
       "vertex 1 is outside the range of the console"},
      {"no extras", [](Doc& d) { d.json.erase("extras"); }, wrapper},
      {"runs not a list", [](Doc& d) { d.json["extras"]["brackwindModel"]["vertexRuns"] = 3; }, wrapper},
      {"run not a list", [](Doc& d) { d.json["extras"]["brackwindModel"]["vertexRuns"][0] = "x"; }, wrapper},
      {"negative count", [](Doc& d) { d.json["extras"]["brackwindModel"]["vertexRuns"][0][1] = -1; }, wrapper},
      {"huge float count", [](Doc& d) { d.json["extras"]["brackwindModel"]["vertexRuns"][0][1] = 1e300; }, wrapper},
      {"residual view missing", [](Doc& d) { d.json["extras"]["brackwindModel"]["residualBufferView"] = 12; }, wrapper},
      {"image offset a string", [](Doc& d) { d.json["extras"]["brackwindModel"]["imageOffset"] = "0"; }, wrapper},
      {"accessor count a float", [](Doc& d) { d.json["accessors"][1]["count"] = 2.0; }, wrapper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d = Make(48, {1, 2, 3, 4, 5, 6}, nlohmann::json::parse("[[0, 2]]"));
    c.change(d);
    const auto out = ReadBackConsoleVertices(d.json, d.buffer);
    ASSERT_FALSE(out.has_value());
    // Taking just the prefix lets one comparison serve both kinds of case; it also means that
    // extra text after a full message would go unnoticed here.
    EXPECT_EQ(out.error().substr(0, c.error.size()), c.error);
    if (c.error == wrapper) {
      EXPECT_EQ(out.error().back(), ')');
    }
  }
}

TEST(ConsoleReadBack, MissingExtrasNameTheMissingKey) {
  // Nothing at all is present, so this also fixes that the missing extras are what gets reported.
  const auto out = ReadBackConsoleVertices(nlohmann::json::object(), {});
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(out.error().find("key 'extras' not found"), std::string::npos) << out.error();
}

TEST(ConsoleReadBack, RoundingAtTheEdgeOfTheRange) {
  // The range applies to the rounded value: 32767.4 becomes 32767 and fits, 32767.5 becomes 32768
  // and does not. Likewise -32768.4 becomes -32768, while -32768.5 becomes -32769.
  for (const auto& [value, ok] : std::vector<std::pair<float, bool>>{
           {32767.4f, true}, {32767.5f, false}, {-32768.5f, false}, {-32768.4f, true}}) {
    SCOPED_TRACE(value);
    // The value is put in z, so the check has to reach the last component. The 16 residual bytes
    // hold exactly this one vertex, which rules out a run error.
    Doc d = Make(16, {0, 0, value}, nlohmann::json::parse("[[0, 1]]"));
    const auto out = ReadBackConsoleVertices(d.json, d.buffer);
    EXPECT_EQ(out.has_value(), ok);
    if (!ok) {
      EXPECT_EQ(out.error(), "vertex 0 is outside the range of the console");
    }
  }
}

}  // namespace
}  // namespace brackwind
