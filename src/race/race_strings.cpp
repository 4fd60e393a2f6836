/*
 * Copies the looked-up race texts into one heap block of null-terminated strings and passes it to
 * the engine with a pointer to the start of each text.
 */
#include "race/race_strings.h"

#include <SDL3/SDL_log.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/hud_race_strings.h"
#include "render/game_text.h"

namespace brackwind {

void FillRaceStrings() {
  // The old table is dropped first, so both early returns below leave none of its texts behind.
  FreeRaceStrings();
  GameText* text = GetGameText();
  if (text == nullptr || text->Table().empty()) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Missing race strings.");
    return;
  }
  std::vector<std::string_view> texts;
  texts.reserve(kRaceStringCount);
  size_t total = 0;
  for (int number = 1; number <= kRaceStringCount; ++number) {
    texts.push_back(text->Lookup(RaceStringKeyOf(number)));
    // The extra byte is the terminator, so a 4-character text takes 5 and the copy below ends with
    // used equal to total.
    total += texts.back().size() + 1;
  }
  char* block = static_cast<char*>(std::malloc(total));
  if (block == nullptr) {
    return;
  }
  std::array<const char*, kRaceStringCount> pointers{};
  size_t used = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(block + used, texts[i].data(), texts[i].size());
    block[used + texts[i].size()] = '\0';
    pointers[i] = block + used;
    used += texts[i].size() + 1;
  }
  // The engine owns the block from here and frees it with std::free.
  AdoptRaceStrings(pointers.data(), block, total, used);
}

}  // namespace brackwind
