#pragma once
// Reads a glTF 2.0 document in its JSON (".gltf") or binary (".glb") form
// into one shape: the parsed JSON plus the bytes of all its buffers in one
// vector, with every buffer view rebased onto that vector. The container is
// checked (GLB header and chunks, buffer lengths, buffer views); the meaning
// of the scene is left to the callers, which reach its data through the
// view and accessor functions below, so that every caller has the same
// bounds checks. Loading failures come back as a message; the reader
// neither logs nor throws.
//
// Documents come from asset packs that users can add, so a file URI may only
// name a file inside the document's own folder (no absolute path, no "..").
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdl/pack_file.h"

namespace brackwind {

struct GltfDocument {
  // The file that was actually read (see LoadGltfDocument).
  PackEntry file;
  // The parsed document; "buffers" is one buffer holding `bytes`, every
  // "bufferViews" entry has "buffer" 0 and its "byteOffset" into `bytes`.
  nlohmann::json json;
  // All buffers one after another, each starting at a multiple of 4.
  std::vector<uint8_t> bytes;
};

// A request for "x.gltf" or "x.glb" reads "x.gltf" when it exists, else
// "x.glb"; any other entry is read as given.
std::expected<GltfDocument, std::string> LoadGltfDocument(const PackEntry& entry);
// The file such a request reads.
PackEntry ChooseGltfFile(const PackEntry& entry);
// The same as a name, for a caller that counts or tells what a load read.
std::filesystem::path ChooseGltfFile(const std::filesystem::path& path);

// The same for the contents of a file already read from `entry` (whose
// extension tells the container, and whose folder holds relative URIs).
std::expected<GltfDocument, std::string> ParseGltfDocument(const PackEntry& entry, std::span<const uint8_t> file);

// The encoded bytes of image `index` of a loaded document (from its buffer
// view or the file or data URI it names).
std::expected<std::vector<uint8_t>, std::string> ReadGltfImage(const GltfDocument& document, uint64_t index);

// The file that holds image `index` of a loaded document: the file its URI
// names, else the document itself (a buffer view, a data URI, an image
// that is not in the document).
PackEntry GltfImageFile(const GltfDocument& document, uint64_t index);

// The bytes a glTF URI designates: a base64 data URI's payload, or the file
// the URI names relative to `baseDirectory` (inside it only), read through
// the pack read path as a file of `kind` (a buffer up to `declared`, its
// length as its document declares it).
std::expected<std::vector<uint8_t>, std::string> ReadGltfUri(const PackEntry& baseDirectory,
                                                             std::string_view uri,
                                                             PackFileKind kind = PackFileKind::kBuffer,
                                                             std::optional<uint64_t> declared = std::nullopt);

// A refusal of the read path as a reader's message: "<file> cannot be
// read." for a file that is not there, else the file and the reason.
std::string FileRefusalText(const PackReadRefusal& refusal);

// The little-endian u32 at `offset`; 0 when the four bytes are not all there.
uint32_t ReadU32LE(std::span<const uint8_t> bytes, size_t offset);

// A member of the wrong kind where a reader needs a byte count or an index.
class GltfMemberError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A non-negative integer member (an index, count or offset): negative or
// fractional values would wrap or truncate when used, so they throw
// GltfMemberError; a missing member throws the JSON library's error unless
// a fallback is given (also used when `object` is not an object).
uint64_t GltfUnsigned(const nlohmann::json& object, const char* key);
uint64_t GltfUnsigned(const nlohmann::json& object, const char* key, uint64_t fallback);

// The bytes of buffer view `view` ("byteOffset" and "byteLength" both
// required, as a loaded document always has them): nothing when they do not
// all lie inside `bytes` (a loaded document's views always do, but its JSON
// may have been changed since). Throws the JSON library's error or
// GltfMemberError for a missing view or members of the wrong kind.
std::optional<std::span<const uint8_t>> GltfViewBytes(const nlohmann::json& gltf, std::span<const uint8_t> bytes,
                                                      uint64_t view);

// `count` elements of `elementSize` bytes, `stride` bytes apart.
struct AccessorView {
  const uint8_t* data = nullptr;
  uint64_t count = 0;
  uint64_t stride = 0;
  bool valid = false;
};

// The elements that start `viewOffset + ownOffset` bytes into `bytes`;
// invalid unless there is at least one and every one fits. A stride of 0
// reads the elements packed (as a view without a stride does); a stride
// below the element size is invalid, so that the count of elements is
// bounded by the bytes they take, never by the bytes alone.
AccessorView LocateGltfElements(std::span<const uint8_t> bytes, uint64_t viewOffset, uint64_t ownOffset,
                                uint64_t count, uint64_t stride, uint64_t elementSize);

// How the elements of an accessor are spaced: by its view's "byteStride"
// (packed when it has none), or packed whatever the view says, for data
// this program wrote packed itself.
enum class AccessorStride { kView, kPacked };

// Where the elements of accessor `accessor` lie in `bytes`; invalid (not an
// error) when the accessor has no buffer view or its elements do not all
// fit. Throws the JSON library's error or GltfMemberError for a missing
// accessor or view, or members of the wrong kind.
AccessorView ReadAccessorView(const nlohmann::json& gltf, std::span<const uint8_t> bytes, uint64_t accessor,
                              uint64_t elementSize, AccessorStride stride = AccessorStride::kView);

// Whether a relative file URI stays inside the folder it is resolved in:
// not empty, no root, no ".." component.
bool IsContainedRelativeUri(std::string_view uri);

}  // namespace brackwind
