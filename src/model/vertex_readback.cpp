/*
 * Rebuilds a console model's bytes from a glTF document and its buffer. ReadBack starts from the
 * stored residual bytes and overwrites the 16-byte vertex records that the vertex runs name, with
 * values from four attribute accessors found by LocateAccessorBytes. Numbers are converted from
 * glTF's little-endian form to big-endian. ReadBackConsoleVertices wraps this and turns errors
 * about the document's shape into a message.
 */
#include "model/vertex_readback.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/byte_reader.h"
#include "render/gltf_reader.h"
#include "sdl/json_integer.h"

namespace brackwind {

using model_bytes::Fits;

namespace {

// A value of the document that is of the right JSON type but unusable.
struct BadValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A count, offset or index of the document: a whole number that is not
// negative.
uint64_t ToUnsigned(const nlohmann::json& value, std::string_view key) { return JsonInteger<uint64_t>(value, key); }

// Stores the high byte first: 0x1234 becomes 12 34.
void PutBig16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}

// Copies the bytes because p need not be aligned for T.
template <typename T>
T ReadLittle(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

std::expected<std::vector<uint8_t>, std::string> ReadBack(const nlohmann::json& doc, std::span<const uint8_t> buffer) {
  const nlohmann::json& model = doc.at("extras").at("brackwindModel");
  const uint64_t imageOffset = ToUnsigned(model.at("imageOffset"), "imageOffset");
  const auto residual = GltfViewBytes(doc, buffer, ToUnsigned(model.at("residualBufferView"), "residualBufferView"));
  if (!residual) return std::unexpected("the residual bytes are outside the buffer");
  // Whatever no vertex run covers reaches the result unchanged from here.
  std::vector<uint8_t> out(residual->begin(), residual->end());

  const nlohmann::json& runs = model.at("vertexRuns");
  if (!runs.is_array()) throw BadValue("vertexRuns is not a list");
  uint64_t total = 0;
  for (const nlohmann::json& run : runs) {
    const uint64_t count = ToUnsigned(run.at(1), "vertexRuns");
    // The sum is the element count every attribute must have, so it must not wrap round to a small
    // number.
    if (count > UINT64_MAX - total) return std::unexpected("the vertex attributes do not match the vertex runs");
    total += count;
  }
  // A model without console vertices has no attribute data to read: glTF
  // has no empty accessors, so the document may well have none.
  if (total == 0) return out;

  const nlohmann::json& attributes = model.at("attributes");
  // Names, sizes and data share one index, and the writing loop below relies on this order.
  const char* names[4] = {"POSITION", "_FLAG", "_TEXCOORD_S10_5", "_COLOR_OR_NORMAL"};
  const uint64_t sizes[4] = {12, 4, 4, 4};
  std::span<const uint8_t> data[4];
  for (int a = 0; a < 4; ++a) {
    auto located = LocateAccessorBytes(doc, buffer, ToUnsigned(attributes.at(names[a]), names[a]), sizes[a], total);
    if (!located) return std::unexpected("the vertex attributes do not match the vertex runs");
    data[a] = *located;
  }

  // Counts on across the runs while the write position restarts at each: after a run of 4, a run
  // of 2 reads elements 4 and 5.
  uint64_t i = 0;
  for (const nlohmann::json& run : runs) {
    const uint64_t start = ToUnsigned(run.at(0), "vertexRuns");
    const uint64_t count = ToUnsigned(run.at(1), "vertexRuns");
    // Rules out overflow in the sum and the product before the range is tested. A start of 32, an
    // image offset of 64 and 2 vertices cover bytes 96 to 127.
    if (start > UINT64_MAX - imageOffset || count > UINT64_MAX / 16 || !Fits(start + imageOffset, count * 16, out.size())) {
      return std::unexpected("a vertex run is outside the model");
    }
    uint8_t* at = out.data() + start + imageOffset;
    for (uint64_t j = 0; j < count; ++j, ++i, at += 16) {
      for (int c = 0; c < 3; ++c) {
        const double rounded = std::round(static_cast<double>(ReadLittle<float>(&data[0][12 * i + 4 * static_cast<uint64_t>(c)])));
        // Tested before the cast to int16_t, and written so that NaN fails too. 32767.4 rounds to
        // 32767 and fits; 32767.5 rounds to 32768 and is refused.
        if (!(rounded >= -32768.0 && rounded <= 32767.0)) {
          return std::unexpected(fmt::format("vertex {} is outside the range of the console", i));
        }
        PutBig16(at + 2 * c, static_cast<uint16_t>(static_cast<int16_t>(rounded)));
      }
      // Only the first two of the flag's four bytes have a place in the record.
      PutBig16(at + 6, ReadLittle<uint16_t>(&data[1][4 * i]));
      PutBig16(at + 8, static_cast<uint16_t>(ReadLittle<int16_t>(&data[2][4 * i])));
      PutBig16(at + 10, static_cast<uint16_t>(ReadLittle<int16_t>(&data[2][4 * i + 2])));
      // Four single bytes, so their order stays as it is.
      std::memcpy(at + 12, &data[3][4 * i], 4);
    }
  }
  return out;
}

}  // namespace

// Insists on tightly packed elements, which lets ReadBack index by element size alone. An unknown
// accessor or a different count gives nullopt, while a missing accessors member throws.
std::optional<std::span<const uint8_t>> LocateAccessorBytes(const nlohmann::json& document,
                                                            std::span<const uint8_t> buffer, uint64_t accessor,
                                                            uint64_t elementSize, uint64_t expectedCount) {
  const nlohmann::json& accessors = document.at("accessors");
  if (!accessors.is_array() || accessor >= accessors.size()) return std::nullopt;
  const AccessorView located = ReadAccessorView(document, buffer, accessor, elementSize, AccessorStride::kPacked);
  if (!located.valid || located.count != expectedCount) return std::nullopt;
  return std::span<const uint8_t>(located.data, static_cast<size_t>(elementSize * expectedCount));
}

// Errors that ReadBack returns pass through unchanged; only the three exception types below are
// turned into text.
std::expected<std::vector<uint8_t>, std::string> ReadBackConsoleVertices(const nlohmann::json& document,
                                                                         std::span<const uint8_t> buffer) {
  try {
    return ReadBack(document, buffer);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("the glTF does not describe a model of the console ({})", e.what()));
  } catch (const BadValue& e) {
    return std::unexpected(fmt::format("the glTF does not describe a model of the console ({})", e.what()));
  } catch (const GltfMemberError& e) {
    return std::unexpected(fmt::format("the glTF does not describe a model of the console ({})", e.what()));
  }
}

}  // namespace brackwind
