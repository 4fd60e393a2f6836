#pragma once
// The model loader: the service through which the race engine turns console
// images of its data into the engine's form.
//
//  - Relocation: console addresses in an image become anchor offsets (see
//    offset_anchor.h). SetRelocationBases(source, target) makes the byte at
//    console address `source + k` anchor offset `target + k`; 0 stays 0 and a
//    value below the source base (compared as signed 32-bit) becomes 0.
//  - Vertex conversion: 16-byte big-endian N64 vertices become 32-byte float
//    vertices in the converted vertex pool, which lives in the converted-asset
//    mapping (1 MiB, 0x8000 vertices) near the anchor.
//  - Per-model tables: the display lists already prepared and the vertex
//    lists already converted, so that a list shared by several display lists
//    is converted once; emptied when the next model's preparation starts.
//  - Remembered vertices of car models, from which the race view learns how
//    far the engine has dented a car.
//
// The shell creates one loader per pass (CreateModelLoader) and publishes it
// as the SDL global property "brackwind.model-loader"; the engine reaches it
// only through the plain entry functions at the end of this header, which
// look the property up on every call and have no effect (or answer 0/null)
// when no loader is published.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "engine/offset_anchor.h"

namespace brackwind {

inline constexpr const char* kModelLoaderProperty = "brackwind.model-loader";
inline constexpr std::size_t kConvertedAssetMappingSize = 0x100000;
inline constexpr std::uint64_t kConvertedVertexPoolSize = 0x8000;
inline constexpr int kModelLoaderTableSize = 2048;
// The registry of prepared display lists and texture descriptors. A track
// alone may bring 2,049 display lists (2,048 instances and the sky) and a
// descriptor for every texture entry; entries and descriptors need 44 bytes
// of the 4,000,000-byte file each, so no track that fits the area can fill
// this.
inline constexpr int kPreparedRegistrySize = 1 << 17;

// An N64 vertex as stored in engine data: six 16-bit fields (big-endian until
// converted) and four bytes of colour or normal.
struct N64Vertex {
  std::int16_t x, y, z;
  std::uint16_t flags;
  std::int16_t s, t;
  std::uint8_t cn[4];
};
static_assert(sizeof(N64Vertex) == 16);

// A converted vertex: positions and texture coordinates as floats, the three
// normal bytes times 1/128.
struct ConvertedVertex {
  float x, y, z;
  float s, t;
  float nx, ny, nz;
};
static_assert(sizeof(ConvertedVertex) == 32);

struct VertexCacheEntry {
  const void* source;
  std::int32_t count;
  void* converted;
};

struct RememberedVertex {
  ConvertedVertex* vertex;
  float x, y, z;
};

class ModelLoader {
 public:
  // Zeroed tables; reserves and zero-fills the mapping. Throws what
  // ReserveConvertedAssetMapping throws.
  ModelLoader();
  ~ModelLoader();
  ModelLoader(const ModelLoader&) = delete;
  ModelLoader& operator=(const ModelLoader&) = delete;

  void SetRelocationBases(std::int32_t source, std::int32_t target);
  void SetMode(std::int32_t mode) { textureCopyMode = mode; }
  void SetTrack(void* address) { trackData = address; }
  // Applies the relocation rule to a host-order word in place.
  void RebaseAssetPointer(std::int32_t* word) const { *word = Rebase(*word); }
  std::int32_t Rebase(std::int32_t value) const;
  void Reset();
  void ClearPreparationTables();

  // Converts the vertex list the offset word points to (count vertices) and
  // replaces the word by the offset of the converted vertices (0 when the
  // pool is full). Each source vertex is byte-swapped at most once within a
  // model's preparation, so converting the same list again (another count,
  // or after the cache filled up) reads the same values.
  void ConvertVertexList(std::int32_t* word, std::int32_t count);
  // Takes count vertices from the pool and fills them from host-order N64
  // vertices; null (and an error line) when they do not fit.
  ConvertedVertex* AllocateConvertedVertices(const N64Vertex* source, std::int32_t count);
  // The same from vertex records at any byte address.
  ConvertedVertex* AllocateConvertedVertexBytes(const std::uint8_t* source, std::int32_t count);
  // Only takes the space.
  ConvertedVertex* AllocateConvertedVertices(std::int32_t count);

  // Rebuilds the remembered vertices of the car model in the engine car slot
  // at carSlot (its 3 x 10 display-list table at 0x8018).
  void RememberModelVertices(const void* carSlot);
  // Displacements of the given glTF positions (packed x, y, z) by how far the
  // engine moved the remembered vertices; empty when nothing moved or the
  // model is unknown.
  std::vector<std::array<float, 3>> GetVertexDisplacements(const void* carSlot, std::span<const float> positions) const;

  ConvertedVertex* PoolBase() const { return static_cast<ConvertedVertex*>(mapping.base); }

  std::int32_t sourceBase = 0;
  std::int32_t targetBase = 0;
  std::int32_t textureCopyMode = 0;
  std::unordered_set<const void*> preparedData;
  std::int32_t displayListCount = 0;
  std::array<VertexCacheEntry, kModelLoaderTableSize> vertexCache{};
  std::int32_t vertexCacheCount = 0;
  std::uint64_t poolUsed = 0;
  std::int32_t convertedVertexCount = 0;
  std::array<std::array<std::uint32_t, 4>, 256> handleTable{};
  std::int32_t handleCount = 0;
  std::uint32_t trackDataSize = 0;
  void* trackData = nullptr;
  ConvertedAssetMapping mapping;
  std::map<const void*, std::vector<RememberedVertex>> modelVertices;
  // Source vertices already byte-swapped in the current model's preparation.
  std::unordered_set<const void*> swappedVertices;
};

// 64-bit key of a position: each coordinate truncated toward zero to 32 bits,
// low 16 bits kept; x in bits 0-15, y in 16-31, z in 32-47.
std::uint64_t PositionKey(float x, float y, float z);

// ---- Owner side ----
// Creates, reserves and publishes the loader (*owner receives it). Exceptions
// of the reservation pass to the caller, with nothing published.
void CreateModelLoader(ModelLoader** owner);
// The same loader without publishing it.
std::unique_ptr<ModelLoader> MakeModelLoader();
// Clears the property and frees the loader with its mapping.
void DestroyModelLoader(ModelLoader* owner);

// ---- Plain entry functions of the engine ----
ModelLoader* GetModelLoader();
void SetRelocationBases(std::int32_t source, std::int32_t target);
void SetModelLoaderMode(std::int32_t mode);
void SetModelLoaderTrack(void* address);
void RebaseAssetPointer(std::int32_t* word);
void ResetModelLoader();
void ClearPreparationTables();
std::int32_t GetConvertedVertexCount();
std::int32_t GetHandleCount();
void ConvertVertexList(std::int32_t* word, std::int32_t count);
ConvertedVertex* AllocateConvertedVertices(const N64Vertex* source, std::int32_t count);
void RememberModelVertices(const void* carSlot);
std::vector<std::array<float, 3>> GetVertexDisplacements(const void* carSlot, std::span<const float> positions);

// Relocation of one word: in host order, or big-endian (swapped first).
void RebaseInPlace(std::int32_t* word);
void SwapAndRebase(std::int32_t* word);

}  // namespace brackwind
