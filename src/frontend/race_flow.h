#pragma once
// The bridge between the menus and a race: the level and track mappings,
// championship scoring, the season's advance with its unlocks and bonuses,
// the automatic save after a race, the extra tracks' records in the
// settings, and the three Controller Pak notes the menus keep.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/season_data.h"
#include "sdl/controller_pak.h"

namespace brackwind {

class MenuContext;

inline constexpr std::string_view kSeasonNoteName = "HEXFIELD SEASON";
inline constexpr size_t kSeasonNoteBytes = 512;
inline constexpr size_t kOptionsNoteBytes = 256;
inline constexpr size_t kGhostNoteBytes = 0x3A00;

// Menu track 0..14 to the race's track number; -1 for anything else.
int32_t MenuTrackToEngineTrack(int32_t menuTrack);
// The menus count levels 0..10, the race 0..9.
int32_t EngineLevelFromMenu(int32_t menuLevel);
// Back again: a level the race left alone gives the menu level it came from.
int32_t MenuLevelFromEngine(int32_t engineLevel, int32_t menuLevel);
// Championship points for a finishing place (0 first).
int32_t ChampionshipPoints(int32_t place);

// After a championship race: the race counter moves on, a finished season
// is passed or restarted, all six seasons completed give their bonuses, and
// the next race's track and weather are unlocked. The messages for the
// results screen; nothing in other modes.
std::vector<std::string> AdvanceSeason(const MenuContext& menus, SeasonData& season);

// The season note (and the extra tracks' records, and a new time-attack
// ghost) when the settings ask for auto-save; false when any write failed.
bool AutoSaveRaceProgress(MenuContext& menus);

// The extra tracks' records in the settings' [Records]. Loading resets
// invalid values to "0"; saving restores the settings when the file cannot
// be written.
void LoadExtraTrackRecords(MenuContext& menus);
bool SaveExtraTrackRecords(MenuContext& menus);
// A record time as the settings keep it: the C locale's shortest text that
// reads back to the same float.
std::string FormatRecordTime(float seconds);

// The note layouts.
void EncodeSeasonNote(const SeasonData& season, std::span<uint8_t, kSeasonNoteBytes> note);
void DecodeSeasonNote(std::span<const uint8_t> note, SeasonData& season);
std::vector<uint8_t> EncodeOptionsNote(int32_t bgmLevel, int32_t sfxLevel, bool milesPerHour,
                                       const SeasonData& season);

// Notes in the menus' store, checked before use.
std::optional<std::vector<uint8_t>> ReadSavedNote(const MenuContext& menus, std::string_view name);
// ReadSavedNote with the reason it gave nothing.
std::expected<std::vector<uint8_t>, SaveReadError> ReadSavedNoteChecked(const MenuContext& menus,
                                                                       std::string_view name);
bool ValidateSeasonNote(const MenuContext& menus, std::span<const uint8_t> note);
bool WriteSeasonNote(const MenuContext& menus, const SeasonData& season);
bool WriteOptionsNote(const MenuContext& menus, int32_t player);
// Why a note could not be loaded or saved.
// kUnreadable: a note is there that cannot be read (the log says why).
enum class NoteError : int32_t { kNone, kNotFound, kStoreFull, kWriteFailed, kGhostTooLarge, kNoGhost, kUnreadable };

// kNoGhost when no ghost is kept (a length of 8 or less: none driven or
// loaded yet, or reset; nothing is written), kWriteFailed when the note or
// its frames could not be written, kGhostTooLarge when the ghost does not
// fit a note.
NoteError WriteGhostNote(const MenuContext& menus);
// Decodes a checked season note into both players' data; with keepOptions
// the other player keeps its car options.
bool ApplySeasonNote(MenuContext& menus, std::span<const uint8_t> note, int32_t player, bool keepOptions);
// Takes a checked ghost note as the kept ghost, with its frames when the
// frames file belongs to it; unlocks its track and car. Frames that are
// there but cannot be read leave the ghost as it was (false, the log
// saying why, `framesUnreadable` set): it would play from its input alone.
bool LoadGhostNote(MenuContext& menus, std::span<const uint8_t> note, bool* framesUnreadable = nullptr);
// An options note's levels, unit and car options (for that player).
void ApplyOptionsNote(MenuContext& menus, std::span<const uint8_t> note, int32_t player);
// The season and options notes, then the settings' SFX level, at start.
void LoadSavedNotes(MenuContext& menus);

// The settings' Game/SfxVolume and Game/Units; false (settings restored)
// when the file cannot be written.
bool SaveSfxVolumeSetting(MenuContext& menus);
bool SaveUnitsSetting(MenuContext& menus);

}  // namespace brackwind
