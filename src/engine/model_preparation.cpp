/*
 * Walks model images from their headers downward, turning counts and pointers into host form
 * before they are used to find the next table. The car, track and named-model routines share the
 * swap-and-relocate helpers, the display-list walker and the model loader, whose relocation bases
 * must fit the image before a pointer is touched. Nothing in the data shows whether it has been
 * swapped: display lists and texture descriptors, which can be reached twice, are guarded by the
 * loader's registry, while other tables rely on being visited once.
 */
#include "engine/model_preparation.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "engine/checked_file.h"
#include "engine/fatal_error.h"
#include "engine/model_loader.h"

namespace brackwind {

void* currentCarSlot = nullptr;
std::uint8_t loadedCarState[32];

void ClearLoadedCarState() { std::memset(loadedCarState, 0, sizeof loadedCarState); }

namespace {

constexpr std::uint32_t kDescriptorFlag = 0x100000;
// Marks a position with nothing to copy; as the marker of record 0 it also tells a two-variant
// descriptor.
constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;

std::uint8_t* PrepBytes(void* p) { return static_cast<std::uint8_t*>(p); }

// Swaps a big-endian word in place and relocates it; returns the result.
std::int32_t SwapRelocate(void* at) {
  // Relocation works on the address as a host number, so the swap has to come first.
  std::int32_t word = static_cast<std::int32_t>(SwapWord(LoadWord(at)));
  RebaseAssetPointer(&word);
  StoreWord(at, static_cast<std::uint32_t>(word));
  return word;
}

void SwapWordAt(void* at) { StoreWord(at, SwapWord(LoadWord(at))); }

void SwapHalfwordAt(void* at) { StoreHalfword(at, SwapHalfword(LoadHalfword(at))); }

// A model with more display lists and descriptors than the registry holds
// would have some of them prepared twice; that is refused outright.
[[noreturn]] void RegistryFull() {
  char message[160];
  std::snprintf(message, sizeof message, "A model has more than %d display lists and texture descriptors.",
                kPreparedRegistrySize);
  FatalError(message);
}

void PrepareOrFail(void* list) {
  if (!PrepareDisplayList(list)) RegistryFull();
}

// A handle descriptor: u16, u16 count, u32, then count records of
// {marker, texel position, palette position}.
struct DescriptorView {
  const std::uint8_t* bytes;
  std::uint16_t Count() const {
    std::uint16_t n;
    std::memcpy(&n, bytes + 2, 2);
    return n;
  }
  // Records are 12 bytes long and start at byte 8, so Record(1, 2) reads the word at 8 + 12 + 8 =
  // 28.
  std::uint32_t Record(int index, int field) const { return LoadWord(bytes + 8 + 12 * index + 4 * field); }
  // In such a descriptor record 1 holds the ordinary look and record 0 the snowy one, which
  // CopySnowTextures picks.
  bool TwoVariant() const { return Count() == 2 && Record(0, 0) == kNoPosition; }
};

// Bits 24 to 27 of the flags choose the palette size: 1 means 16 two-byte colours, 32 bytes, and
// other values mean 256 colours, 512 bytes.
std::size_t PaletteBytes(std::uint32_t flags) { return ((flags >> 24) & 0xF) == 1 ? 32 : 512; }

void CopyFromTrackData(const ModelLoader& loader, std::int32_t destination, std::uint32_t position,
                       std::size_t size) {
  // Without a source position, track data or a size, the destination keeps the bytes that came
  // with the image.
  if (destination == 0 || position == kNoPosition || loader.trackData == nullptr || size == 0) return;
  std::memmove(AnchorAddress(destination), static_cast<const std::uint8_t*>(loader.trackData) + position, size);
}

void PrepareDisplayListRows(std::int32_t* table, int count) {
  for (int i = 0; i < count; ++i) {
    const std::int32_t list = SwapRelocate(table + i);
    if (list != 0 && !IsDisplayListPrepared(AnchorAddress(list))) PrepareOrFail(AnchorAddress(list));
  }
}

}  // namespace

bool IsDisplayListPrepared(const void* address) {
  if (address == nullptr) return true;
  const ModelLoader* loader = GetModelLoader();
  if (loader == nullptr) return false;
  return loader->preparedData.contains(address);
}

bool RegisterDisplayList(const void* address) {
  ModelLoader* loader = GetModelLoader();
  if (loader == nullptr) return true;
  // The limit is tested before the insertion, so a full registry refuses even an address it
  // already holds; callers look the address up first.
  if (loader->displayListCount >= kPreparedRegistrySize) return false;
  if (loader->preparedData.insert(address).second) ++loader->displayListCount;
  return true;
}

std::uint32_t HalveTriangleIndices(std::uint32_t word) {
  // Index bytes 0, 2 and 4, for example, become 0, 1 and 2.
  const std::array<std::uint8_t, 3> v = GfxTriangle(word);
  const std::uint8_t halved[3] = {static_cast<std::uint8_t>(v[0] >> 1), static_cast<std::uint8_t>(v[1] >> 1),
                                  static_cast<std::uint8_t>(v[2] >> 1)};
  return GfxWithTriangle(word, halved);
}

void PrepareVertexCommand(std::uint32_t* command) {
  ModelLoader* loader = GetModelLoader();
  if (loader == nullptr) return;
  // The stored address lacks its top byte, which is taken from the image's source base: base
  // 0x803C8000 and stored offset 0x3C9000 give 0x803C9000.
  const std::uint32_t segment = static_cast<std::uint32_t>(loader->sourceBase) & 0xFF000000u;
  auto w1 = static_cast<std::int32_t>(segment | GfxStoredAddressOffset(command[1]));
  loader->RebaseAssetPointer(&w1);
  command[1] = static_cast<std::uint32_t>(w1);
  if (w1 == 0) return;
  const auto n = static_cast<std::int32_t>(GfxVertexCount(command[0]));
  if (n > 0) {
    // The conversion can change w1, so the command is written a second time.
    loader->ConvertVertexList(&w1, n);
    command[1] = static_cast<std::uint32_t>(w1);
  }
}

bool PrepareDisplayList(void* address) {
  if (address == nullptr || GetModelLoader() == nullptr) return true;
  if (IsDisplayListPrepared(address)) return true;
  // Registering comes before the first swap, so a full registry leaves the list unchanged.
  if (!RegisterDisplayList(address)) return false;
  // A list carries no length: the walk ends only at kGfxEndList, so the list must contain that
  // command.
  for (auto* command = static_cast<std::uint32_t*>(address);; command += 2) {
    command[0] = SwapWord(command[0]);
    command[1] = SwapWord(command[1]);
    switch (GfxOpcode(command[0])) {
      case kGfxVertices:
        PrepareVertexCommand(command);
        break;
      case kGfxTwoTriangles:
        command[0] = HalveTriangleIndices(command[0]);
        command[1] = HalveTriangleIndices(command[1]);
        break;
      case kGfxOneTriangle:
        command[1] = HalveTriangleIndices(command[1]);
        break;
      case kGfxTextureImage: {
        auto w1 = static_cast<std::int32_t>(command[1]);
        RebaseAssetPointer(&w1);
        command[1] = static_cast<std::uint32_t>(w1);
        break;
      }
      case kGfxEndList:
        return true;
      default:
        break;
    }
  }
}

void PrepareDisplayListRows3(std::int32_t* table) { PrepareDisplayListRows(table, 9); }
void PrepareDisplayListRows10(std::int32_t* table) { PrepareDisplayListRows(table, 30); }

void PrepareTextureEntry(TrackTexture* entry) {
  entry->texels = SwapRelocate(&entry->texels);
  entry->palette = SwapRelocate(&entry->palette);
  // Only swapped here, because its meaning depends on the flags; PrepareTextureTable relocates it
  // where it needs the descriptor.
  entry->source = SwapWord(entry->source);
  SwapHalfwords(entry->dimensions, 6);
  entry->flags = SwapWord(entry->flags);
}

void PrepareTextureTable(TrackTexture* table, std::int32_t count) {
  ModelLoader* loader = GetModelLoader();
  if (loader == nullptr || table == nullptr) return;
  for (std::int32_t i = 0; i < count; ++i) {
    TrackTexture* entry = table + i;
    PrepareTextureEntry(entry);
    // With copying off, the texels and palette from the image stay, and source is left swapped but
    // not relocated.
    if (loader->textureCopyMode == 0) continue;
    std::uint32_t palettePosition = kNoPosition;
    if ((entry->flags & kDescriptorFlag) != 0) {
      auto descriptor = static_cast<std::int32_t>(entry->source);
      loader->RebaseAssetPointer(&descriptor);
      entry->source = static_cast<std::uint32_t>(descriptor);
      if (descriptor == 0) continue;
      auto* bytes = AnchorPointer<std::uint8_t>(descriptor);
      // Two entries may share a descriptor: it is swapped only the first time.
      if (!IsDisplayListPrepared(bytes)) {
        if (!RegisterDisplayList(bytes)) RegistryFull();
        // The count is swapped before it is read, as it sizes the record swap: 2 records make 6
        // words.
        SwapHalfwordAt(bytes + 2);
        SwapWordAt(bytes + 4);
        std::uint16_t n;
        std::memcpy(&n, bytes + 2, 2);
        SwapWordsInPlace(bytes + 8, 3 * static_cast<std::size_t>(n));
      }
      const DescriptorView view{bytes};
      if (view.TwoVariant()) {
        // Only the palette of the ordinary look is copied; the texels stay as the image brought
        // them.
        palettePosition = view.Record(1, 2);
      } else {
        palettePosition = view.Count() > 0 ? view.Record(0, 2) : kNoPosition;
        const std::uint32_t texelBytes = entry->flags & 0x3FFFF;
        if (view.Count() > 0 && texelBytes != 0 && view.Record(0, 1) != kNoPosition && entry->texels != 0) {
          CopyFromTrackData(*loader, entry->texels, view.Record(0, 1), texelBytes);
        }
      }
    } else {
      // The low 12 bits number a 32-byte palette in the track data, so number 5 starts at byte
      // 160.
      palettePosition = (entry->source & 0xFFF) * 32;
    }
    CopyFromTrackData(*loader, entry->palette, palettePosition, PaletteBytes(entry->flags));
  }
}

// Overwrites the ordinary look with record 0 of each two-variant descriptor. It reads source as
// the anchor offset PrepareTextureTable stored there, so it has to run after that call.
void CopySnowTextures(TrackTexture* table, std::int32_t count) {
  const ModelLoader* loader = GetModelLoader();
  if (loader == nullptr || table == nullptr) return;
  for (std::int32_t i = 0; i < count; ++i) {
    const TrackTexture& entry = table[i];
    const std::uint32_t texelBytes = entry.flags & 0x3FFFF;
    if (entry.texels == 0 || (entry.flags & kDescriptorFlag) == 0 || entry.source == 0 || texelBytes == 0) continue;
    const DescriptorView view{AnchorPointer<const std::uint8_t>(static_cast<std::int32_t>(entry.source))};
    if (!view.TwoVariant()) continue;
    CopyFromTrackData(*loader, entry.texels, view.Record(0, 1), texelBytes);
    CopyFromTrackData(*loader, entry.palette, view.Record(0, 2), PaletteBytes(entry.flags));
  }
}

// The header's own fields are read directly as host values. The ground tables are swapped one
// after another because each, once in host order, tells the size of the next; these steps cannot
// change places.
void PrepareTrackModel(TrackHeader* h) {
  if (GetModelLoader() == nullptr) return;
  SwapWords3Array(TrackPointer<void>(h->vertices), h->vertexCount);
  PrepareTextureTable(TrackPointer<TrackTexture>(h->textures), static_cast<std::int32_t>(h->textureCount));

  auto* cells = TrackPointer<std::uint16_t>(h->groundCells);
  SwapHalfwords(cells, kGridCells + 1);
  const std::uint16_t itemCount = cells[kGridCells];
  auto* items = TrackPointer<std::uint16_t>(h->groundItems);
  SwapHalfwords(items, itemCount);

  // Finds the highest number among the items, skipping item 0. Items 0, 3, 1, 3 give m = 3, so the
  // start table has 4 entries, numbers 0 to 3.
  std::uint32_t m = 0;
  for (std::uint32_t i = 1; i < itemCount; ++i) m = items[i] > m ? items[i] : m;
  auto* starts = TrackPointer<std::uint16_t>(h->triangleListStarts);
  SwapHalfwords(starts, m + 1);
  std::uint32_t k = 0;
  for (std::uint32_t i = 1; i <= m; ++i) k = starts[i] > k ? starts[i] : k;
  auto* lists = TrackPointer<std::uint16_t>(h->triangleLists);
  // The list with the highest start lies last, so its zero ends the whole area. Zero reads the
  // same in either byte order and can be found before the swap: with k = 40 and the first zero at
  // 42, halfwords 0 to 41 are swapped.
  std::uint32_t j = k;
  while (lists[j] != 0) ++j;
  SwapHalfwords(lists, j);

  h->triangleCount = m + 1;
  SwapHalfwordQuads(TrackPointer<void>(h->triangles), m + 1);

  PrepareOrFail(TrackPointer<void>(h->sky));
  if (race.weather == 3) {
    CopySnowTextures(TrackPointer<TrackTexture>(h->textures), static_cast<std::int32_t>(h->textureCount));
  }

  TrackInstance* instances = TrackPointer<TrackInstance>(h->instances);
  for (std::uint32_t i = 0; i < h->instanceCount; ++i) {
    TrackInstance& instance = instances[i];
    SwapWordsInPlace(instance.matrix, 17);
    instance.displayList = SwapRelocate(&instance.displayList);
    SwapHalfwords(&instance.mask, 6);
    // Several instances may use one list; the registry lets only the first of them prepare it.
    PrepareOrFail(AnchorAddress(instance.displayList));
  }

  auto* instanceCells = TrackPointer<std::uint16_t>(h->instanceCells);
  SwapHalfwords(instanceCells, kGridCells + 1);
  SwapHalfwords(TrackPointer<void>(h->instanceItems), instanceCells[kGridCells]);

  SwapTrackNodes(*h);
  SwapWords3Array(TrackPointer<void>(h->lights), h->lightCount);
}

void PrepareCarModel(void* carSlot) {
  ModelLoader* loader = GetModelLoader();
  if (loader == nullptr || carSlot == nullptr) return;
  std::uint8_t* b = PrepBytes(carSlot) + kCarModelOffset;
  // Must precede the first SwapRelocate: a pointer to 0x803C8100 then becomes the anchor offset of
  // b + 0x100.
  loader->SetRelocationBases(static_cast<std::int32_t>(kCarSourceBase), AnchorOffset(b));
  loader->SetMode(0);

  currentCarSlot = carSlot;
  StoreWord(PrepBytes(carSlot) + 0x7C, 0);

  SwapWordAt(b + 0x00);
  SwapRelocate(b + 0x04);
  SwapWordAt(b + 0x08);
  SwapRelocate(b + 0x0C);
  SwapWordAt(b + 0x10);
  const std::int32_t textures = SwapRelocate(b + 0x14);
  const auto textureCount = static_cast<std::int32_t>(LoadWord(b + 0x10));
  auto* table = AnchorPointer<TrackTexture>(textures);
  PrepareTextureTable(table, textureCount);

  // Palette colours 12 to 15 of the lights texture are opaque except at
  // night and in rain. The palette is still big-endian, so the alpha bit of
  // an RGBA5551 colour is the low bit of its second byte.
  const std::uint8_t lights = b[0x11A];
  // The index is a single byte and needs no swap; an index past the table or a texture without a
  // palette leaves the colours alone. The change follows PrepareTextureTable because that call
  // relocates the palette address and may copy over the palette.
  if (table != nullptr && lights < textureCount && table[lights].palette != 0) {
    auto* palette = AnchorPointer<std::uint8_t>(table[lights].palette);
    const bool dark = race.weather == 4 || race.weather == 2;
    for (int c = 0; c < 4; ++c) {
      // Colour 12 starts at byte 24, so the four alpha bits sit in bytes 25, 27, 29 and 31.
      std::uint8_t& alpha = palette[24 + 2 * c + 1];
      alpha = dark ? static_cast<std::uint8_t>(alpha & ~1u) : static_cast<std::uint8_t>(alpha | 1u);
    }
  }

  ClearLoadedCarState();
  PrepareDisplayListRows10(reinterpret_cast<std::int32_t*>(b + 0x18));
  loader->RememberModelVertices(carSlot);

  SwapWordAt(b + 0x90);
  // The word at 0x94 is a pointer like its neighbours; it is swapped before
  // it is relocated so that it names the same byte they would.
  SwapRelocate(b + 0x94);
  // These runs meet end to end: 6 words reach 0xB0, 3 reach 0xBC, the 9 list pointers reach 0xE0
  // and the last 12 reach 0x110.
  SwapWordsInPlace(b + 0x98, 6);
  SwapWordsInPlace(b + 0xB0, 3);
  PrepareDisplayListRows3(reinterpret_cast<std::int32_t*>(b + 0xBC));
  SwapWordsInPlace(b + 0xE0, 12);
  SwapRelocate(b + 0x11C);
}

void PrepareModelData(void* model) {
  if (GetModelLoader() == nullptr || model == nullptr) return;
  std::uint8_t* a = PrepBytes(model);
  SwapHalfwordAt(a);
  SwapHalfwordAt(a + 2);
  std::uint16_t entries;
  std::memcpy(&entries, a + 2, 2);

  // Zero is the same in both byte orders, so a missing mesh list is recognised before the swap.
  if (LoadWord(a + 4) != 0) {
    const std::int32_t meshList = SwapRelocate(a + 4);
    if (meshList != 0) {
      auto* list = AnchorPointer<std::uint8_t>(meshList);
      SwapWordAt(list);
      const std::uint32_t meshCount = LoadWord(list);
      for (std::uint32_t i = 0; i < meshCount; ++i) {
        const std::int32_t meshOffset = SwapRelocate(list + 4 + 4 * i);
        if (meshOffset == 0) continue;
        auto* mesh = AnchorPointer<std::uint8_t>(meshOffset);
        SwapWordAt(mesh);
        const std::uint32_t vertexCount = LoadWord(mesh);
        std::int32_t vertices = SwapRelocate(mesh + 4);
        // The conversion takes the pointer by address and can change it, so the mesh gets the
        // result written back.
        ConvertVertexList(&vertices, static_cast<std::int32_t>(vertexCount));
        StoreWord(mesh + 4, static_cast<std::uint32_t>(vertices));
        SwapRelocate(mesh + 8);
        SwapWordAt(mesh + 12);
        SwapHalfwordAt(mesh + 16);
        SwapHalfwordAt(mesh + 18);
        SwapWordsInPlace(mesh + 20, 3);
        const std::uint32_t morphs = LoadWord(mesh + 12);
        for (std::uint32_t t = 0; t < morphs; ++t) {
          const std::int32_t morph = SwapRelocate(mesh + 32 + 4 * t);
          if (morph == 0) continue;
          auto* record = AnchorPointer<std::uint8_t>(morph);
          SwapWordAt(record);
          SwapHalfwords(record + 4, 3 * static_cast<std::size_t>(vertexCount));
        }
      }
    }
  }

  for (std::uint16_t i = 0; i < entries; ++i) {
    std::uint8_t* entry = a + 8 + 20 * static_cast<std::size_t>(i);
    // An entry without a list is passed over whole, so its other fields stay in big-endian order.
    if (LoadWord(entry) == 0) continue;
    const std::int32_t list = SwapRelocate(entry);
    SwapHalfwordAt(entry + 4);
    SwapWordsInPlace(entry + 8, 3);
    // Two entries may name one list; it is prepared the first time only.
    PrepareOrFail(AnchorAddress(list));
  }
}

void ReadHandleTableFile(const char* path) {
  ModelLoader* loader = GetModelLoader();
  if (loader == nullptr) return;
  // The defaults go in first, so they stand when the file is missing or empty.
  loader->handleCount = 0;
  loader->trackDataSize = 0x300000;
  if (CHK_FileExists(path) == 0) return;
  CheckedFile* file = CHK_FReadOpen(path);
  char line[1024];
  if (CHK_FReadLine(line, sizeof line, file) != nullptr) {
    unsigned size = loader->trackDataSize;
    if (std::sscanf(line, "%u", &size) == 1) loader->trackDataSize = size;
    while (loader->handleCount < 256) {
      if (CHK_FReadLine(line, sizeof line, file) == nullptr) break;
      auto& row = loader->handleTable[static_cast<std::size_t>(loader->handleCount)];
      // Starting from the row's present values lets a short line replace only the fields it has:
      // "12 1f" sets the first to 12 and the second, read as hexadecimal, to 31.
      unsigned a = row[0];
      unsigned b = row[1];
      int c = static_cast<int>(row[2]);
      int d = static_cast<int>(row[3]);
      std::sscanf(line, "%u %x %d %d", &a, &b, &c, &d);
      row = {a, b, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(d)};
      ++loader->handleCount;
    }
  }
  CHK_FClose(file);
}

void ReadTrackHandleTable(std::int32_t trackNumber) {
  const char* name = TrackFileName(trackNumber);
  char path[1024];
  std::snprintf(path, sizeof path, "%s%s", "tracks/", name != nullptr ? name : "");
  // The last dot and what follows it are replaced, within the room left in path: tracks/oval.trk
  // becomes tracks/oval.hnd. A path without a dot stays as it is.
  if (char* dot = std::strrchr(path, '.')) std::snprintf(dot, sizeof path - static_cast<std::size_t>(dot - path), ".hnd");
  ReadHandleTableFile(path);
}

}  // namespace brackwind
