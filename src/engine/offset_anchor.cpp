/*
 * Expresses addresses as signed 32-bit distances from a fixed array and finds memory close enough
 * to be named that way. The reach test behind AnchorOffset also judges the blocks offered to the
 * mapping search. That search takes its anchor, granularity and system calls as arguments, and a
 * short wrapper supplies the real ones.
 */
#include "engine/offset_anchor.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <stdexcept>

#include "engine/fatal_error.h"

namespace brackwind {

alignas(8) const std::uint8_t OffsetAnchor[16] = {};

namespace {

// One byte less above than below, as in the range of a signed 32-bit number.
constexpr std::uintptr_t kMaxAbove = 0x7FFFFFFF;
constexpr std::uintptr_t kMaxBelow = 0x80000000;

bool ByteReachable(std::uintptr_t anchor, std::uintptr_t byte) {
  if (byte >= anchor) return byte - anchor <= kMaxAbove;
  return anchor - byte <= kMaxBelow;
}

// MAP_FIXED_NOREPLACE fails instead of replacing an existing mapping. A kernel that does not know
// the flag takes the address as a hint, so the block may lie elsewhere and the search checks it.
void* MmapReserve(void*, std::uintptr_t address, std::size_t size) {
  void* block = mmap(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void MmapRelease(void*, void* block, std::size_t size) { munmap(block, size); }

const MappingSystem kMmapSystem{MmapReserve, MmapRelease, nullptr};

}  // namespace

bool IsAnchorReachable(const void* address, std::size_t size) {
  if (address == nullptr) return true;
  const std::uintptr_t anchor = AnchorAddressValue();
  const auto first = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t last = first + (size == 0 ? 0 : size - 1);
  if (last < first) return false;
  return ByteReachable(anchor, first) && ByteReachable(anchor, last);
}

std::int32_t AnchorOffset(const void* address) {
  if (address == nullptr) return 0;
  if (!IsAnchorReachable(address)) {
    char message[128];
    std::snprintf(message, sizeof message, "An engine address is out of reach of the offset anchor: %p.", address);
    FatalError(message);
  }
  // Unsigned subtraction wraps, and the low 32 bits hold the signed distance: 16 bytes below the
  // anchor gives 0xFFFFFFF0, which is -16.
  const std::uintptr_t difference = reinterpret_cast<std::uintptr_t>(address) - AnchorAddressValue();
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(difference));
}

bool IsMappingBlockAcceptable(std::uintptr_t anchor, std::uintptr_t block, std::size_t size) {
  if (size == 0) return false;
  const std::uintptr_t last = block + (size - 1);
  if (last < block) return false;  // wraps the address space
  // The anchor's own byte would get offset 0, which means null.
  if (block <= anchor && anchor <= last) return false;
  return ByteReachable(anchor, block) && ByteReachable(anchor, last);
}

const MappingSystem& DefaultMappingSystem() { return kMmapSystem; }

void ReserveConvertedAssetMappingWith(ConvertedAssetMapping& mapping, std::size_t size, std::uintptr_t anchor,
                                      std::uintptr_t granularity, const MappingSystem& system) {
  mapping.base = nullptr;
  mapping.size = size;
  // Subtracting 1 turns a size of 0 into the largest 64-bit value, so one comparison rejects both
  // 0 and sizes above 0x7FFFFFFF.
  if (static_cast<std::uint64_t>(size) - 1 > 0x7FFFFFFEull) {
    throw std::length_error("The converted asset mapping has an invalid size.");
  }
  if (granularity == 0) granularity = 1;
  const std::uintptr_t base = anchor - anchor % granularity;
  constexpr std::uintptr_t kStep = 16u << 20;
  for (std::uintptr_t d = kStep; d <= 0x7FFFFFFF; d += kStep) {
    const std::uintptr_t candidates[2] = {base + d, base - d};
    // Candidates that would wrap past the top of the address space or fall to zero or below are
    // left out.
    const bool usable[2] = {base <= UINTPTR_MAX - d, base > d};
    for (int i = 0; i < 2; ++i) {
      if (!usable[i]) continue;
      void* block = system.reserve(system.context, candidates[i], size);
      if (block == nullptr) continue;
      if (IsMappingBlockAcceptable(anchor, reinterpret_cast<std::uintptr_t>(block), size)) {
        mapping.base = block;
        return;
      }
      system.release(system.context, block, size);
    }
  }
  throw std::bad_alloc();
}

void ReserveConvertedAssetMapping(ConvertedAssetMapping& mapping, std::size_t size) {
  const long page = sysconf(_SC_PAGESIZE);
  ReserveConvertedAssetMappingWith(mapping, size, AnchorAddressValue(),
                                   static_cast<std::uintptr_t>(page > 0 ? page : 4096), kMmapSystem);
}

void ReleaseConvertedAssetMappingWith(ConvertedAssetMapping& mapping, const MappingSystem& system) {
  if (mapping.base != nullptr) system.release(system.context, mapping.base, mapping.size);
  // Cleared so that a second release does nothing.
  mapping.base = nullptr;
  mapping.size = 0;
}

void ReleaseConvertedAssetMapping(ConvertedAssetMapping& mapping) {
  ReleaseConvertedAssetMappingWith(mapping, kMmapSystem);
}

}  // namespace brackwind
