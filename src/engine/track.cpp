/*
 * Turns a big-endian track file into the one loaded track. LoadTrack and LoadTrackFile read the
 * bytes and hand them to LoadTrackImage, which runs ImageCheck over the whole image before it
 * changes any shared state. Only then is the body copied to trackArea, the header swapped and
 * relocated into trackHeader, and the model loader and node passes run. Each step relies on the
 * ones before it: relocation needs its bases set, and the later steps follow references that are
 * already in host order and relocated. The checks and the node pass also read the global race, so
 * its weather and track number must be set before a load.
 */
#include "engine/track.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/byte_order.h"
#include "engine/checked_file.h"
#include "engine/engine_math.h"
#include "engine/fatal_error.h"
#include "engine/model_loader.h"
#include "engine/model_preparation.h"

namespace brackwind {

std::int32_t trackTableSet = 0;
float trackFactor = 1.0f;
TrackHeader trackHeader;
alignas(16) std::uint8_t trackArea[kTrackAreaSize];

namespace {

// Tracks 0 to 5 and 6 to 11 name the same six files, so number 8 opens coast.trk just as 2 does.
// The array size must agree with the 0 to 14 bound in TrackFileName.
constexpr const char* kTrackNames[15] = {
    "desert.trk", "mountain.trk", "coast.trk", "mine.trk",    "amazon.trk", "race.trk",  "desert.trk", "mountain.trk",
    "coast.trk",  "mine.trk",     "amazon.trk", "race.trk", "gamewin.trk", "bonus.trk", "bonus.trk"};

// A temporary "already visited" bit in a node's flags. PrepareTrackNodes sets it on one walk and
// clears it on a second.
constexpr std::uint16_t kNodeMark = 0x8000;

void RelocateWord(std::int32_t* word) { RebaseAssetPointer(word); }

template <typename... Args>
std::string Format(const char* format, Args... args) {
  // Longer messages are cut to 255 characters, not written past the buffer.
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// ---- Checking a big-endian image -------------------------------------------

// What each byte of the area is used for while a file is checked: a table
// that preparation swaps may not share bytes with another, except vertex
// lists that share whole vertices (they are swapped once per vertex).
constexpr std::uint8_t kFree = 0;
constexpr std::uint8_t kTable = 1;
// A vertex byte is stored as 16 to 31, which can be confused neither with kFree nor with kTable.
constexpr std::uint8_t kVertexPhase0 = 16;  // + offset % 16

// Thrown by ImageCheck::Fail to leave the nested checks at the first problem; CheckTrackImage
// catches it and returns the text.
struct Fault {
  std::string what;
};

// Follows the file's references in their stored big-endian form without changing a byte. Range
// proves that bytes exist, Claim records what they are used for, and the table checks combine the
// two. An object serves for one Run, since its claims and lists only grow.
class ImageCheck {
 public:
  explicit ImageCheck(std::span<const std::uint8_t> file)
      : file_(file), length_(static_cast<std::uint32_t>(file.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : file.size())) {}

  void Run();

 private:
  [[noreturn]] static void Fail(std::string what) { throw Fault{std::move(what)}; }

  // Reads without a bounds test. Outside the header, the bytes must have passed Range first.
  std::uint32_t Word(std::uint32_t offset) const { return LoadBigWord(file_.data() + offset); }
  std::uint16_t Half(std::uint32_t offset) const { return LoadBigHalfword(file_.data() + offset); }

  // The file offset a stored address names; 0 for a null reference (0, or
  // below the source base as the relocation treats it).
  static std::uint64_t Target(std::uint32_t stored) {
    // The comparison is signed, so 0x80000000 up to 0x80025BFF count as null, while a small
    // positive value such as 0x10 does not. The latter wraps to an offset far beyond the file,
    // which Range then refuses. 0x80025E30 gives 560, the first body byte.
    if (stored == 0 || static_cast<std::int32_t>(stored) < static_cast<std::int32_t>(kTrackSourceBase)) return 0;
    // The relocation follows every other address, the base itself too: that
    // one names the header's first byte, which the area does not hold.
    if (stored == kTrackSourceBase) Fail("a reference points into the header");
    return static_cast<std::uint32_t>(stored - kTrackSourceBase);
  }

  // A body range [offset, offset + size) of the file, aligned; returns offset.
  std::uint32_t Range(std::uint64_t offset, std::uint64_t size, std::uint32_t align, const char* what) const {
    // The size is compared with the bytes left after offset, not added to it, so a huge size
    // cannot wrap round and pass. An offset equal to the file length is accepted when size is 0.
    if (offset < kTrackHeaderSize || offset > length_ || size > length_ - offset) {
      Fail(Format("%s lies outside the file", what));
    }
    if (offset % align != 0) Fail(Format("%s is not aligned", what));
    return static_cast<std::uint32_t>(offset);
  }

  // A required table: a non-null reference to size bytes.
  std::uint32_t Table(std::uint32_t stored, std::uint64_t size, std::uint32_t align, const char* what) {
    const std::uint64_t offset = Target(stored);
    if (offset == 0) Fail(Format("%s is missing", what));
    const std::uint32_t at = Range(offset, size, align, what);
    Claim(at, size, kTable, what);
    return at;
  }

  // The range must have passed Range, since areaUse_ has one slot per file byte. Vertex lists at
  // 1000 and 1016 both carry use 24 (16 + 1000 % 16) and may overlap, because they share whole
  // vertices. A list at 1008 carries 16 and would split those vertices, so it fails on the first
  // shared byte.
  void Claim(std::uint32_t offset, std::uint64_t size, std::uint8_t use, const char* what) {
    for (std::uint64_t i = 0; i < size; ++i) {
      std::uint8_t& slot = areaUse_[offset + i];
      if (slot != kFree && (use == kTable || slot != use)) Fail(Format("%s overlaps other data", what));
      slot = use;
    }
    if (offset + size > claimedEnd_) claimedEnd_ = offset + size;
  }

  void CheckDisplayList(std::uint32_t stored, const char* what);
  void CheckTextures();
  void CheckGround();
  void CheckGrid(std::uint32_t cellsStored, std::uint32_t itemsStored, std::uint32_t limit, const char* what);
  void CheckNodes();
  void CheckSpecials();
  // The walkers along the path subtract each segment's length from the
  // distance still to go: a segment whose distance to go does not fall
  // would let them walk for ever.
  void CheckPathDistances(std::uint32_t node) const {
    // A node with n segments has n + 2 records of 40 bytes; record 0 is left out of the test.
    // Distances 300, 180, 0 in records 1 to 3 pass, while 300, 300 fails because equal values
    // would let a walker stand still.
    const std::uint32_t n = Half(node + 20);
    float previous = 0.0f;
    for (std::uint32_t r = 1; r <= n + 1; ++r) {
      const auto distance = std::bit_cast<float>(Word(node + 24 + 40 * r + 36));
      if (!std::isfinite(distance) || (r > 1 && !(distance < previous))) {
        Fail("a track node's distances to go do not fall along its path");
      }
      previous = distance;
    }
  }
  void CheckCopy(std::uint32_t destinationStored, std::uint64_t sourcePosition, std::uint64_t size);
  void Register(std::uint32_t offset) {
    // Display lists and texture descriptors share this set and its limit. An offset met again adds
    // nothing to the count.
    prepared_.insert(offset);
    if (prepared_.size() > static_cast<std::size_t>(kPreparedRegistrySize)) {
      Fail(Format("the track has more than %d display lists and texture descriptors", kPreparedRegistrySize));
    }
  }
  bool Prepared(std::uint32_t offset) const { return prepared_.contains(offset); }

  std::span<const std::uint8_t> file_;
  std::uint32_t length_;
  // What each byte of the file is used for; each check has its own, so that
  // checks may run on several threads at once.
  std::vector<std::uint8_t> areaUse_;
  // One past the highest claimed byte. It is never beyond the file, so it also keeps the final
  // overlap loop in Run inside areaUse_.
  std::uint64_t claimedEnd_ = 0;
  std::unordered_set<std::uint32_t> prepared_;
  // File offsets of the nodes in the node list, kept so that links between nodes can be tested
  // once all nodes are known.
  std::vector<std::uint32_t> nodes_;
  struct Copy {
    std::uint64_t offset, size;
  };
  // Texture destinations wait here until Run has made all its claims; tested earlier, they would
  // miss tables that are claimed later.
  std::vector<Copy> copies_;
};

void ImageCheck::CheckDisplayList(std::uint32_t stored, const char* what) {
  const std::uint64_t target = Target(stored);
  if (target == 0) return;
  const std::uint32_t start = Range(target, 8, 4, what);
  // Several instances may use one display list. Without this return, the second use would claim
  // the same bytes again and be refused as an overlap.
  if (Prepared(start)) return;
  Register(start);
  // The list has no stored length, so its end is found by reading. Range runs before each 8-byte
  // command, so a list without an end command stops with a fault at the end of the file.
  for (std::uint32_t at = start;; at += 8) {
    Range(at, 8, 4, "a display list without its end command");
    Claim(at, 8, kTable, what);
    const std::uint32_t w0 = Word(at);
    const std::uint32_t w1 = Word(at + 4);
    const std::uint32_t op = GfxOpcode(w0);
    if (op == kGfxEndList) return;
    if (op != kGfxVertices) continue;
    // The command holds only part of the address, so the top byte is taken from the source base
    // before Target can judge it.
    const std::uint32_t address = (kTrackSourceBase & 0xFF000000u) | GfxStoredAddressOffset(w1);
    const std::uint64_t vertices = Target(address);
    const std::uint32_t n = GfxVertexCount(w0);
    if (vertices == 0 || n == 0) continue;
    const std::uint32_t v = Range(vertices, 16ull * n, 2, "a vertex list");
    Claim(v, 16ull * n, static_cast<std::uint8_t>(kVertexPhase0 + v % 16), "a vertex list");
  }
}

void ImageCheck::CheckCopy(std::uint32_t destinationStored, std::uint64_t sourcePosition, std::uint64_t size) {
  const std::uint64_t destination = Target(destinationStored);
  // Preparation copies nothing from the position 0xFFFFFFFF.
  if (destination == 0 || size == 0 || sourcePosition == 0xFFFFFFFFu) return;
  // Positions count from the header's first word, the start of the texture data. With that word at
  // 100000, position 160 reads from file byte 100160.
  const std::uint64_t source = std::uint64_t{Word(0x000)} + sourcePosition;
  Range(source, size, 1, "texture data");
  // The destination is measured against the track area, not the file, because textures may be
  // written to the space behind the loaded body.
  if (destination < kTrackHeaderSize || destination > kTrackAreaSize || size > kTrackAreaSize - destination) {
    Fail("a texture destination lies outside the track area");
  }
  copies_.push_back({destination, size});
}

void ImageCheck::CheckTextures() {
  const std::uint32_t count = Word(0x018);
  if (count == 0) return;
  const std::uint32_t table = Table(Word(0x01C), 36ull * count, 4, "the texture table");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t entry = table + 36 * i;
    const std::uint32_t texels = Word(entry);
    const std::uint32_t palette = Word(entry + 4);
    const std::uint32_t source = Word(entry + 8);
    const std::uint32_t flags = Word(entry + 32);
    const std::uint64_t texelBytes = flags & 0x3FFFF;
    // Palette kind 1 takes 32 bytes; the other kinds take 512.
    const std::uint64_t paletteBytes = ((flags >> 24) & 0xF) == 1 ? 32 : 512;
    if ((flags & 0x100000) == 0) {
      // Without bit 20 the source is a palette number counted in 32-byte steps: number 5 starts at
      // position 160. Only a palette is copied in this case.
      CheckCopy(palette, std::uint64_t{source & 0xFFF} * 32, paletteBytes);
      continue;
    }
    const std::uint64_t target = Target(source);
    if (target == 0) continue;
    // The record count lies inside the descriptor, so its first 8 bytes are checked before the
    // count is read and the full size of 8 + 12n is checked after. A descriptor with 3 records
    // takes 44 bytes.
    const std::uint32_t descriptor = Range(target, 8, 4, "a texture descriptor");
    const std::uint32_t n = Half(descriptor + 2);
    Range(descriptor, 8 + 12ull * n, 4, "a texture descriptor");
    if (!Prepared(descriptor)) {
      Register(descriptor);
      Claim(descriptor, 8 + 12ull * n, kTable, "a texture descriptor");
    }
    auto record = [&](std::uint32_t r, std::uint32_t field) { return Word(descriptor + 8 + 12 * r + 4 * field); };
    // Two records with the first one's leading word at 0xFFFFFFFF form a pair chosen by weather.
    // Record 1's palette is checked in every weather, record 0's texels and palette only in
    // weather 3, so the result of the check can depend on race.weather.
    const bool twoVariant = n == 2 && record(0, 0) == 0xFFFFFFFFu;
    if (twoVariant) {
      CheckCopy(palette, record(1, 2), paletteBytes);
      if (race.weather == 3 && texelBytes != 0 && texels != 0) {
        CheckCopy(texels, record(0, 1), texelBytes);
        CheckCopy(palette, record(0, 2), paletteBytes);
      }
      continue;
    }
    if (n == 0) continue;
    CheckCopy(texels, record(0, 1), texelBytes);
    CheckCopy(palette, record(0, 2), paletteBytes);
  }
}

// Entry c and entry c + 1 bound the items of cell c, and the extra last entry is the item total.
// Starts 0, 3, 3 give cell 0 the items 0 to 2 and leave cell 1 empty. limit is the highest item
// number allowed, not a count.
void ImageCheck::CheckGrid(std::uint32_t cellsStored, std::uint32_t itemsStored, std::uint32_t limit,
                           const char* what) {
  const std::uint32_t cells = Table(cellsStored, 2ull * (kGridCells + 1), 2, what);
  for (int c = 0; c < kGridCells; ++c) {
    if (Half(cells + 2 * static_cast<std::uint32_t>(c)) > Half(cells + 2 * static_cast<std::uint32_t>(c) + 2)) {
      Fail(Format("%s has a cell that ends before it starts", what));
    }
  }
  const std::uint32_t n = Half(cells + 2 * kGridCells);
  if (n == 0) return;
  const std::uint32_t items = Table(itemsStored, 2ull * n, 2, what);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (Half(items + 2 * i) > limit) Fail(Format("%s names an item that does not exist", what));
  }
}

void ImageCheck::CheckGround() {
  const std::uint32_t cells = Table(Word(0x024), 2ull * (kGridCells + 1), 2, "the ground grid");
  for (int c = 0; c < kGridCells; ++c) {
    const auto at = cells + 2 * static_cast<std::uint32_t>(c);
    if (Half(at) > Half(at + 2)) Fail("the ground grid has a cell that ends before it starts");
  }
  const std::uint32_t n = Half(cells + 2 * kGridCells);
  // m is the highest triangle number the grid uses. The starts, triangles and surfaces are sized
  // from it as m + 1 entries; the header's triangle count is not consulted.
  std::uint32_t m = 0;
  if (n > 0) {
    const std::uint32_t items = Table(Word(0x020), 2ull * n, 2, "the ground grid items");
    for (std::uint32_t i = 1; i < n; ++i) m = Half(items + 2 * i) > m ? Half(items + 2 * i) : m;
    // Item 0 does not count towards the triangle count but can be reached.
    if (Half(items) > m) Fail("the ground grid names a triangle that does not exist");
  }
  const std::uint32_t starts = Table(Word(0x090), 2ull * (m + 1), 2, "the triangle list starts");
  // The lists have no stored total length. Each ends with 0, so the first 0 at or after the
  // highest start k ends the whole block. With starts 0, 1, 4 and the values 7, 9, 0 from index 4,
  // j becomes 6 and 14 bytes are claimed. Lists that start earlier must stop at that 0 or before
  // it.
  std::uint32_t k = 0;
  for (std::uint32_t i = 1; i <= m; ++i) k = Half(starts + 2 * i) > k ? Half(starts + 2 * i) : k;
  const std::uint64_t listsAt = Target(Word(0x08C));
  if (listsAt == 0) Fail("the triangle lists are missing");
  const std::uint32_t lists = Range(listsAt, 0, 2, "the triangle lists");
  std::uint32_t j = k;
  for (;; ++j) {
    Range(lists, 2ull * j + 2, 2, "the triangle lists");
    if (Half(lists + 2 * j) == 0) break;
  }
  Claim(lists, 2ull * j + 2, kTable, "the triangle lists");
  // Triangle 0 was left out of k, so its start needs its own test.
  if (Half(starts) > j) Fail("the list of triangle 0 lies outside the triangle lists");

  const std::uint32_t vertexCount = Word(0x010);
  if (vertexCount > 0) Table(Word(0x014), 12ull * vertexCount, 4, "the vertex table");
  const std::uint32_t triangles = Table(Word(0x00C), 8ull * (m + 1), 2, "the ground triangles");
  // Triangle 0 is tested even when the grid is empty, so a track without vertices is refused here.
  for (std::uint32_t t = 0; t <= m; ++t) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      if (Half(triangles + 8 * t + 2 * c) >= vertexCount) Fail("a ground triangle names a vertex that does not exist");
    }
  }
  Table(Word(0x094), m + 1, 1, "the triangle surfaces");
}

void ImageCheck::CheckNodes() {
  const std::uint32_t count = Word(0x07C);
  if (count > 0) {
    const std::uint32_t list = Table(Word(0x078), 4ull * count, 4, "the node list");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t target = Target(Word(list + 4 * i));
      if (target == 0) Fail("the node list names a missing node");
      // The fixed 24 bytes are checked first because they hold the segment count that gives the
      // full size: 3 segments make 24 + 40 * 5 = 224 bytes. A node listed twice fails in Claim.
      const std::uint32_t node = Range(target, 24, 4, "a track node");
      const std::uint64_t size = 24 + 40ull * (Half(node + 20) + 2u);
      Range(node, size, 4, "a track node");
      Claim(node, size, kTable, "a track node");
      CheckPathDistances(node);
      nodes_.push_back(node);
    }
  }
  // Null counts as listed, since it simply ends a chain. As the root and each node's next and
  // alternative must be listed, a walk along these links can reach only nodes that were checked.
  auto listed = [&](std::uint32_t stored) {
    const std::uint64_t target = Target(stored);
    if (target == 0) return true;
    for (std::uint32_t node : nodes_) {
      if (node == target) return true;
    }
    return false;
  };
  if (!listed(Word(0x070))) Fail("the root node is not in the node list");
  for (std::uint32_t node : nodes_) {
    if (!listed(Word(node)) || !listed(Word(node + 4))) Fail("a track node leads to a node that is not in the list");
  }
}

void ImageCheck::CheckSpecials() {
  const std::uint32_t count = Word(0x224);
  const std::uint32_t instances = Word(0x064);
  std::uint32_t pathCount = 0;
  std::uint64_t right = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Run has already limited the count to 16, so the last entry ends at 0x224, still inside the
    // header, and needs no Range.
    const std::uint32_t at = 0x164 + 12 * i;
    const std::uint32_t a = Word(at);
    const std::uint32_t b = Word(at + 4);
    switch (file_[at + 8]) {
      case kSpecialRotateZ:
      case kSpecialRotateX:
      case kSpecialRotateY:
      case kSpecialWaterfall:
        if (a >= instances) Fail("a special names an instance that does not exist");
        break;
      case kSpecialAeroplane:
        if (a != 0 && a >= instances) Fail("a special names an instance that does not exist");
        break;
      case kSpecialPathLeft:
        // A right path stores no count of its own to use; it takes the count of the latest left
        // path before it, or 0 if there is none. SwapTrackSpecials follows the same order.
        pathCount = b;
        if (Target(a) != 0) {
          const std::uint32_t path = Range(Target(a), 12ull * b, 4, "an aeroplane path");
          Claim(path, 12ull * b, kTable, "an aeroplane path");
        }
        break;
      case kSpecialPathRight:
        right = Target(a);
        if (right != 0) {
          const std::uint32_t path = Range(right, 12ull * pathCount, 4, "an aeroplane path");
          Claim(path, 12ull * pathCount, kTable, "an aeroplane path");
        }
        break;
      default:
        break;
    }
  }
  // The flight reads as many points of the right path as the last left path
  // has.
  if (right != 0) Range(right, 12ull * pathCount, 4, "an aeroplane path");
}

void ImageCheck::Run() {
  // The header size is judged first, then the faults in the order the
  // loader reports them: the file's size, then the instance count.
  if (length_ < kTrackHeaderSize) Fail("the file is shorter than its header");
  if (Word(0x004) != kTrackHeaderSize) Fail("the header size is wrong");
  // This must come before the use map is allocated and before any list is walked: it limits the
  // map to 4,000,000 bytes and keeps the 32-bit offsets from wrapping.
  if (file_.size() > kTrackAreaSize) Fail("the file is larger than the track area");
  areaUse_.assign(length_, kFree);
  if (Word(0x064) > static_cast<std::uint32_t>(kMaxTrackInstances)) Fail("the track has too many instances");
  if (Word(0x160) > static_cast<std::uint32_t>(kMaxCheckpointLines)) Fail("the track has too many checkpoint lines");
  if (Word(0x224) > static_cast<std::uint32_t>(kMaxTrackSpecials)) Fail("the track has too many specials");

  // Textures come first, so their descriptors are registered before any display list is followed.
  CheckTextures();
  CheckGround();
  CheckDisplayList(Word(0x050), "the sky display list");
  const std::uint32_t instanceCount = Word(0x064);
  if (instanceCount > 0) {
    const std::uint32_t table = Table(Word(0x060), 84ull * instanceCount, 4, "the instance table");
    for (std::uint32_t i = 0; i < instanceCount; ++i) CheckDisplayList(Word(table + 84 * i + 68), "an instance display list");
  }
  CheckGrid(Word(0x06C), Word(0x068), instanceCount == 0 ? 0 : instanceCount - 1, "the instance grid");
  CheckNodes();
  const std::uint32_t lights = Word(0x088);
  if (lights > 0) Table(Word(0x084), 12ull * lights, 4, "the light points");
  CheckSpecials();

  // Destinations are compared with the claimed tables, not with one another, so two textures may
  // write to the same place.
  for (const Copy& copy : copies_) {
    for (std::uint64_t i = 0; i < copy.size && copy.offset + i < claimedEnd_; ++i) {
      if (areaUse_[copy.offset + i] != kFree) Fail("a texture destination overlaps other data");
    }
  }
}

// ---- Preparation steps -------------------------------------------------------

void SetInstanceScales() {
  TrackInstance* instances = TrackInstances();
  for (std::uint32_t i = 0; i < trackHeader.instanceCount; ++i) {
    TrackInstance& instance = instances[i];
    const float unit[3] = {1.0f, 0.0f, 0.0f};
    float row[3];
    VecRotate(row, unit, instance.matrix);
    const float length = VecLength(row);
    // The instance keeps the inverse scale it was loaded with, as no scale can be derived from a
    // zero or NaN length.
    if (length == 0.0f || std::isnan(length)) continue;
    const double s = 1.0 / static_cast<double>(length);
    // The rotated x axis gives the scale, and the flag is set when the scaled diagonal is exactly
    // 1. A diagonal of 2, 2, 2 gives s = 0.5 and sets it; 2, 1, 2 does not. Off-diagonal elements
    // are not looked at.
    if (instance.matrix[0] * s == 1.0 && instance.matrix[5] * s == 1.0 && instance.matrix[10] * s == 1.0) {
      instance.flags = static_cast<std::uint16_t>(instance.flags | kInstanceRotationFree);
    }
    instance.inverseScale = static_cast<float>(s);
  }
}

// Walks the nodes reachable from the root (the alternatives of each node
// entered, closed nodes skipped), calling visit on each open node that
// `enter` accepts and following its next node.
template <typename Enter>
void WalkTrackNodes(Enter enter) {
  // The walk ends only if enter accepts a node at most once, for example by changing a flag on it.
  // An accepted node queues its next node, while the alternative is followed even when enter
  // refuses, so branches beside a closed node are still reached.
  std::vector<TrackNode*> pending;
  if (trackHeader.rootNode != 0) pending.push_back(TrackPointer<TrackNode>(trackHeader.rootNode));
  // An alternative chain visits each listed node at most once unless it is
  // circular; the bound ends a circular one.
  const std::size_t chainLimit = static_cast<std::size_t>(trackHeader.nodeCount) + 1;
  while (!pending.empty()) {
    TrackNode* node = pending.back();
    pending.pop_back();
    for (std::size_t steps = 0; node != nullptr && steps < chainLimit; ++steps) {
      if (enter(*node) && node->next != 0) pending.push_back(TrackPointer<TrackNode>(node->next));
      node = TrackPointer<TrackNode>(node->alternative);
    }
  }
}

[[noreturn]] void RefuseTrack(const std::string& message) { FatalError(message.c_str()); }

}  // namespace

const char* TrackFileName(std::int32_t number) {
  if (number < 0 || number > 14) return nullptr;
  return kTrackNames[number];
}

float TrackLapLength() {
  const TrackNode* root = TrackRootNode();
  // The check makes the distances fall from record 1 on, so this is the largest along the root's
  // path.
  return root != nullptr ? root->Point(1).distanceToGo : 0.0f;
}

std::optional<std::string> CheckTrackImage(std::span<const std::uint8_t> file) {
  try {
    ImageCheck(file).Run();
  } catch (const Fault& fault) {
    return fault.what;
  }
  return std::nullopt;
}

// Swaps the header in pieces, because the four fog bytes at 0x80 are single bytes and must keep
// their order. The specials and their count from 0x164 on stay big-endian for SwapTrackSpecials.
// The relocation bases must be set first, and the references are relocated only after the swap,
// since relocation works on host-order addresses.
void ReadTrackHeaderBytes(TrackHeader& header, const std::uint8_t bytes[kTrackHeaderSize]) {
  std::memcpy(&header, bytes, kTrackHeaderSize);
  auto* words = reinterpret_cast<std::uint32_t*>(&header);
  for (int i = 0; i < 32; ++i) words[i] = SwapWord(words[i]);
  for (int i = 0x84 / 4; i <= 0x94 / 4; ++i) words[i] = SwapWord(words[i]);
  for (int i = 0x98 / 4; i <= 0x160 / 4; ++i) words[i] = SwapWord(words[i]);
  std::int32_t* references[] = {&header.triangles,   &header.vertices,      &header.textures,
                                &header.groundItems, &header.groundCells,   &header.sky,
                                &header.reference54, &header.reference58,   &header.instanceNames,
                                &header.instances,   &header.instanceItems, &header.instanceCells,
                                &header.rootNode,    &header.reference74,   &header.nodeList,
                                &header.lights,      &header.triangleLists, &header.triangleListStarts,
                                &header.triangleSurfaces};
  for (std::int32_t* reference : references) RelocateWord(reference);
}

void SwapTrackSpecials(TrackHeader& header) {
  header.specialCount = SwapWord(header.specialCount);
  std::uint32_t pathCount = 0;
  // The bound protects the 16-entry array when this step is called on a header that was not
  // checked; specialCount itself keeps the file's value.
  const std::uint32_t count = header.specialCount < kMaxTrackSpecials ? header.specialCount : kMaxTrackSpecials;
  for (std::uint32_t i = 0; i < count; ++i) {
    TrackSpecial& special = header.specials[i];
    switch (special.type) {
      case kSpecialRotateZ:
      case kSpecialRotateX:
      case kSpecialRotateY:
        special.a = SwapWord(special.a);
        special.b = SwapWord(special.b);
        break;
      case kSpecialAeroplane:
      case kSpecialTrigger:
      case kSpecialWaterfall:
        special.a = SwapWord(special.a);
        break;
      case kSpecialPathLeft:
      case kSpecialPathRight: {
        // The address is swapped, then relocated, and goes back into the unsigned field as an
        // anchor offset. The points it names are swapped in the same step, three words each.
        auto a = static_cast<std::int32_t>(SwapWord(special.a));
        RelocateWord(&a);
        special.a = static_cast<std::uint32_t>(a);
        if (special.type == kSpecialPathLeft) {
          special.b = SwapWord(special.b);
          pathCount = special.b;
        }
        if (a != 0) SwapWords3Array(AnchorAddress(a), pathCount);
        break;
      }
      default:
        break;
    }
  }
}

// Works in place and must run exactly once per load, as a second run would swap the values back
// and relocate them again. nodeList must already be relocated.
void SwapTrackNodes(TrackHeader& header) {
  auto* list = TrackPointer<std::int32_t>(header.nodeList);
  for (std::uint32_t i = 0; i < header.nodeCount; ++i) {
    list[i] = static_cast<std::int32_t>(SwapWord(static_cast<std::uint32_t>(list[i])));
    RelocateWord(&list[i]);
    auto* node = TrackPointer<TrackNode>(list[i]);
    if (node == nullptr) continue;
    std::int32_t* references[] = {&node->next, &node->alternative, &node->reference8, &node->reference12};
    for (std::int32_t* reference : references) {
      *reference = static_cast<std::int32_t>(SwapWord(static_cast<std::uint32_t>(*reference)));
      RelocateWord(reference);
    }
    // The count has to be in host order before it sizes the swap below. Each point is 10 words, so
    // 3 segments swap 50 words.
    node->segmentCount = SwapHalfword(node->segmentCount);
    node->flags = SwapHalfword(node->flags);
    SwapWordsInPlace(node->Points(), 10 * (static_cast<std::size_t>(node->segmentCount) + 2));
  }
}

// The first walk marks each open node it reaches, so a node on several routes or on the closed lap
// is handled once. The second walk follows the marks over the same nodes and removes them, leaving
// the other flag bits alone. The mine case goes by race.trackNumber, not by the number passed to
// the loader.
void PrepareTrackNodes() {
  const bool mine = race.trackNumber == 3 || race.trackNumber == 9;
  WalkTrackNodes([&](TrackNode& node) {
    if ((node.flags & (kNodeMark | kTrackNodeClosed)) != 0) return false;
    node.flags = static_cast<std::uint16_t>(node.flags | kNodeMark);
    if (mine && node.box[1] == 2) node.box[1] = 0;
    return true;
  });
  WalkTrackNodes([](TrackNode& node) {
    if ((node.flags & kNodeMark) == 0) return false;
    node.flags = static_cast<std::uint16_t>(node.flags & ~kNodeMark);
    return true;
  });
}

std::optional<std::string> LoadTrackImage(std::span<const std::uint8_t> file, std::int32_t number) {
  const auto length = static_cast<std::uint32_t>(file.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : file.size());
  // These early tests repeat part of CheckTrackImage so that each such fault gets its own message;
  // the header bytes may be read only after this one.
  if (length < kTrackHeaderSize) {
    return Format("Track %d is too short (%u bytes; its header has %u)\n", number, length, kTrackHeaderSize);
  }
  const std::uint32_t headerSize = SwapWord(LoadWord(file.data() + 4));
  if (headerSize != kTrackHeaderSize) {
    return Format("Error: Track header size mismatch(%d != %d)\n", static_cast<int>(headerSize),
                  static_cast<int>(kTrackHeaderSize));
  }
  if (file.size() > kTrackAreaSize) {
    return Format("Track %d is too big (%d vs. %d)\n", number, static_cast<int>(length), static_cast<int>(kTrackAreaSize));
  }
  const std::uint32_t instances = SwapWord(LoadWord(file.data() + 0x64));
  if (instances > static_cast<std::uint32_t>(kMaxTrackInstances)) {
    return Format("ERROR: instances (%d) > MAX_INSTANCES (%d)\n", static_cast<int>(instances), kMaxTrackInstances);
  }
  if (auto fault = CheckTrackImage(file)) return Format("Track %d is damaged: %s.\n", number, fault->c_str());
  if (GetModelLoader() == nullptr) return Format("Track %d cannot be prepared without the model loader.\n", number);

  // Each refusal lies above this line, so a bad file leaves the previously loaded track as it was.
  // The bases come first because the header and special steps relocate through them.
  SetRelocationBases(static_cast<std::int32_t>(kTrackSourceBase), AnchorOffset(trackArea));
  SetModelLoaderMode(1);
  // Bytes of the area beyond this file's length keep what an earlier load left there.
  std::memcpy(trackArea + kTrackHeaderSize, file.data() + kTrackHeaderSize, length - kTrackHeaderSize);
  ReadTrackHeaderBytes(trackHeader, file.data());
  SwapTrackSpecials(trackHeader);
  // Needs the header already swapped. File offsets serve directly as area offsets, so the texture
  // data is found inside the copied body.
  SetModelLoaderTrack(trackArea + trackHeader.texelBlock);
  PrepareTrackModel(&trackHeader);
  SetInstanceScales();
  PrepareTrackNodes();
  SetPathCheckpointLines(trackHeader.checkpoints, static_cast<std::int32_t>(trackHeader.checkpointCount));
  // Tracks 5, 11, 13 and 14 get set 1 and factor 0.9, as does a number outside 0 to 14 passed with
  // a custom path.
  const bool firstSet = (number >= 0 && number <= 4) || (number >= 6 && number <= 10) || number == 12;
  trackTableSet = firstSet ? 0 : 1;
  trackFactor = firstSet ? 1.0f : 0.9f;
  return std::nullopt;
}

void LoadTrackFile(const char* path, std::int32_t number) {
  const EngineFileScope reading(path);
  std::string handles = path;
  const std::size_t dot = handles.rfind('.');
  const std::size_t slash = handles.rfind('/');
  // The dot counts only behind the last slash, so "a.b/coast" becomes "a.b/coast.hnd" and the
  // folder name is not cut.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) handles.resize(dot);
  handles += ".hnd";
  ReadHandleTableFile(handles.c_str());

  CheckedFile* file = CHK_FReadOpen(path);
  const std::uint32_t length = CHK_FileLength(file);
  std::vector<std::uint8_t> bytes;
  if (length >= kTrackHeaderSize) {
    // The header is judged before the body is read, so that a file with a
    // bad header or of a wrong size is refused without reading megabytes.
    bytes.resize(kTrackHeaderSize);
    CHK_FRead(bytes.data(), 1, kTrackHeaderSize, file);
    const std::uint32_t headerSize = SwapWord(LoadWord(bytes.data() + 4));
    // With a wrong header size, bytes keeps just the 560 header bytes, which is enough for
    // LoadTrackImage to report the mismatch.
    if (headerSize == kTrackHeaderSize && length <= kTrackAreaSize) {
      bytes.resize(length);
      CHK_FRead(bytes.data() + kTrackHeaderSize, 1, length - kTrackHeaderSize, file);
    } else if (headerSize == kTrackHeaderSize) {
      // An oversized file is refused here because LoadTrackImage would see only the 560 bytes read
      // so far and could not tell the true length. The file is closed first, since RefuseTrack
      // does not return.
      CHK_FClose(file);
      RefuseTrack(Format("Track %d is too big (%d vs. %d)\n", number, static_cast<int>(length),
                          static_cast<int>(kTrackAreaSize)));
    }
  } else {
    bytes.resize(length);
    CHK_FRead(bytes.data(), 1, length, file);
  }
  CHK_FClose(file);
  if (auto error = LoadTrackImage(bytes, number)) RefuseTrack(*error);
}

void LoadTrack(std::int32_t number) {
  const char* name = TrackFileName(number);
  // RefuseTrack does not return, so name is not null when the path is built.
  if (name == nullptr) RefuseTrack(Format("Track %d does not exist.\n", number));
  LoadTrackFile((std::string("tracks/") + name).c_str(), number);
}

}  // namespace brackwind
