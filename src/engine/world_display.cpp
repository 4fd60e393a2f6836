#include "engine/world_display.h"

namespace brackwind {

DisplayListCursor displayList;
CurrentView currentView;

void AppendCommand(std::uint32_t w0, std::uint32_t w1) {
  if (displayList.next == nullptr || displayList.next >= displayList.end) {
    ++displayList.dropped;
    return;
  }
  *displayList.next++ = GfxCommand{w0, w1};
}

}  // namespace brackwind
