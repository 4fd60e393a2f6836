#pragma once
// The race engine's texts in the chosen language.

namespace brackwind {

// Fills the race engine's table of its 302 texts from the published
// GameText, each key looked up as Lookup does (a missing key reported once
// and shown as itself). Without game text, or with an empty table, logs
// "Missing race strings." and leaves the engine's table empty.
void FillRaceStrings();

}  // namespace brackwind
