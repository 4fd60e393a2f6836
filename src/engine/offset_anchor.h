#pragma once
// The race engine's asset address space.
//
// Engine data keeps the layout of the console images it came from, so every
// pointer inside it (tracks, cars, named models, display lists, texture
// tables) is a signed 32-bit offset from one fixed address of the program,
// the OffsetAnchor; offset 0 is the null pointer. Whatever engine data or its
// display lists refer to must therefore lie within a signed 32-bit distance
// of the anchor:
//   - static storage of the program (the engine's fixed records, car slots,
//     track area, vertex banks, matrix pool, glyph images): the program image
//     is far smaller than 2 GiB, so any static object is reachable;
//   - the converted-asset mapping: a block reserved near the anchor by
//     ReserveConvertedAssetMapping (below).
// Heap memory is NOT reachable in general: never hand a heap address to
// AnchorOffset.
//
// Converting: AnchorOffset(address) -> offset (0 for null; a fatal error for
// an unreachable address), AnchorAddress(offset) -> address (null for 0),
// AnchorPointer<T>(offset) -> typed address.
#include <cstddef>
#include <cstdint>

namespace brackwind {

// 16 zero bytes in the program's read-only data, aligned to 8.
alignas(8) extern const std::uint8_t OffsetAnchor[16];

inline std::uintptr_t AnchorAddressValue() { return reinterpret_cast<std::uintptr_t>(&OffsetAnchor[0]); }

// Whether every byte of [address, address + size) can be named by an anchor
// offset: at most 0x7FFFFFFF above or 0x80000000 below the anchor. Null is
// reachable (it is offset 0).
bool IsAnchorReachable(const void* address, std::size_t size = 1);

// The offset of an address: 0 for null. An address out of reach is an engine
// fault and ends the game with a fatal error.
std::int32_t AnchorOffset(const void* address);

// The address of an offset: null for 0, else the anchor plus the offset
// sign-extended.
inline void* AnchorAddress(std::int32_t offset) {
  if (offset == 0) return nullptr;
  return reinterpret_cast<void*>(AnchorAddressValue() + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(offset)));
}

template <typename T>
T* AnchorPointer(std::int32_t offset) {
  return static_cast<T*>(AnchorAddress(offset));
}

// ---- Converted-asset mapping ----------------------------------------------

// A block of memory reserved and committed (read-write, zero-filled) so that
// every byte of it is reachable from the anchor and it does not contain the
// anchor. base is null until reserved.
struct ConvertedAssetMapping {
  void* base = nullptr;
  std::size_t size = 0;
};

// The acceptance rule of a block that the system returned for the mapping:
// the block [block, block + size) does not wrap the address space, does not
// contain the anchor, and its first and last bytes lie at most 0x7FFFFFFF
// above or 0x80000000 below the anchor.
bool IsMappingBlockAcceptable(std::uintptr_t anchor, std::uintptr_t block, std::size_t size);

// The system calls the search uses: reserve size bytes read-write at exactly
// address (returning the block the system gave, possibly elsewhere, or null)
// and release a block. The default is mmap/munmap.
struct MappingSystem {
  void* (*reserve)(void* context, std::uintptr_t address, std::size_t size);
  void (*release)(void* context, void* block, std::size_t size);
  void* context;
};
const MappingSystem& DefaultMappingSystem();

// Reserves the mapping near the anchor. From the anchor rounded down to the
// system's allocation granularity (B), tries B + d and then B - d (only when
// B > d) for d = 16 MiB, 32 MiB, ... up to 0x7F000000, releasing every block
// that fails the acceptance rule. Throws std::length_error("The converted
// asset mapping has an invalid size.") when size is 0 or above 0x7FFFFFFF,
// and std::bad_alloc when no distance gives an acceptable block.
void ReserveConvertedAssetMapping(ConvertedAssetMapping& mapping, std::size_t size);
// The same search around any anchor with any system (for tests).
void ReserveConvertedAssetMappingWith(ConvertedAssetMapping& mapping, std::size_t size, std::uintptr_t anchor,
                                      std::uintptr_t granularity, const MappingSystem& system);
// Releases a reserved mapping (nothing when base is null) and clears it.
void ReleaseConvertedAssetMapping(ConvertedAssetMapping& mapping);
void ReleaseConvertedAssetMappingWith(ConvertedAssetMapping& mapping, const MappingSystem& system);

}  // namespace brackwind
