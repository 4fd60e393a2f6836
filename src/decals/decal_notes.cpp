// Decal notes: the car's decals and paint palette as one Controller Pak
// note in the console game's own layout, and the dialog that moves them a
// decal per tick.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <SDL3/SDL.h>

#include "decals/decal_notes.h"
#include "menuscene/menu_layer.h"
#include "menuscene/menu_scene.h"
#include "render/game_text.h"
#include "sdl/text.h"

namespace brackwind {

namespace {

// Sixteen colours of two bytes each, high byte first, stored straight after the last decal.
constexpr uint64_t kNotePaletteBytes = 32;
// The console's note stores never hold more than sixteen notes.
constexpr size_t kMaxNotes = 16;
// The image whose palette the note carries. A save reads the colours from it and a load sets them
// on it.
constexpr int kPaletteImage = 2;
// Shown for a damaged decal note when the pack has no text of its own.
constexpr std::string_view kDamagedDecalNoteText = "DECALS DAMAGED.\nKEPT ASIDE.";

// The last part of the directory's path, which both the note's name and its store folder are
// chosen by.
std::string LastComponent(const PackEntry& directory) { return directory.FileName(); }

}  // namespace

// Extras go by folder, and one that is neither "cupra" nor "helmet" gets "BRACKWIND BB". Of the
// other cars only "milk-truck" has a name of its own; the rest share one note, so decals saved on
// one are found by the next. The name is the key for reading and writing, so a changed string no
// longer finds notes already saved.
std::string DecalCar::NoteName() const {
  const std::string folder = LastComponent(directory_);
  if (isExtra_) {
    if (folder == "cupra") return "BRACKWIND CP";
    if (folder == "helmet") return "BRACKWIND HE";
    return "BRACKWIND BB";
  }
  if (folder == "milk-truck") return "BRACKWIND MT";
  return std::string(kCarDecalNoteName);
}

// An empty result means the pak itself. Several extras can share the name "BRACKWIND BB", and a
// folder per car keeps their notes from replacing one another.
std::string DecalCar::NoteStoreFolder() const {
  if (isExtra_ || NoteName() == "BRACKWIND MT") return LastComponent(directory_);
  return {};
}

// Four fixed bytes, then the signature with its high byte first: 0x12345678 ends the header with
// 12 34 56 78. IsValidNote compares all eight, so a note saved under another signature is refused.
// Other cars have no header, and their first decal starts at offset 0.
std::vector<uint8_t> DecalCar::NoteHeader() const {
  if (!isExtra_) return {};
  return {0x43, 0x50, 0x4E, 0x01, static_cast<uint8_t>(signature_ >> 24), static_cast<uint8_t>(signature_ >> 16),
          static_cast<uint8_t>(signature_ >> 8), static_cast<uint8_t>(signature_)};
}

// Two texels share a byte and an odd width rounds up, so a row 5 texels wide takes 3 bytes. Images
// 0 and 1 of the shared car note carry one row more than their height: 64 by 32 takes 32 * 33 =
// 1056 bytes. Saving, loading and validation all take their sizes from here, so a change moves
// every later decal in the note.
uint64_t DecalCar::NoteDecalBytes(int index) const {
  const DecalImage image = Image(index);
  // An image that is not valid or not in the car takes no room in the note.
  if (!image.Valid() || index >= ImageCount()) return 0;
  const bool extraRow = !isExtra_ && (index == 0 || index == 1) && NoteName() == kCarDecalNoteName;
  return static_cast<uint64_t>((image.width + 1) / 2) * static_cast<uint64_t>(image.height + (extraRow ? 1 : 0));
}

// Checks that header, decals and palette all fit and that the header is this car's. A longer note
// passes, since saves pad it to a fixed size. For a car without a header the size alone decides.
bool DecalCar::IsValidNote(std::span<const uint8_t> note) const {
  const std::vector<uint8_t> header = NoteHeader();
  uint64_t needed = header.size() + kNotePaletteBytes;
  for (int i = 0; i < ImageCount(); ++i) needed += NoteDecalBytes(i);
  // The size has to be tested first: std::equal reads as many bytes as the header has and knows
  // nothing of the note's end.
  if (note.size() < needed) return false;
  return std::equal(header.begin(), header.end(), note.begin());
}

// Reading, the free space check, listing and writing all get their store here, so they agree on
// the folder. Without a pak there is no store, and callers must handle that.
std::optional<ControllerPak> DecalNotes::PakFor(const DecalCar& decalCar) const {
  if (!pak) return std::nullopt;
  const std::string folder = decalCar.NoteStoreFolder();
  if (folder.empty()) return *pak;
  return MakeControllerPak(pak->NotesDirectory() / "custom-decals", folder);
}

std::expected<std::vector<uint8_t>, SaveReadFault> DecalNotes::ReadNoteChecked(const DecalCar& decalCar) const {
  const std::optional<ControllerPak> store = PakFor(decalCar);
  if (!store) return std::unexpected(SaveReadFault::kMissing);
  // A note the car cannot use (an extra's, from before its pictures
  // changed) is someone's decals, not damage: the store leaves it in place.
  auto note = store->ReadNoteChecked(decalCar.NoteName(),
                                     [&decalCar](std::span<const uint8_t> bytes) { return decalCar.IsValidNote(bytes); });
  if (!note) {
    // A note that a save would leave as it is (a damaged one that could not
    // be kept aside too) reads as one that cannot be read.
    const SaveReadError& why = note.error();
    // This comes before the plain fault is passed on, so that a save stops in kOpenNote instead of
    // treating the note as one it may replace.
    if (SaveLeavesNote(why)) return std::unexpected(SaveReadFault::kUnreadable);
    return std::unexpected(why.fault);
  }
  return std::move(*note);
}

std::optional<std::vector<uint8_t>> DecalNotes::ReadNote(const DecalCar& decalCar) const {
  auto note = ReadNoteChecked(decalCar);
  if (!note) return std::nullopt;
  return std::move(*note);
}

// Decals lie in the note back to back with no index, so the caller must start `noteOffset` after
// the header and call this for decal 0, 1, 2 and so on. Each success moves the offset on by the
// decal's size.
void DecalNotes::TransferDecal(DecalCar& decalCar, DecalNoteDirection direction) {
  const DecalImage image = decalCar.Image(decal);
  uint8_t* texels = decalCar.Texels(decal);
  // A decal without texels is skipped, not failed: the offset stays where it is and the next decal
  // follows on.
  if (texels == nullptr || decal >= decalCar.ImageCount()) {
    decalBytes = 0;
    return;
  }
  const uint64_t n = decalCar.NoteDecalBytes(decal);
  decalBytes = n;
  const auto dataLeft = static_cast<uint64_t>(decalCar.DataEnd() - texels);
  // The offset is compared before the subtraction because the sizes are unsigned: offset 40 in a
  // 32-byte note would wrap to a huge remainder and pass. The other tests keep the copy inside the
  // car's data and the scratch buffer.
  if (noteOffset > noteBytes.size() || noteBytes.size() - noteOffset < n || dataLeft < n || n > kDecalScratchBytes) {
    error = kPakTransferFailed;
    return;
  }
  if (direction == DecalNoteDirection::kSave) {
    // A save only fills `noteBytes`; the store is not touched until the palette state.
    std::copy_n(texels, n, noteBytes.begin() + static_cast<std::ptrdiff_t>(noteOffset));
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Saving decal %d.", decal);
    noteOffset += n;
    return;
  }
  scratch_.assign(kDecalScratchBytes, 0);
  // In the scratch buffer the decal starts at index 0, so one offset serves both it and the car's
  // texels below.
  std::copy_n(noteBytes.begin() + static_cast<std::ptrdiff_t>(noteOffset), n, scratch_.begin());
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Loading decal %d.", decal);
  const uint8_t* mask = decalCar.DecalMask(decal);
  // Without a mask the bytes are copied whole, the extra row of images 0 and 1 included. The
  // masked path goes over the picture's own rows only.
  if (mask == nullptr) {
    std::copy_n(scratch_.begin(), n, texels);
  } else {
    // Texel by texel over the mask's own rows: a byte holds two texels, and
    // a protected one must keep its nibble even when its neighbour loads.
    const int32_t w = image.width;
    // One bit a texel, with rows rounded up to whole bytes: a width of 20 takes (20 + 7) / 8 = 3
    // bytes.
    const auto maskRow = static_cast<uint64_t>((w + 7) / 8);
    for (int32_t y = 0; y < image.height; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // The highest bit is the leftmost texel, and a set bit protects it. For x = 10 that is
        // byte 1 of the row, shifted right by 7 - 2 = 5.
        if ((mask[static_cast<uint64_t>(y) * maskRow + static_cast<uint64_t>(x / 8)] >> (7 - (x & 7)) & 1) != 0) continue;
        const uint64_t at = decalCar.TexelOffset(x, y, w);
        // A texel whose offset falls outside the decal's n bytes is left alone, which bounds both
        // the read and the write.
        if (at >= n) continue;
        // An even x is the high nibble, so the low one is kept. With 0xAB in the car and 0xCD in
        // the note, an even x gives 0xCB and an odd x gives 0xAD.
        const uint8_t keep = (x & 1) == 0 ? 0x0F : 0xF0;
        texels[at] = static_cast<uint8_t>((texels[at] & keep) | (scratch_[at] & ~keep & 0xFF));
      }
    }
  }
  noteOffset += n;
  // Step clears `loadBegins` and `carMatchesNote` every frame but not this flag, so it stays set
  // over the frames of a load.
  carChanged = true;
}

void DecalNotes::ApplyNotePalette(DecalCar& decalCar, uint64_t offset) {
  // Returns without setting an error, so both callers check the size themselves before they call.
  if (offset > noteBytes.size() || noteBytes.size() - offset < kNotePaletteBytes) return;
  for (int c = 0; c < 16; ++c) {
    const uint64_t at = offset + static_cast<uint64_t>(c) * 2;
    // The high byte comes first: F8 01 in the note is the colour 0xF801.
    decalCar.SetPaletteColor(kPaletteImage, c, static_cast<uint16_t>(noteBytes[at] << 8 | noteBytes[at + 1]));
  }
  // On cars that are not extras, images 10 and 11 repeat the first two colours. They are read back
  // from the palette just set, so this has to follow the loop above.
  if (!decalCar.IsExtra()) {
    for (int image : {10, 11}) {
      for (int c = 0; c < 2; ++c) decalCar.SetPaletteColor(image, c, decalCar.PaletteColor(kPaletteImage, c));
    }
  }
  carChanged = true;
}

// Does in one call what the dialog spreads over ticks, with the same members as its working state.
bool DecalNotes::LoadDecals(DecalCar& decalCar) {
  std::optional<std::vector<uint8_t>> note = ReadNote(decalCar);
  if (!note) return false;
  noteBytes = std::move(*note);
  error = 0;
  noteOffset = decalCar.NoteHeader().size();
  // The member itself is the loop counter because TransferDecal reads it to know which decal to
  // move.
  for (decal = 0; decal < decalCar.ImageCount() && error == 0; ++decal) TransferDecal(decalCar, DecalNoteDirection::kLoad);
  // The palette is applied only after every decal has moved, for only then does `noteOffset` point
  // at it.
  const bool ok = error == 0 && noteBytes.size() >= noteOffset + kNotePaletteBytes;
  if (ok) ApplyNotePalette(decalCar, noteOffset);
  // The counters are shared with the dialog and are cleared on failure too; the caller learns of
  // an error only from the result.
  noteOffset = 0;
  error = 0;
  decal = 0;
  decalBytes = 0;
  return ok;
}

// Both outer boxes and the bar's frame are centred on x = 320: 196 + 124, 212 + 108 and 230 + 90.
void DecalNotes::DrawTransferBox(int32_t row, std::string_view text, int32_t textX, int32_t textY) const {
  const bool cjk = ContainsCjkText(text);
  // The box is not told the direction, so it knows a load by comparing the text. Only the CJK
  // loading text gets the wider box.
  const bool loading = !text.empty() && text == LookupGameText("n64.paintShop.loadingDecals");
  if (cjk && loading) {
    layer->DrawBevelBox(196, row, 248, 86, 3, false, false, 128);
  } else {
    layer->DrawBevelBox(212, row, 216, 86, 3, false, false, 128);
  }
  if (!text.empty()) {
    layer->SetTextColours(0);
    layer->textStyle.size = cjk ? 14 : 13;
    layer->textStyle.align = cjk ? 1 : 0;
    layer->DrawText(text, cjk ? 160 : textX, textY, 0);
    // The style belongs to the shared layer, so the alignment is put back for the next text.
    layer->textStyle.align = 0;
  }
  layer->DrawSunkenBox(230, row + 52, 180, 20);
}

// Picks text, box and text position by code, then draws them in one place. Positions differ by
// direction because the messages do, and car select's boxes sit lower.
void DecalNotes::ShowError(int32_t code, DecalNoteDirection direction, bool fromCarSelect) const {
  // One fixed message decides the script for every code, whichever text is shown in the end.
  const bool cjk = ContainsCjkText(LookupGameText("n64.paintShop.controllerPakNotInserted"));
  const bool saving = direction == DecalNoteDirection::kSave;
  const bool k = fromCarSelect;
  const char* key = nullptr;
  LayerRect box;
  int32_t tx = 0, ty = 0, lineHeight = 14;
  std::span<const int32_t> advances;
  static constexpr std::array<int32_t, 3> kJapaneseAdvances = {12, 18, 12};
  static constexpr std::array<int32_t, 5> kAdvances = {12, 12, 18, 12, 12};
  switch (code) {
    case kPakWriteFailed:
      key = saving ? "n64.paintShop.writeFailed" : "n64.paintShop.readFailed";
      box = {saving ? 189 : 181, k ? 226 : 204, saving ? 262 : 278, 72};
      tx = saving ? 102 : 98;
      ty = k ? 128 : 117;
      break;
    case kPakDamagedNote:
      // The game's own text for bad data where the pack has it; no note
      // text says "damaged", so without it the player reads ours.
      key = "n64.paintShop.loadBadData";
      box = {181, k ? 226 : 204, 278, 72};
      tx = 98;
      ty = k ? 128 : 117;
      break;
    case kPakNoNote:
      key = saving ? "n64.paintShop.saveFailed" : "n64.paintShop.decalsNotFound";
      box = {saving ? 186 : 199, k ? 226 : 204, saving ? 268 : 242, 72};
      tx = saving ? 101 : 107;
      ty = k ? 128 : 117;
      break;
    case kPakNoSpace:
    case kPakTooManyNotes: {
      key = "n64.paintShop.decalPagesFull";
      const int32_t g = k ? 219 : 175;
      // Text that is not CJK gets five line advances instead of three, so its box starts 24 higher
      // and is 48 taller.
      const int32_t y = cjk ? g : g - 24;
      box = {cjk ? 185 : 165, y, cjk ? 270 : 309, cjk ? 130 : 178};
      tx = cjk ? 100 : 90;
      // Text positions are in units twice as large as the box's, hence the halving: a box at y =
      // 219 puts the text at (219 + 30) / 2 = 124.
      ty = (y + 30) / 2;
      lineHeight = 12;
      advances = cjk ? std::span<const int32_t>(kJapaneseAdvances) : std::span<const int32_t>(kAdvances);
      break;
    }
    case kPakTransferFailed:
      key = saving ? "n64.paintShop.saveTransferFailed" : "n64.paintShop.loadTransferFailed";
      box = {saving ? 186 : 182, k ? 226 : 204, saving ? 267 : 276, 72};
      tx = saving ? 100 : 98;
      ty = k ? 128 : 117;
      break;
    // Any other code, 0 included, draws nothing.
    default:
      return;
  }
  layer->DrawPanel(box.x, box.y, box.w, box.h);
  layer->SetTextColours(k ? 1 : 0);
  layer->textStyle.size = cjk ? 14 : 12;
  layer->textStyle.align = 0;
  std::string_view text;
  if (code == kPakDamagedNote) {
    const GameText* texts = GetGameText();
    // Find is used here because its null result tells that the pack lacks the text, which is when
    // the built-in wording steps in.
    const std::string* own = texts != nullptr ? texts->Find(key) : nullptr;
    text = own != nullptr ? std::string_view(*own) : kDamagedDecalNoteText;
  } else {
    text = LookupGameText(key);
  }
  layer->DrawText(text, tx, ty, lineHeight, advances);
}

// A frame of 0.040 s gives one tick and carries about 0.0067 s; the second whole tick in it is
// dropped. Below 60 frames a second the dialog therefore runs slower instead of moving two decals
// in a frame.
bool AdvanceNoteTick(float& accumulator, float seconds) {
  constexpr float kTick = 0.016666668f;
  accumulator += seconds;
  const bool tick = accumulator >= kTick;
  // At most one tick a frame: the remainder keeps only what is below a tick.
  if (tick) accumulator = std::fmod(accumulator, kTick);
  return tick;
}

DecalNotes::DecalNotes() : scratch_(kDecalScratchBytes, 0) {}

DecalNoteDialog::DecalNoteDialog(std::optional<ControllerPak> pak, MenuLayer* layer, MenuScene* scene) {
  notes.pak = std::move(pak);
  notes.layer = layer;
  notes.scene = scene;
}

// A frame either shows a stored error or runs the dialog, never both. A failure is kept in
// `result`, its message appears from the next frame on, and the dialog finishes only when the
// player presses a button.
bool DecalNoteDialog::Process(SceneRenderer& frameRenderer, float seconds, const MenuInput& input, DecalCar& decalCar,
                              bool& finished) {
  notes.layer->BeginFrame(frameRenderer);
  const bool tick = AdvanceNoteTick(tickAccumulator_, seconds);
  pad_.buttons = input.flags;
  if (input.enter) pad_.buttons |= kNoteSelect;
  // Escape counts only on the frame it goes down, so holding it is one cancel. `escapeHeld_` must
  // be updated after this test.
  if (input.escape && !escapeHeld_) pad_.buttons |= kNoteCancel;
  escapeHeld_ = input.escape;
  // Has to follow the lines that gather the buttons, since it works on the finished set.
  MaskConsumedButtons(&pad_);
  if (result != 0) {
    notes.ShowError(result, DecalNoteDirection::kLoad, true);
    if (ConsumeButtons(&pad_, kNoteSelect | kNoteCancel) != 0) done_ = true;
  } else if (!done_) {
    const DecalNoteFrame frame = notes.Run(decalCar, DecalNoteDirection::kLoad, true, pad_, tick);
    result = frame.error;
    done_ = frame.done;
  }
  notes.layer->FlushQuads();
  finished = done_;
  // Taken before the reset below, which would make a confirmed failure look like a load. The reset
  // leaves the dialog ready for another run.
  const bool loaded = result == 0;
  if (finished) {
    result = 0;
    done_ = false;
  }
  return finished && loaded;
}

namespace {

// The row of the transfer box and the y of its text: lower in front of car select.
int32_t TransferRow(bool fromCarSelect) { return fromCarSelect ? 219 : 197; }
// Follows TransferRow in the text's larger units: (219 + 30) / 2 = 124 and (197 + 30) / 2 = 113.
int32_t TransferTextY(bool fromCarSelect) { return fromCarSelect ? 124 : 113; }

}  // namespace

// Sets up on the first call, then does one Step and one Draw a frame until the state is kEnded or
// kCancelled. Both clear `active`, so the next call starts a new dialog.
DecalNoteFrame DecalNotes::Run(DecalCar& decalCar, DecalNoteDirection direction, bool fromCarSelect, PadState& pad,
                               bool tick) {
  if (!active) {
    active = true;
    error = 0;
    decal = frames = 0;
    noteOffset = decalBytes = 0;
    listed = false;
    state = fromCarSelect ? DecalNoteState::kFadeMusic : DecalNoteState::kAsk;
  }
  state = Step(decalCar, direction, fromCarSelect, pad, tick);
  Draw(direction, fromCarSelect);
  DecalNoteFrame frame;
  // The question can only be cancelled before the fade begins, so the music needs no restoring
  // here.
  if (state == DecalNoteState::kCancelled) {
    active = false;
    frame.done = frame.closed = true;
    return frame;
  }
  if (state != DecalNoteState::kEnded) return frame;
  active = false;
  // Every other ending brings the music back, errors and a declined overwrite included.
  if (scene != nullptr) scene->FadeTo(1.0f);
  if (error != 0) {
    // `done` stays false on an error. The caller keeps the code and draws it with ShowError, as
    // DecalNoteDialog::Process does; calling Run again would start the dialog over.
    frame.error = error;
    frame.closed = !fromCarSelect && ConsumeButtons(&pad, kNoteConfirmError) != 0;
    return frame;
  }
  frame.done = true;
  frame.closed = !fromCarSelect;
  return frame;
}

DecalNoteState DecalNotes::Step(DecalCar& decalCar, DecalNoteDirection direction, bool fromCarSelect, PadState& pad,
                                bool tick) {
  using State = DecalNoteState;
  const bool saving = direction == DecalNoteDirection::kSave;
  // What a frame shows and signals lasts for that frame only; a state that wants it must set it
  // again.
  view = DecalNoteView::kNothing;
  progress = -1;
  loadBegins = carMatchesNote = false;
  switch (state) {
    case State::kFadeMusic:
      // The fade is asked for in a state of its own, so it is started once and not on each waiting
      // frame.
      if (scene != nullptr) scene->FadeTo(0.0f);
      return State::kAwaitFade;
    case State::kAwaitFade:
      // The order of the tests matters: `frames` goes up only once the fade is over and only on a
      // tick.
      if ((scene == nullptr || scene->MusicFadeDone()) && tick && ++frames >= 4) {
        frames = 0;
        return State::kBegin;
      }
      return State::kAwaitFade;
    case State::kAsk:
      view = DecalNoteView::kQuestion;
      if (ConsumeButtons(&pad, kNoteSelect) != 0) return State::kFadeMusic;
      if (ConsumeButtons(&pad, kNoteCancel) != 0) return State::kCancelled;
      return State::kAsk;
    case State::kBegin:
      return State::kOpenNote;
    case State::kConfirmOverwrite:
      view = DecalNoteView::kConfirmOverwrite;
      if (ConsumeButtons(&pad, kNoteSelect) != 0) return State::kTransfer;
      // Ends through kEnded, not kCancelled, because the music is already faded out and Run must
      // bring it back. The error is still 0, so the dialog counts as done.
      if (ConsumeButtons(&pad, kNoteCancel) != 0) return State::kEnded;
      return State::kConfirmOverwrite;
    case State::kOpenNote: {
      noteOffset = decalCar.NoteHeader().size();
      decalBytes = 0;
      decal = frames = 0;
      newNote = false;
      replacesNote = false;
      auto note = ReadNoteChecked(decalCar);
      State next = State::kTransfer;
      if (note && !saving) {
        noteBytes = std::move(*note);
      } else if (note) {
        noteBytes = std::move(*note);
        // Brings the old note to the full size, with zeros for a short one. Bytes that the
        // transfer does not write keep their old values.
        noteBytes.resize(kDecalNoteBytes, 0);
        next = State::kConfirmOverwrite;
      } else if (!saving) {
        // A missing note and one refused as not this car's both read as "no note"; only a damaged
        // or unreadable one gets the message of its own.
        const bool there = note.error() == SaveReadFault::kDamaged || note.error() == SaveReadFault::kUnreadable;
        error = there ? kPakDamagedNote : kPakNoNote;
        next = State::kEnded;
      } else if (note.error() == SaveReadFault::kUnreadable) {
        // A note under this name that cannot be read may hold the player's
        // decals: the store never writes over it, so the save fails before
        // a transfer that could not end in one.
        const std::optional<ControllerPak> store = PakFor(decalCar);
        const std::filesystem::path folder = store ? store->DirectoryFor(decalCar.NoteName()) : std::filesystem::path();
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The note %s in %s is left as it is: %s.",
                     decalCar.NoteName().c_str(), PrintableText(folder.string()).c_str(),
                     NoteLeftCause(folder / decalCar.NoteName()).c_str());
        error = kPakWriteFailed;
        next = State::kEnded;
      } else {
        // A note of this name the car cannot use is replaced: its pages
        // are free for the new one, or a stale note would block every save.
        replacesNote = note.error() == SaveReadFault::kRefused;
        const std::string replacing = replacesNote ? decalCar.NoteName() : std::string();
        const std::optional<ControllerPak> store = PakFor(decalCar);
        // Empty both without a store and when the folder cannot be listed; the branches below tell
        // the two apart.
        const std::optional<uint64_t> free = store ? store->FreeBytes(replacing) : std::nullopt;
        // Exactly kDecalNoteBytes free is enough.
        if (free && *free > kDecalNoteBytes - 1) {
          newNote = true;
        } else if (store && !free) {
          // A folder that cannot be listed is no empty pak.
          SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The saves folder %s cannot be listed (%s); the decals are not saved.",
                       PrintableText(store->NotesDirectory().string()).c_str(), std::strerror(errno));
          error = kPakWriteFailed;
          next = State::kEnded;
        } else {
          // Reached when there is too little room and also when there is no pak at all.
          error = kPakNoSpace;
          next = State::kEnded;
        }
      }
      if (next == State::kTransfer) {
        view = DecalNoteView::kTransfer;
        // Raised before the car is touched: the first decal moves on the third tick from here at
        // the earliest.
        loadBegins = !saving && !fromCarSelect;
      }
      return next;
    }
    case State::kTransfer: {
      view = DecalNoteView::kTransfer;
      // Only ticks are counted. The first two just show the box, the third moves decal 0, and each
      // later tick moves one more.
      if (!tick || ++frames <= 2) return State::kTransfer;
      // Work done once per dialog, before the first decal: the note limit, the empty buffer and
      // the header.
      if (!listed) {
        listed = true;
        // Overwriting a usable note does not change how many there are, so the limit is checked
        // only for a new one.
        if (newNote) {
          const std::optional<ControllerPak> store = PakFor(decalCar);
          std::vector<NoteEntry> notes;
          try {
            if (store) notes = store->ListNotes();
          } catch (const std::filesystem::filesystem_error& listing) {
            SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "The saves folder %s cannot be listed (%s); the decals are not saved.",
                         PrintableText(listing.path1().string()).c_str(), listing.code().message().c_str());
            error = kPakWriteFailed;
            return State::kEnded;
          }
          if (replacesNote) {
            const std::string name = decalCar.NoteName();
            // The note being replaced does not count: with sixteen notes and this one among them,
            // fifteen are left and the save goes on.
            std::erase_if(notes, [&name](const NoteEntry& entry) { return entry.name == name; });
          }
          if (notes.size() >= kMaxNotes) {
            error = kPakTooManyNotes;
            return State::kEnded;
          }
          // The buffer must have its full size before the header and decals are copied in, as
          // those copies do not grow it.
          noteBytes.assign(kDecalNoteBytes, 0);
        }
        if (saving) {
          const std::vector<uint8_t> header = decalCar.NoteHeader();
          std::copy(header.begin(), header.end(), noteBytes.begin());
        }
      }
      if (decal < decalCar.ImageCount()) {
        TransferDecal(decalCar, direction);
        // A save that fails here has written nothing to the store.
        if (error != 0) return State::kEnded;
        // The bar runs from 231 to 409, 178 wide, and is full at 15616 bytes: an offset of 7808
        // gives 231 + 89 = 320. The minimum of 232 keeps a sliver visible.
        progress = std::max<int32_t>(232, 231 + static_cast<int32_t>(noteOffset * 178 / 15616));
        ++decal;
        return State::kTransfer;
      }
      decal = 0;
      progress = 409;
      return State::kPalette;
    }
    case State::kPalette:
      // Guards both directions, since the save below writes into the buffer by index.
      if (noteBytes.size() < noteOffset + kNotePaletteBytes) {
        error = kPakTransferFailed;
      } else if (saving) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Saving color palette.");
        for (int c = 0; c < 16; ++c) {
          const uint16_t value = decalCar.PaletteColor(kPaletteImage, c);
          // High byte first, as ApplyNotePalette reads it.
          noteBytes[noteOffset + static_cast<uint64_t>(c) * 2] = static_cast<uint8_t>(value >> 8);
          noteBytes[noteOffset + static_cast<uint64_t>(c) * 2 + 1] = static_cast<uint8_t>(value);
        }
        const std::optional<ControllerPak> store = PakFor(decalCar);
        // The store keeps a copy of a note of this name that the car cannot
        // use, and leaves one that cannot be read as it is.
        const SaveValidator check = [&decalCar](std::span<const uint8_t> bytes) { return decalCar.IsValidNote(bytes); };
        // The only write of the whole save: the finished note goes to the store in one piece.
        if (!store || !store->WriteNote(decalCar.NoteName(), noteBytes, check)) {
          error = kPakWriteFailed;
        }
      } else {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Loading color palette.");
        ApplyNotePalette(decalCar, noteOffset);
      }
      if (error != 0) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Controller Pak error %d.", static_cast<int>(error));
        return State::kEnded;
      }
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "%s", saving ? "Saved color palette." : "Loaded color palette.");
      // Holds after a save as well as a load, but is set only for the paint shop.
      carMatchesNote = !fromCarSelect;
      return State::kFinished;
    case State::kFinished:
      decal = frames = 0;
      noteOffset = decalBytes = 0;
      return State::kEnded;
    case State::kEnded:
    case State::kCancelled:
      break;
  }
  return state;
}

// Works only from `view` and `progress`, so Step must have run first in the same frame.
void DecalNotes::Draw(DecalNoteDirection direction, bool fromCarSelect) const {
  const bool saving = direction == DecalNoteDirection::kSave;
  switch (view) {
    case DecalNoteView::kNothing:
      break;
    case DecalNoteView::kQuestion: {
      const std::string_view question =
          LookupGameText(saving ? "n64.paintShop.saveDecalsQuestion" : "n64.paintShop.loadDecalsQuestion");
      const bool cjk = ContainsCjkText(question);
      if (cjk) {
        layer->DrawPanel(170, 200, 300, 80);
      } else {
        layer->DrawPanel(220, 200, 200, 80);
      }
      layer->SetTextColours(0);
      layer->textStyle.size = 14;
      layer->textStyle.align = 0;
      layer->DrawText(question, cjk ? 94 : 119, 116);
      // The button positions are worked out from the images' sizes, so without both images no
      // buttons are drawn.
      if (layer->selectButtonImage != nullptr && layer->cancelButtonImage != nullptr) {
        layer->DrawOkCancel(272 - layer->selectButtonImage->width, layer->selectButtonImage->width + 242 - (cjk ? 50 : 0),
                            layer->cancelButtonImage->width + 310 + (cjk ? 50 : 0), cjk ? 186 : 236, cjk ? 354 : 304);
      }
      break;
    }
    case DecalNoteView::kConfirmOverwrite: {
      layer->DrawPanel(214, 187, 212, 106);
      const std::string_view text = LookupGameText("n64.paintShop.confirmOverwrite");
      const bool cjk = ContainsCjkText(text);
      layer->SetTextColours(0);
      layer->textStyle.align = 0;
      layer->textStyle.size = cjk ? 14 : 13;
      layer->DrawText(text, cjk ? 121 : 114, cjk ? 113 : CentreTextLines(text, 108, 2, 14), 14);
      if (layer->selectButtonImage != nullptr && layer->cancelButtonImage != nullptr) {
        layer->DrawOkCancel(285 - layer->selectButtonImage->width, layer->selectButtonImage->width + 238,
                            layer->cancelButtonImage->height + 314, 232, 308);
      }
      break;
    }
    case DecalNoteView::kTransfer: {
      const int32_t row = TransferRow(fromCarSelect);
      if (saving) {
        DrawTransferBox(row, LookupGameText("n64.paintShop.savingDecals"), 115, TransferTextY(fromCarSelect));
      } else {
        DrawTransferBox(row, LookupGameText("n64.paintShop.loadingDecals"), 114, TransferTextY(fromCarSelect));
      }
      // `progress` is the bar's right edge, not its width. The bar stays one unit inside the
      // sunken box, which starts at 230 and row + 52.
      if (progress >= 0) layer->FillRect(231, row + 53, progress, row + 71, 0, 0, 192);
      break;
    }
  }
}

}  // namespace brackwind
