// The fixture's maker of the read path's entries, kept out of line as the
// program's is: the check finds its callers by their call.
#include "pack_entry.h"

namespace brackwind {

[[gnu::noinline]] PackEntry PackTreeRoot(const std::filesystem::path& tree) { return PackEntry{tree}; }

}  // namespace brackwind
