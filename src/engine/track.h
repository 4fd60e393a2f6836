#pragma once
// The loaded track: one at a time, read from a big-endian .trk file.
//
// A file is a 560-byte header followed by a body of tables that refer to
// each other by console addresses (file byte 0 is address 0x80025C00). The
// header goes to the global trackHeader; the body goes to the static track
// area from its byte 560 on, so that area byte k is file byte k. Loading
// swaps every field to host order, turns every address into an anchor offset
// (0 = null) and prepares the display lists, vertices and textures through
// the model loader. The rest of the engine reads the track only through
// trackHeader and the offsets it holds.
//
// A file comes from the user's disc and may be damaged, so every count,
// offset and reference is checked against the file's length before any byte
// is swapped; a bad file is refused with the engine's fatal error
// (EngineError), like every other load error of the track.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/offset_anchor.h"
#include "engine/race_globals.h"
#include "engine/track_path.h"

namespace brackwind {

inline constexpr std::uint32_t kTrackSourceBase = 0x80025C00u;
inline constexpr std::uint32_t kTrackHeaderSize = 560;
inline constexpr std::uint32_t kTrackAreaSize = 4000000;
inline constexpr std::int32_t kMaxTrackInstances = 2048;
inline constexpr std::int32_t kMaxCheckpointLines = 10;
inline constexpr std::int32_t kMaxTrackSpecials = 16;
inline constexpr int kGridCells = 4096;  // 64 x 64 cells of 32 units
inline constexpr std::uint16_t kInstanceRotationFree = 0x2000;

struct GroundTriangle {
  std::uint16_t corner[3];  // vertex numbers
  std::uint16_t owner;      // reported as owner + 1
};
static_assert(sizeof(GroundTriangle) == 8);

struct TrackVertex {
  float x, y, z;
};
static_assert(sizeof(TrackVertex) == 12);

struct TrackTexture {
  std::int32_t texels;   // destination of the texels
  std::int32_t palette;  // destination of the palette
  std::uint32_t source;  // descriptor offset (flag bit 20) or palette number in bits 0-11
  std::uint16_t dimensions[6];
  std::uint8_t unused[8];
  std::uint32_t flags;  // bits 0-17 texel bytes, bit 20 descriptor, bits 24-27 palette kind
};
static_assert(sizeof(TrackTexture) == 36);

struct TrackInstance {
  float matrix[16];  // row vectors, translation in the fourth row
  float inverseScale;
  std::int32_t displayList;
  std::uint16_t mask;
  std::uint16_t visibility;
  std::uint16_t flags;  // 0x2000 rotation-free; 0x0010 read by the wheel effects
  std::uint16_t counts[3];
};
static_assert(sizeof(TrackInstance) == 84);

struct TrackSpecial {
  std::uint32_t a;
  std::uint32_t b;
  std::uint8_t type;
  std::uint8_t unused[3];
};
static_assert(sizeof(TrackSpecial) == 12);

enum TrackSpecialType : std::uint8_t {
  kSpecialRotateZ = 0,
  kSpecialRotateX = 1,
  kSpecialRotateY = 2,
  kSpecialAeroplane = 3,
  kSpecialPathLeft = 4,
  kSpecialPathRight = 5,
  kSpecialTrigger = 6,
  kSpecialWaterfall = 7,
};

struct TrackHeader {
  std::uint32_t texelBlock;  // file offset of the texture data
  std::uint32_t headerSize;  // 560
  std::uint32_t triangleCount;
  std::int32_t triangles;
  std::uint32_t vertexCount;
  std::int32_t vertices;
  std::uint32_t textureCount;
  std::int32_t textures;
  std::int32_t groundItems;  // u16 triangle numbers
  std::int32_t groundCells;  // 4097 u16
  float minX, maxX, minY, maxY, minZ, maxZ;
  float start[3];
  float startHeading;
  std::int32_t sky;  // display list, 0 = none
  std::int32_t reference54;
  std::int32_t reference58;
  std::int32_t instanceNames;
  std::int32_t instances;
  std::uint32_t instanceCount;
  std::int32_t instanceItems;  // u16 instance numbers
  std::int32_t instanceCells;  // 4097 u16
  std::int32_t rootNode;
  std::int32_t reference74;
  std::int32_t nodeList;  // array of node offsets
  std::uint32_t nodeCount;
  std::uint8_t fog[3];
  std::uint8_t fogSpare;
  std::int32_t lights;
  std::uint32_t lightCount;
  std::int32_t triangleLists;       // u16 lists, each ended by 0
  std::int32_t triangleListStarts;  // u16 per triangle
  std::int32_t triangleSurfaces;    // u8 per triangle
  CheckpointLine checkpoints[kMaxCheckpointLines];
  std::uint32_t checkpointCount;
  TrackSpecial specials[kMaxTrackSpecials];
  std::uint32_t specialCount;
  std::uint8_t tail[8];
};
static_assert(sizeof(TrackHeader) == kTrackHeaderSize);
static_assert(offsetof(TrackHeader, fog) == 0x80);
static_assert(offsetof(TrackHeader, checkpoints) == 0x98);
static_assert(offsetof(TrackHeader, specials) == 0x164);
static_assert(offsetof(TrackHeader, specialCount) == 0x224);

// The per-track settings choice made at the end of a load: table set 0 with
// factor 1.0 (tracks 0-4, 6-10 and 12) or set 1 with factor 0.9.
extern std::int32_t trackTableSet;
extern float trackFactor;

// The loaded track.
extern TrackHeader trackHeader;
// At least 4,000,000 bytes, within reach of the anchor.
alignas(16) extern std::uint8_t trackArea[kTrackAreaSize];

// File name of track number 0..14 ("desert.trk", ...); null outside.
const char* TrackFileName(std::int32_t number);

// Loads "tracks/" + TrackFileName(number).
void LoadTrack(std::int32_t number);
// Loads the track file at path as track `number` (the handle table is read
// from the same path with the extension ".hnd"). Any error is the engine's
// fatal error (EngineError) with its message.
void LoadTrackFile(const char* path, std::int32_t number);
// The same from bytes in memory, without raising: the message that
// LoadTrackFile would raise, or nothing on success. A model loader must
// be published.
std::optional<std::string> LoadTrackImage(std::span<const std::uint8_t> file, std::int32_t number);

// Checks a whole big-endian track image (header and body) before anything
// is swapped: every count, offset and reference, and that no two tables
// overlap. A description of the first fault found, or nothing.
std::optional<std::string> CheckTrackImage(std::span<const std::uint8_t> file);

// The steps of a load, for the loader and its tests.
void ReadTrackHeaderBytes(TrackHeader& header, const std::uint8_t bytes[kTrackHeaderSize]);
void SwapTrackSpecials(TrackHeader& header);
void SwapTrackNodes(TrackHeader& header);
void PrepareTrackNodes();

// Resolving the header's references.
template <typename T>
T* TrackPointer(std::int32_t offset) {
  return static_cast<T*>(AnchorAddress(offset));
}
inline TrackInstance* TrackInstances() { return TrackPointer<TrackInstance>(trackHeader.instances); }
inline const TrackNode* TrackRootNode() { return TrackPointer<const TrackNode>(trackHeader.rootNode); }
inline const std::int32_t* TrackNodeList() { return TrackPointer<const std::int32_t>(trackHeader.nodeList); }
// Lap length: the distance to go of record 1 of the root node (0 without a path).
float TrackLapLength();

}  // namespace brackwind
