/*
 * Converts console model data for the engine and tracks how far car vertices move afterwards. For
 * each model, SetRelocationBases empties the per-model tables and sets the bases, address words
 * are rebased, and ConvertVertexList then swaps vertices in place and copies them as floats into
 * the shared pool. RememberModelVertices records positions from the converted lists, and
 * GetVertexDisplacements later compares them with the current ones. The free functions at the end
 * forward to the loader published as an SDL property.
 */
#include "engine/model_loader.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "engine/byte_order.h"
#include "engine/display_list_commands.h"

namespace brackwind {

namespace {

// A file puts its vertex lists where its author did, at any byte offset
// (an odd one included): vertices are copied in and out of their bytes,
// never read in place through a typed pointer.
N64Vertex ReadVertexBytes(const std::uint8_t* at) {
  N64Vertex v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Swaps the six 16-bit fields; the four cn bytes are single bytes and stay as they are. A second
// call on the same vertex would undo the first, which is what swappedVertices guards against.
void SwapVertexBytes(std::uint8_t* at) {
  N64Vertex v = ReadVertexBytes(at);
  auto swapSigned = [](std::int16_t& f) {
    f = static_cast<std::int16_t>(SwapHalfword(static_cast<std::uint16_t>(f)));
  };
  swapSigned(v.x);
  swapSigned(v.y);
  swapSigned(v.z);
  v.flags = SwapHalfword(v.flags);
  swapSigned(v.s);
  swapSigned(v.t);
  std::memcpy(at, &v, sizeof v);
}

// Byte offset from the start of a car slot; the 30 words of four bytes run from 0x8018 up to
// 0x8090.
constexpr std::size_t kCarModelTable = 0x8000 + 0x18;
constexpr int kCarModelTableWords = 30;

}  // namespace

ModelLoader::ModelLoader() {
  ReserveConvertedAssetMapping(mapping, kConvertedAssetMappingSize);
  std::memset(mapping.base, 0, mapping.size);
}

// The pool lies in this mapping, so converted vertices, and offsets to them, end with the loader.
ModelLoader::~ModelLoader() { ReleaseConvertedAssetMapping(mapping); }

// Call this before a model's first conversion, not midway: clearing the tables forgets which
// vertices are swapped, and converting those again would swap them back.
void ModelLoader::SetRelocationBases(std::int32_t source, std::int32_t target) {
  ClearPreparationTables();
  sourceBase = source;
  targetBase = target;
}

// With source 0x1000 and target 0x200, 0x1010 becomes 0x210 and 0x0FFF becomes 0.
std::int32_t ModelLoader::Rebase(std::int32_t value) const {
  // Zero needs its own test: a source base of 0x80000000 or above is negative as a signed value,
  // so 0 would pass the comparison and be moved.
  if (value == 0 || value < sourceBase) return 0;
  // Unsigned arithmetic lets the difference and the sum wrap, where signed overflow would be
  // undefined.
  const std::uint32_t delta = static_cast<std::uint32_t>(targetBase) - static_cast<std::uint32_t>(sourceBase);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + delta);
}

// Hands the whole pool out afresh. Remembered vertices go too, as they point into it. The vertex
// cache is not emptied here, so ClearPreparationTables or SetRelocationBases must also run before
// the next conversion, or cached entries would lead into reused space.
void ModelLoader::Reset() {
  convertedVertexCount = 0;
  poolUsed = 0;
  modelVertices.clear();
}

// Pool space is kept, so vertices converted for earlier models remain valid.
void ModelLoader::ClearPreparationTables() {
  vertexCacheCount = 0;
  displayListCount = 0;
  preparedData.clear();
  // A new model's image is fresh big-endian data, even at an address that an
  // earlier model used.
  swappedVertices.clear();
}

ConvertedVertex* ModelLoader::AllocateConvertedVertices(std::int32_t count) {
  // The sign is tested before the cast, which would turn a negative count into a huge one. With
  // 0x7FF0 vertices used, a request for 16 fits and one for 17 gets null, leaving the counters
  // untouched.
  if (count < 0 || static_cast<std::uint64_t>(count) > kConvertedVertexPoolSize - poolUsed) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Converted vertex pool full (%llu of %llu).",
                 static_cast<unsigned long long>(poolUsed), static_cast<unsigned long long>(kConvertedVertexPoolSize));
    return nullptr;
  }
  convertedVertexCount += count;
  ConvertedVertex* first = PoolBase() + poolUsed;
  poolUsed += static_cast<std::uint64_t>(count);
  return first;
}

ConvertedVertex* ModelLoader::AllocateConvertedVertices(const N64Vertex* source, std::int32_t count) {
  return AllocateConvertedVertexBytes(reinterpret_cast<const std::uint8_t*>(source), count);
}

// Expects fields already in host order and does no swapping. The flags and the fourth cn byte have
// no place in the converted form and are dropped.
ConvertedVertex* ModelLoader::AllocateConvertedVertexBytes(const std::uint8_t* source, std::int32_t count) {
  ConvertedVertex* out = AllocateConvertedVertices(count);
  if (out == nullptr) return nullptr;
  for (std::int32_t i = 0; i < count; ++i) {
    const N64Vertex v = ReadVertexBytes(source + sizeof(N64Vertex) * static_cast<std::size_t>(i));
    ConvertedVertex& c = out[i];
    c.x = v.x;
    c.y = v.y;
    c.z = v.z;
    c.s = v.s;
    c.t = v.t;
    // The byte is reread as signed before scaling: 0x80 gives -1.0 and 0x7F gives 0.9921875.
    c.nx = static_cast<float>(static_cast<std::int8_t>(v.cn[0])) * 0.0078125f;
    c.ny = static_cast<float>(static_cast<std::int8_t>(v.cn[1])) * 0.0078125f;
    c.nz = static_cast<float>(static_cast<std::int8_t>(v.cn[2])) * 0.0078125f;
  }
  return out;
}

// The word must already be an anchor offset, that is, rebased. A zero word or zero count leaves it
// unchanged.
void ModelLoader::ConvertVertexList(std::int32_t* word, std::int32_t count) {
  if (*word == 0 || count == 0) return;
  auto* source = AnchorPointer<std::uint8_t>(*word);
  for (std::int32_t i = 0; i < vertexCacheCount; ++i) {
    const VertexCacheEntry& entry = vertexCache[static_cast<std::size_t>(i)];
    // Source and count must both match, so the same address with another count gets a conversion
    // of its own.
    if (entry.source == source && entry.count == count) {
      *word = AnchorOffset(entry.converted);
      return;
    }
  }
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t* vertex = source + sizeof(N64Vertex) * static_cast<std::size_t>(i);
    // The check is per vertex because lists can overlap: after a list of 8, one of 12 at the same
    // address swaps just the last 4.
    if (swappedVertices.insert(vertex).second) SwapVertexBytes(vertex);
  }
  ConvertedVertex* converted = AllocateConvertedVertexBytes(source, count);
  // A full table costs only the sharing: later lists are still converted, but a repeat takes pool
  // space again. A null result is cached like any other, so a repeat of that list does not retry.
  if (vertexCacheCount < kModelLoaderTableSize) {
    vertexCache[static_cast<std::size_t>(vertexCacheCount++)] = {source, count, converted};
  }
  *word = AnchorOffset(converted);
}

// The positions at the time of the call become the baseline, so call it after conversion and
// before the engine moves vertices. An earlier record for the same slot is replaced.
void ModelLoader::RememberModelVertices(const void* carSlot) {
  std::vector<RememberedVertex>& list = modelVertices[carSlot];
  list.clear();
  // Shared across all 30 lists, so a vertex loaded by several commands or lists is recorded once.
  std::unordered_set<const ConvertedVertex*> seen;
  const auto* slot = static_cast<const std::uint8_t*>(carSlot);
  for (int i = 0; i < kCarModelTableWords; ++i) {
    std::int32_t offset;
    std::memcpy(&offset, slot + kCarModelTable + 4 * static_cast<std::size_t>(i), sizeof offset);
    if (offset == 0) continue;
    // Commands are pairs of words. Nothing but the end command stops the walk, so each list must
    // have one.
    for (const auto* command = AnchorPointer<const std::uint32_t>(offset);; command += 2) {
      const std::uint32_t w0 = command[0];
      if (GfxOpcode(w0) == kGfxEndList) break;
      if (GfxOpcode(w0) != kGfxVertices || command[1] == 0) continue;
      const std::uint32_t n = GfxVertexCount(w0);
      auto* vertices = AnchorPointer<ConvertedVertex>(GfxAnchorOffset(command[1]));
      for (std::uint32_t k = 0; k < n; ++k) {
        ConvertedVertex* v = vertices + k;
        if (seen.insert(v).second) list.push_back({v, v->x, v->y, v->z});
      }
    }
  }
}

// Positions in the same unit cell share a key, as do 0.5 and -0.5. For (-1.5, 2.9, 0) the parts
// are 0xFFFF, 2 and 0, giving 0x2FFFF.
std::uint64_t PositionKey(float x, float y, float z) {
  auto part = [](float v) {
    // Truncation toward zero to 32 bits; values beyond that range (and NaN)
    // have no meaningful key, so they share 0 rather than invoke undefined
    // behaviour.
    const double t = std::trunc(static_cast<double>(v));
    const std::int32_t i = (t >= -2147483648.0 && t <= 2147483647.0) ? static_cast<std::int32_t>(t) : 0;
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(i) & 0xFFFFu);
  };
  return part(x) | (part(y) << 16) | (part(z) << 32);
}

// Looks positions up by where the vertices were when remembered, not by where they are now, so the
// caller passes undeformed positions.
std::vector<std::array<float, 3>> ModelLoader::GetVertexDisplacements(const void* carSlot,
                                                                      std::span<const float> positions) const {
  const auto found = modelVertices.find(carSlot);
  if (found == modelVertices.end()) return {};
  std::unordered_map<std::uint64_t, std::array<float, 3>> moved;
  for (const RememberedVertex& r : found->second) {
    const std::array<float, 3> d = {r.vertex->x - r.x, r.vertex->y - r.y, r.vertex->z - r.z};
    // Unmoved vertices are left out, so a moved one with the same key decides. Among several moved
    // ones the first recorded wins.
    if (d[0] != 0.0f || d[1] != 0.0f || d[2] != 0.0f) moved.try_emplace(PositionKey(r.x, r.y, r.z), d);
  }
  if (moved.empty()) return {};
  // An incomplete triple at the end is ignored: 8 floats yield 2 results.
  const std::size_t n = positions.size() / 3;
  std::vector<std::array<float, 3>> out(n, std::array<float, 3>{0.0f, 0.0f, 0.0f});
  for (std::size_t i = 0; i < n; ++i) {
    const auto hit = moved.find(PositionKey(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]));
    if (hit != moved.end()) out[i] = hit->second;
  }
  return out;
}

// The caller owns the loader. Publishing replaces the property's previous pointer but does not
// free the loader behind it.
void CreateModelLoader(ModelLoader** owner) {
  auto* loader = new ModelLoader();  // a failed reservation frees it and throws
  *owner = loader;
  SDL_SetPointerProperty(SDL_GetGlobalProperties(), kModelLoaderProperty, loader);
}

std::unique_ptr<ModelLoader> MakeModelLoader() { return std::make_unique<ModelLoader>(); }

void DestroyModelLoader(ModelLoader* owner) {
  if (owner == nullptr) return;
  // The property is cleared only if it names this loader, so destroying an older one leaves its
  // successor published. Clearing comes before the delete so that a lookup cannot return freed
  // memory.
  if (SDL_GetPointerProperty(SDL_GetGlobalProperties(), kModelLoaderProperty, nullptr) == owner) {
    SDL_ClearProperty(SDL_GetGlobalProperties(), kModelLoaderProperty);
  }
  delete owner;
}

ModelLoader* GetModelLoader() {
  return static_cast<ModelLoader*>(SDL_GetPointerProperty(SDL_GetGlobalProperties(), kModelLoaderProperty, nullptr));
}

void SetRelocationBases(std::int32_t source, std::int32_t target) {
  if (ModelLoader* loader = GetModelLoader()) loader->SetRelocationBases(source, target);
}
void SetModelLoaderMode(std::int32_t mode) {
  if (ModelLoader* loader = GetModelLoader()) loader->SetMode(mode);
}
void SetModelLoaderTrack(void* address) {
  if (ModelLoader* loader = GetModelLoader()) loader->SetTrack(address);
}
// Without a loader the word keeps its value; it is not set to 0.
void RebaseAssetPointer(std::int32_t* word) {
  if (ModelLoader* loader = GetModelLoader()) loader->RebaseAssetPointer(word);
}
void ResetModelLoader() {
  if (ModelLoader* loader = GetModelLoader()) loader->Reset();
}
void ClearPreparationTables() {
  if (ModelLoader* loader = GetModelLoader()) loader->ClearPreparationTables();
}
std::int32_t GetConvertedVertexCount() {
  const ModelLoader* loader = GetModelLoader();
  return loader ? loader->convertedVertexCount : 0;
}
std::int32_t GetHandleCount() {
  const ModelLoader* loader = GetModelLoader();
  return loader ? loader->handleCount : 0;
}
void ConvertVertexList(std::int32_t* word, std::int32_t count) {
  if (ModelLoader* loader = GetModelLoader()) loader->ConvertVertexList(word, count);
}
// Unlike ConvertVertexList, this neither swaps nor caches: the source must be in host order, and
// each call takes new pool space.
ConvertedVertex* AllocateConvertedVertices(const N64Vertex* source, std::int32_t count) {
  ModelLoader* loader = GetModelLoader();
  return loader ? loader->AllocateConvertedVertices(source, count) : nullptr;
}
void RememberModelVertices(const void* carSlot) {
  if (ModelLoader* loader = GetModelLoader()) loader->RememberModelVertices(carSlot);
}
// A missing loader gives the same empty result as an undented model, so callers need no separate
// case.
std::vector<std::array<float, 3>> GetVertexDisplacements(const void* carSlot, std::span<const float> positions) {
  const ModelLoader* loader = GetModelLoader();
  return loader ? loader->GetVertexDisplacements(carSlot, positions) : std::vector<std::array<float, 3>>{};
}

void RebaseInPlace(std::int32_t* word) { RebaseAssetPointer(word); }

// The swap comes first because Rebase compares host-order values. It happens even when no loader
// is published. Use it once per word, as a second call would swap the result again.
void SwapAndRebase(std::int32_t* word) {
  *word = static_cast<std::int32_t>(SwapWord(static_cast<std::uint32_t>(*word)));
  RebaseAssetPointer(word);
}

}  // namespace brackwind
