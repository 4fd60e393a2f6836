/*
 * Appends commands at one shared cursor, which advances only while there is room; with no list
 * set, commands are merely counted.
 */
#include "engine/world_display.h"

namespace brackwind {

DisplayListCursor displayList;
CurrentView currentView;

void AppendCommand(std::uint32_t w0, std::uint32_t w1) { AppendCommand(GfxCommand{w0, w1}); }

void AppendCommand(const GfxCommand& command) {
  if (displayList.next == nullptr || displayList.next >= displayList.end) {
    ++displayList.dropped;
    return;
  }
  *displayList.next++ = command;
}

}  // namespace brackwind
