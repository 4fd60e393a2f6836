#include <gtest/gtest.h>

#include "engine/offset_anchor.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>
#include "support/engine_error.h"

namespace brackwind {
namespace {

constexpr std::uintptr_t kMiB = 1u << 20;

TEST(MappingAcceptance, SignedReachAroundTheAnchor) {
  const std::uintptr_t anchor = 0x555500000000u;
  struct Case {
    const char* what;
    std::uintptr_t block;
    std::size_t size;
    bool accepted;
  };
  const Case cases[] = {
      {"just above", anchor + 16 * kMiB, kMiB, true},
      {"just below", anchor - 16 * kMiB, kMiB, true},
      {"last byte at +0x7FFFFFFF", anchor + 0x7FFFFFFF - kMiB + 1, kMiB, true},
      {"last byte at +0x80000000", anchor + 0x80000000 - kMiB + 1, kMiB, false},
      {"first byte at -0x80000000", anchor - 0x80000000, kMiB, true},
      {"first byte at -0x80000001", anchor - 0x80000001, kMiB, false},
      {"contains the anchor", anchor - 100, kMiB, false},
      {"starts at the anchor", anchor, kMiB, false},
      {"ends at the anchor", anchor - kMiB + 1, kMiB, false},
      {"ends just before the anchor", anchor - kMiB, kMiB, true},
      {"far away", anchor + (std::uintptr_t{1} << 40), kMiB, false},
      {"empty", anchor + 16 * kMiB, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsMappingBlockAcceptable(anchor, c.block, c.size), c.accepted) << c.what;
  // A block that wraps the address space.
  const std::uintptr_t top = UINTPTR_MAX - 0x1000;
  EXPECT_FALSE(IsMappingBlockAcceptable(top - 0x100000, UINTPTR_MAX - 10, 100));
  EXPECT_TRUE(IsMappingBlockAcceptable(top - 0x100000, top + 1, 0x1000));
}

// A scripted system: answers each try from a list and records every call.
struct FakeSystem {
  std::vector<std::uintptr_t> tries;
  std::vector<std::uintptr_t> released;
  // What the n-th try returns: 0 fails, 1 gives the address asked for,
  // anything else is returned as the block.
  std::vector<std::uintptr_t> answers;

  static void* Reserve(void* context, std::uintptr_t address, std::size_t) {
    auto* self = static_cast<FakeSystem*>(context);
    const std::size_t n = self->tries.size();
    self->tries.push_back(address);
    const std::uintptr_t answer = n < self->answers.size() ? self->answers[n] : 0;
    if (answer == 0) return nullptr;
    return reinterpret_cast<void*>(answer == 1 ? address : answer);
  }
  static void Release(void* context, void* block, std::size_t) {
    static_cast<FakeSystem*>(context)->released.push_back(reinterpret_cast<std::uintptr_t>(block));
  }
  MappingSystem System() { return {Reserve, Release, this}; }
};

TEST(MappingSearch, RejectedBlocksAreReleasedAndTheSearchGoesOn) {
  const std::uintptr_t anchor = 0x5555123456A0u;
  const std::uintptr_t base = anchor & ~std::uintptr_t{0xFFFF};
  FakeSystem fake;
  // Above: the system places the block 8 GiB away (rejected). Below: refused.
  // 32 MiB above: placed over the anchor (rejected). 32 MiB below: granted.
  fake.answers = {base + (std::uintptr_t{8} << 30), 0, anchor - 4096, 1};
  ConvertedAssetMapping mapping;
  ReserveConvertedAssetMappingWith(mapping, kMiB, anchor, 0x10000, fake.System());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mapping.base), base - 32 * kMiB);
  EXPECT_EQ(mapping.size, kMiB);
  EXPECT_EQ(fake.tries, (std::vector<std::uintptr_t>{base + 16 * kMiB, base - 16 * kMiB, base + 32 * kMiB,
                                                     base - 32 * kMiB}));
  EXPECT_EQ(fake.released, (std::vector<std::uintptr_t>{base + (std::uintptr_t{8} << 30), anchor - 4096}));
  ReleaseConvertedAssetMappingWith(mapping, fake.System());
  EXPECT_EQ(mapping.base, nullptr);
  EXPECT_EQ(fake.released.back(), base - 32 * kMiB);
}

TEST(MappingSearch, EveryDistanceFailsWithBadAlloc) {
  FakeSystem fake;
  ConvertedAssetMapping mapping;
  EXPECT_THROW(ReserveConvertedAssetMappingWith(mapping, kMiB, 0x555500000000u, 4096, fake.System()), std::bad_alloc);
  ASSERT_EQ(fake.tries.size(), 2u * 127u);  // 16 MiB .. 0x7F000000, above and below
  EXPECT_EQ(fake.tries.back(), 0x555500000000u - 0x7F000000u);
  EXPECT_EQ(mapping.base, nullptr);

  // Near the bottom of the address space only the distances below the base
  // are tried below it.
  FakeSystem low;
  EXPECT_THROW(ReserveConvertedAssetMappingWith(mapping, kMiB, 40 * kMiB, 4096, low.System()), std::bad_alloc);
  EXPECT_EQ(low.tries.size(), 127u + 2u);
  // Near the top, the addresses above that would overflow are skipped.
  FakeSystem high;
  const std::uintptr_t nearTop = UINTPTR_MAX - 40 * kMiB + 1;
  EXPECT_THROW(ReserveConvertedAssetMappingWith(mapping, kMiB, nearTop, 1, high.System()), std::bad_alloc);
  EXPECT_EQ(high.tries.size(), 127u + 2u);
}

TEST(MappingSearch, InvalidSizes) {
  FakeSystem fake;
  ConvertedAssetMapping mapping;
  for (std::size_t size : {std::size_t{0}, std::size_t{0x80000000}}) {
    try {
      ReserveConvertedAssetMappingWith(mapping, size, 0x555500000000u, 4096, fake.System());
      ADD_FAILURE() << "no exception for " << size;
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), "The converted asset mapping has an invalid size.");
    }
  }
  EXPECT_TRUE(fake.tries.empty());
  // The largest valid size is searched for, but no block of it fits on
  // either side of the anchor.
  fake.answers = std::vector<std::uintptr_t>(254, 1);
  EXPECT_THROW(ReserveConvertedAssetMappingWith(mapping, 0x7FFFFFFF, 0x555500000000u, 4096, fake.System()),
               std::bad_alloc);
  EXPECT_EQ(fake.released.size(), 254u);
  // 0x7F000000 bytes 16 MiB above the anchor end exactly 0x7FFFFFFF above it.
  FakeSystem fits;
  fits.answers = {1};
  ReserveConvertedAssetMappingWith(mapping, 0x7F000000, 0x555500000000u, 4096, fits.System());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mapping.base), 0x555500000000u + 16 * kMiB);
}

// An engine data image: records that link to each other by anchor offsets.
struct LinkedRecord {
  std::int32_t next;
  std::int32_t value;
};

void BuildChain(LinkedRecord* records, int count) {
  for (int i = 0; i < count; ++i) {
    records[i].value = i * 7;
    records[i].next = i + 1 < count ? AnchorOffset(&records[i + 1]) : 0;
  }
}

int SumChain(std::int32_t head) {
  int sum = 0;
  for (const auto* r = AnchorPointer<const LinkedRecord>(head); r != nullptr; r = AnchorPointer<const LinkedRecord>(r->next)) {
    sum += r->value;
  }
  return sum;
}

LinkedRecord staticImage[16];

TEST(AddressSpace, StaticStorageAndTheMappingAreAddressedBothWays) {
  EXPECT_EQ(AnchorOffset(nullptr), 0);
  EXPECT_EQ(AnchorAddress(0), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(OffsetAnchor) % 8, 0u);
  for (std::uint8_t b : OffsetAnchor) EXPECT_EQ(b, 0);

  BuildChain(staticImage, 16);
  const std::int32_t head = AnchorOffset(staticImage);
  EXPECT_NE(head, 0);
  EXPECT_EQ(AnchorPointer<LinkedRecord>(head), staticImage);
  EXPECT_EQ(SumChain(head), 7 * 120);

  ConvertedAssetMapping mapping;
  ReserveConvertedAssetMapping(mapping, kMiB);
  ASSERT_NE(mapping.base, nullptr);
  EXPECT_TRUE(IsAnchorReachable(mapping.base, mapping.size));
  EXPECT_TRUE(IsMappingBlockAcceptable(AnchorAddressValue(), reinterpret_cast<std::uintptr_t>(mapping.base), kMiB));
  auto* bytes = static_cast<std::uint8_t*>(mapping.base);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[kMiB - 1], 0);
  // Records at both ends of the mapping, linked by offsets.
  auto* first = reinterpret_cast<LinkedRecord*>(bytes);
  auto* last = reinterpret_cast<LinkedRecord*>(bytes + kMiB - sizeof(LinkedRecord));
  *first = {AnchorOffset(last), 5};
  *last = {AnchorOffset(staticImage), 6};  // and on into static storage
  EXPECT_EQ(SumChain(AnchorOffset(first)), 11 + 7 * 120);
  const std::int32_t offsetLast = AnchorOffset(last);
  EXPECT_EQ(AnchorAddress(offsetLast), last);
  ReleaseConvertedAssetMapping(mapping);
  EXPECT_EQ(mapping.base, nullptr);
}

TEST(AddressSpaceErrors, AnAddressOutOfReachIsAnEngineError) {
  const auto* far = reinterpret_cast<const void*>(AnchorAddressValue() + (std::uintptr_t{1} << 33));
  EXPECT_FALSE(IsAnchorReachable(far));
  EXPECT_THAT(test::EngineErrorOf([&] { AnchorOffset(far); }), testing::HasSubstr("out of reach of the offset anchor"));
}

}  // namespace
}  // namespace brackwind
