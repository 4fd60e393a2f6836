// The SHA-1 digests of the four cartridge releases (big-endian images), in
// release order usa, jpn, eur, asia. They can only be taken from the
// original cartridges; until someone who holds them fills them in, they are
// empty and no image is accepted.
#include "convert/cartridge_tables.h"

namespace brackwind::cartridge_data {

const std::array<std::string_view, 4> kReleaseDigests = {"", "", "", ""};

}  // namespace brackwind::cartridge_data
