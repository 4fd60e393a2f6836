/*
 * Picks a reader by the lower-cased file extension and gathers the paths that the result was drawn
 * from. OpenDiscImage calls ReadDiscImage, which passes on to a format reader, to the search for a
 * bare BIN, or to a decoder for compressed images. A decoded image goes through OpenDecodedDisc,
 * which opens it with OpenDiscImage again, so the three functions call one another in a ring. The
 * files list is shared along this path and is filled as the work goes on.
 */
#include "disc/disc_image.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "disc/alcohol_mds.h"
#include "disc/blindwrite.h"
#include "disc/clone_cd.h"
#include "disc/disc_juggler.h"
#include "disc/isz_decoder.h"
#include "disc/nero_nrg.h"
#include "disc/pdi_decoder.h"
#include "disc/plain_images.h"
#include "sdl/sha1.h"
#include "sdl/text.h"

namespace brackwind {
namespace {

constexpr const char* kUnsupported = "Unsupported disc image format.";

std::filesystem::path WithExtension(std::filesystem::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

// Asks the file system whether both paths reach the same file, so different spellings of a path
// still match. An error, such as a missing file, counts as different.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

// A bare BIN: a CUE sheet beside it or in its folder, then the known layout,
// then the ISO data track with the audio found beside or inside it.
std::expected<DiscTrackList, std::string> ReadBareBin(const std::filesystem::path& path,
                                                      std::vector<std::filesystem::path>& files,
                                                      std::span<const std::string_view> knownDigests) {
  const std::filesystem::path cue = FindCompanionFile(WithExtension(path, ".cue"));
  std::error_code ec;
  // A sheet with the same base name settles the matter: its result is returned even if it is an
  // error, and the later steps are not tried.
  if (std::filesystem::is_regular_file(cue, ec)) {
    files.push_back(cue);
    return ReadCueSheet(cue);
  }

  // A bare file name has an empty parent path, which could not be listed.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  files.push_back(folder);
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that cannot be listed is no failure; the search goes on with the image itself.
  if (!ec) {
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
      const std::filesystem::path& entry = it->path();
      if (LowerAscii(NarrowPath(entry.extension())) != ".cue") continue;
      auto sheet = ReadCueSheet(entry);
      // Unlike the sheet of the same name, an unreadable one here is merely passed over.
      if (!sheet) continue;
      // Only a data track counts as a match, so a sheet that uses this file just for audio is not
      // taken.
      const bool names = std::any_of(sheet->begin(), sheet->end(), [&](const DiscTrack& track) {
        return !track.audio && SameFile(track.path, path);
      });
      if (names) {
        files.push_back(entry);
        return sheet;
      }
    }
  }

  // Left empty if the file cannot be opened. The inner block closes the stream before the image is
  // examined further.
  std::optional<std::string> digest;
  {
    std::ifstream in(path, std::ios::binary);
    if (in.is_open()) digest = Sha1HexStream(in);
  }
  if (!digest) return std::unexpected(fmt::format("Cannot read BIN image {}.", NarrowPath(path)));
  if (auto known = KnownDiscLayout(path, *digest, knownDigests)) return std::move(*known);

  const auto probe = ProbeIsoDataTrack(path);
  if (!probe) return std::unexpected("Missing readable ISO 9660 data track in BIN image.");
  // From here on the order decides: audio in the folder comes before splitting the image, and a
  // single data track is what remains when neither gives a result.
  if (auto folderTracks = ReadTrackFolder(*probe)) return std::move(*folderTracks);
  if (auto split = SplitRawBin(*probe)) return std::move(*split);
  return DiscTrackList{*probe};
}

}  // namespace

// Adds the chosen path to files before anything is opened, so the list has it even when reading
// fails. An unknown extension is an error and the content is not examined.
std::expected<DiscTrackList, std::string> ReadDiscImage(const std::filesystem::path& path,
                                                        const ImportProgress& progress,
                                                        std::vector<std::filesystem::path>& files,
                                                        std::span<const std::string_view> knownDigests) {
  files.push_back(path);
  const std::string extension = LowerAscii(NarrowPath(path.extension()));

  // Formats with a descriptor beside the data: whichever file of the set
  // was chosen, the descriptor is read (and listed as consulted).
  const auto descriptor = [&](std::string_view descriptorExtension) {
    std::filesystem::path found = FindCompanionFile(WithExtension(path, descriptorExtension));
    // Listed before it is read, so a descriptor that turns out to be invalid still appears.
    files.push_back(found);
    return found;
  };
  if (extension == ".isz" || extension == ".pdi") {
    auto decoded = extension == ".isz" ? DecodeIsz(path, progress) : DecodePdi(path, progress);
    if (!decoded) return std::unexpected(decoded.error());
    return OpenDecodedDisc(std::move(*decoded), files);
  }
  if (extension == ".bwt" || extension == ".bwi" || extension == ".bws") return ReadBlindWrite4(descriptor(".bwt"));
  if (extension == ".b5t" || extension == ".b5i") return ReadBlindWrite5(descriptor(".b5t"));
  if (extension == ".b6t" || extension == ".b6i") return ReadBlindWrite5(descriptor(".b6t"));
  if (extension == ".cdi") return ReadDiscJugglerCdi(path);
  if (extension == ".nrg") return ReadNeroNrg(path);
  if (extension == ".mds" || extension == ".mdf") return ReadAlcoholMds(descriptor(".mds"));
  if (extension == ".ccd" || extension == ".img" || extension == ".sub") return ReadCloneCd(descriptor(".ccd"));
  if (extension == ".cue") return ReadCueSheet(path);
  if (extension == ".iso") {
    const auto probe = ProbeIsoDataTrack(path);
    // Only plain 2048-byte sectors are accepted under this extension, even if the probe finds a
    // data track of another size.
    if (probe && probe->sectorSize == 2048) return DiscTrackList{*probe};
    return std::unexpected("Missing readable ISO 9660 data track.");
  }
  if (extension == ".bin") return ReadBareBin(path, files, knownDigests);
  return std::unexpected(kUnsupported);
}

// Opens the decoded image like any other, then replaces the collected files with the decoder's
// sources, whether or not the opening worked.
std::expected<DiscTrackList, std::string> OpenDecodedDisc(DecodedDisc decoded,
                                                          std::vector<std::filesystem::path>& files) {
  auto tracks = OpenDiscImage(decoded.image, {}, nullptr);
  files = std::move(decoded.sources);
  if (tracks) {
    // The decoded value ends with this call, so the tracks take its storage along with them.
    for (DiscTrack& track : *tracks) track.storage = decoded.storage;
  }
  return tracks;
}

// Passing null for files skips the gathering of paths. On failure the caller's list is left as it
// was.
std::expected<DiscTrackList, std::string> OpenDiscImage(const std::filesystem::path& path,
                                                        const ImportProgress& progress,
                                                        std::vector<std::filesystem::path>* files) {
  std::vector<std::filesystem::path> local;
  auto tracks = ReadDiscImage(path, progress, local);
  if (!tracks || files == nullptr) return tracks;
  for (const DiscTrack& track : *tracks) {
    // The paths of such a track lead to a decoded image, and the sources behind it are already in
    // the list.
    if (track.storage) continue;
    local.push_back(track.path);
    for (const DiscTrackPiece& piece : track.pieces) local.push_back(piece.path);
  }
  // Sorting brings equal paths together, and unique removes only neighbours.
  std::sort(local.begin(), local.end());
  local.erase(std::unique(local.begin(), local.end()), local.end());
  *files = std::move(local);
  return tracks;
}

}  // namespace brackwind
