#pragma once
// The entry of the disc-image readers: picks the reader by the image file's
// extension, tries the fall-backs of a bare BIN, and reads decoded images
// through the plain readers.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdl/import_progress.h"
#include "disc/disc_track.h"
#include "disc/known_disc_layouts.h"
#include "disc/temporary_disc.h"

namespace brackwind {

// The track list of the image at path. Every file the image consists of, or
// that was consulted, is appended to files (also on failure). knownDigests
// selects the known single-file layouts of a bare BIN.
std::expected<DiscTrackList, std::string> ReadDiscImage(
    const std::filesystem::path& path, const ImportProgress& progress, std::vector<std::filesystem::path>& files,
    std::span<const std::string_view> knownDigests = KnownDiscLayoutDigests());

// ReadDiscImage, handing back through files (when given, and only on
// success) the sorted files of the image without duplicates; files of a
// decoded image are its sources, never the temporary file.
std::expected<DiscTrackList, std::string> OpenDiscImage(const std::filesystem::path& path,
                                                        const ImportProgress& progress = {},
                                                        std::vector<std::filesystem::path>* files = nullptr);

// Reads a decoder's result as a plain image: files becomes its sources and
// every track shares its temporary storage.
std::expected<DiscTrackList, std::string> OpenDecodedDisc(DecodedDisc decoded,
                                                          std::vector<std::filesystem::path>& files);

}  // namespace brackwind
