#include "disc/known_disc_layouts.h"

namespace brackwind {

std::span<const std::string_view> KnownDiscLayoutDigests() {
  // Empty until filled from an original disc image; the layout it selects is
  // in KnownDiscLayout.
  return {};
}

}  // namespace brackwind
