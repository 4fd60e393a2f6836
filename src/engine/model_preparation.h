#pragma once
// Preparation of the engine's model images: the model block of a car, the
// track body and named models. Each arrives big-endian with console
// addresses; preparation turns it in place into host byte order with anchor
// offsets, converts its display lists (vertex loads point at converted float
// vertices, triangle indices halved, texture images relocated) and, for
// tracks, copies texels and palettes from the track's texture data.
//
// A display list or texture descriptor must be prepared exactly once: a
// second pass would swap its words back. Every one is therefore looked up in
// the model loader's registry of prepared data (2048 entries a model) before
// it is prepared and registered after; a model with more than the registry
// holds is an error, never a silent second preparation.
//
// All routines reach the model loader through "brackwind.model-loader" and
// do nothing without one.
#include <cstddef>
#include <cstdint>

#include "engine/byte_order.h"
#include "engine/display_list_commands.h"
#include "engine/track.h"

namespace brackwind {

inline constexpr std::uint32_t kCarSourceBase = 0x803C8000u;
inline constexpr std::size_t kCarModelOffset = 0x8000;

// The engine's current car slot and its 32 bytes of loaded-car state, set by
// the car preparation.
extern void* currentCarSlot;
extern std::uint8_t loadedCarState[32];
// Zeroes the loaded-car state before a car model is prepared.
void ClearLoadedCarState();

// The registry of prepared display lists and descriptors. Null counts as
// prepared. RegisterDisplayList is false when the registry is full.
bool IsDisplayListPrepared(const void* address);
bool RegisterDisplayList(const void* address);

// Registers and prepares the display list at address (nothing for null or a
// list already prepared); false when the registry is full.
bool PrepareDisplayList(void* address);
// One vertex-load command, both words already in host order.
void PrepareVertexCommand(std::uint32_t* command);
// Halves the three vertex indices in the low bytes of a triangle word.
std::uint32_t HalveTriangleIndices(std::uint32_t word);
// Tables of big-endian display-list pointer words: swap, relocate, prepare.
void PrepareDisplayListRows3(std::int32_t* table);
void PrepareDisplayListRows10(std::int32_t* table);

// Swaps and relocates count texture entries; with the loader's copy mode on,
// copies their texels and palettes from the track's texture data.
void PrepareTextureTable(TrackTexture* table, std::int32_t count);
void PrepareTextureEntry(TrackTexture* entry);
// The snowy variant of every two-variant texture (descriptors in host order).
void CopySnowTextures(TrackTexture* table, std::int32_t count);

// The track body behind a header read by the track loader. The loader has
// checked the image first.
void PrepareTrackModel(TrackHeader* header);
// The car model block at carSlot + 0x8000 (console address 0x803C8000).
void PrepareCarModel(void* carSlot);
// A named model rebuilt by the converter; the caller sets the bases.
void PrepareModelData(void* model);

// The track handle table tracks/<name>.hnd into the model loader; a missing
// file leaves no rows and the default data size 0x300000.
void ReadTrackHandleTable(std::int32_t trackNumber);
void ReadHandleTableFile(const char* path);

}  // namespace brackwind
