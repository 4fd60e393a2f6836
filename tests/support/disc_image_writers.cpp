/*
 * Writes one list of tracks, or one flat image, in the layouts of several disc image formats,
 * field by field. The track writers join the sectors with PlainBin, take each track's place from
 * TrackOffsets, and assemble descriptors in Bytes buffers. Positions stored inside a descriptor
 * are either computed beforehand from fixed block sizes or noted while the buffer grows, so a
 * changed field width shifts what follows. Several writers add optional parts, reordered records
 * or split data files to exercise less common paths of a reader. WriteIsz and WritePdi work on
 * flat images and also transform the data, by compression or scrambling.
 */
#include "support/disc_image_writers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <bzlib.h>
#include <zlib.h>

#include "support/disc_fixtures.h"
#include "support/temp_dir.h"

namespace brackwind::test {
namespace {

constexpr std::uint32_t kRaw = 2352;

// Appends numbers in either byte order and places them at fixed offsets.
struct Bytes {
  // The buffer grows with the appending calls, which return the object so that fields can be
  // chained in file order. The put calls only overwrite, so their range must have been appended
  // before, usually as zeros.
  std::vector<std::uint8_t> b;

  Bytes& le(std::uint64_t v, int n) {
    // Keeps the low n bytes, n at most 8: 0x12345678 in four bytes becomes 78 56 34 12. Negative
    // values converted to unsigned come out in two's complement.
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& be(std::uint64_t v, int n) {
    // The decrement in the condition makes i run from n - 1 down to 0, highest byte first.
    for (int i = n; i-- > 0;) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& text(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  Bytes& bytes(std::span<const std::uint8_t> s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  void put_le(std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void put_be(std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  }
  std::size_t size() const { return b.size(); }
};

// Byte offset of each track within PlainBin's output; dividing by kRaw gives its first sector.
std::vector<std::uint64_t> TrackOffsets(const ImageDisc& disc) {
  std::vector<std::uint64_t> offsets;
  std::uint64_t at = 0;
  for (const ImageTrack& t : disc) {
    offsets.push_back(at);
    at += t.sectors.size();
  }
  return offsets;
}

// Widens each character to a little-endian 16-bit unit, which is right for ASCII only. No
// terminator is added; callers append one where the format has it.
std::vector<std::uint8_t> Utf16(std::string_view ascii) {
  std::vector<std::uint8_t> out;
  for (const char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> WithSubchannel(std::span<const std::uint8_t> raw, std::size_t storedSize) {
  std::vector<std::uint8_t> out;
  // Takes whole sectors only; a shorter tail is dropped. With a storedSize of 2352 the output
  // equals the input.
  for (std::size_t at = 0; at + kRaw <= raw.size(); at += kRaw) {
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + kRaw));
    // A recognizable filler of 6-bit values, the same after each sector: the first one, for k =
    // 2352, is 16464 & 0x3F = 16.
    for (std::size_t k = kRaw; k < storedSize; ++k) out.push_back(static_cast<std::uint8_t>((k * 7) & 0x3F));
  }
  return out;
}

std::vector<std::uint8_t> PlainBin(const ImageDisc& disc) {
  std::vector<std::uint8_t> bin;
  for (const ImageTrack& t : disc) bin.insert(bin.end(), t.sectors.begin(), t.sectors.end());
  return bin;
}

void WriteCloneCd(const std::filesystem::path& ccd, const ImageDisc& disc) {
  std::filesystem::path img = ccd;
  img.replace_extension(".img");
  WriteBytes(img, PlainBin(disc));
  std::string text = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=" + std::to_string(disc.size() + 3) +
                     "\r\nSessions=1\r\n[Session 1]\r\nPreGapMode=1\r\n";
  for (std::size_t i = 0; i < disc.size(); ++i) {
    // PLBA is 0 in these entries, so the track positions come from the INDEX lines below.
    text += "[Entry " + std::to_string(i) + "]\r\nSession=1\r\nPoint=0x0" + std::to_string(i + 1) + "\r\nPLBA=0\r\n";
  }
  const auto offsets = TrackOffsets(disc);
  for (std::size_t i = 0; i < disc.size(); ++i) {
    const std::uint64_t start = offsets[i] / kRaw;
    text += "[TRACK " + std::to_string(i + 1) + "]\r\nMODE=" + (disc[i].audio ? "0" : "1") + "\r\n";
    // INDEX 0 and INDEX 1 name the same sector, a pregap of no length; the first track has only
    // INDEX 1.
    if (i > 0) text += "INDEX 0=" + std::to_string(start) + "\r\n";
    text += "INDEX 1=" + std::to_string(start) + "\r\n";
  }
  WriteFile(ccd, text);
}

void WriteAlcohol(const std::filesystem::path& mds, const std::filesystem::path& secondFile, const ImageDisc& disc,
                  std::int64_t splitSector, std::size_t storedSize) {
  const std::vector<std::uint8_t> bin = WithSubchannel(PlainBin(disc), storedSize);
  // The cut falls between two stored sectors, subchannel included. splitSector must not exceed the
  // number of sectors on the disc.
  const std::size_t split = static_cast<std::size_t>(splitSector) * storedSize;
  std::filesystem::path mdf = mds;
  mdf.replace_extension(".mdf");
  WriteBytes(mdf, std::span(bin).first(split));
  WriteBytes(secondFile, std::span(bin).subspan(split));

  const std::size_t tracks = disc.size();
  const std::size_t blocks = tracks + 3;  // three lead-in entries first
  const std::size_t sessionAt = 88;
  const std::size_t trackAt = sessionAt + 24;
  // Each block begins where the previous one ends. With two tracks there are five 80-byte entries,
  // so the extra blocks start at 112 + 400 = 512, the name records at 528 and the names at 560.
  const std::size_t extraAt = trackAt + blocks * 80;
  const std::size_t namesBlockAt = extraAt + tracks * 8;
  const std::size_t namesAt = namesBlockAt + 2 * 16;
  Bytes d;
  // Must come to exactly 88 bytes, the value of sessionAt: 22 bytes of fields, zeros up to 80, the
  // session offset and four more zeros.
  d.text("MEDIA DESCRIPTOR").le(1, 1).le(5, 1).le(0, 2).le(1, 2).zeros(80 - 22).le(sessionAt, 4).zeros(4);
  // The session block is 24 bytes, which puts the first entry at trackAt. The start of -150 is
  // stored as 0xFFFFFF6A.
  d.le(static_cast<std::uint32_t>(-150), 4).le(PlainBin(disc).size() / kRaw, 4).le(1, 2).le(blocks, 1).le(3, 1);
  d.le(1, 2).le(tracks, 2).zeros(4).le(trackAt, 4);
  for (std::size_t p = 0; p < 3; ++p) {
    d.le(0x01, 1).zeros(3).le(0xA0 + p, 1).zeros(75);
  }
  const auto offsets = TrackOffsets(disc);
  for (std::size_t i = 0; i < tracks; ++i) {
    const std::size_t at = d.size();
    d.zeros(80);
    d.b[at] = disc[i].audio ? 0xA9 : 0xAA;
    d.b[at + 1] = storedSize == kRaw ? 0 : 8;
    d.b[at + 4] = static_cast<std::uint8_t>(i + 1);
    d.put_le(at + 12, extraAt + i * 8, 4);
    d.put_le(at + 16, storedSize, 2);
    // The start sector and byte offset count through both data files as one stream. A track at
    // sector 100 with 2448 stored bytes per sector has offset 244800, even when that lies in the
    // second file.
    d.put_le(at + 36, offsets[i] / kRaw, 4);
    d.put_le(at + 40, offsets[i] / kRaw * storedSize, 8);
    d.put_le(at + 48, 2, 4);
    d.put_le(at + 52, namesBlockAt, 4);
  }
  for (const ImageTrack& t : disc) d.le(0, 4).le(static_cast<std::uint64_t>(t.sectorCount()), 4);
  // The first data file is named by a wildcard in single bytes, the second by its real name in
  // 16-bit units; the 0 or 1 in each name record tells the two encodings apart.
  const std::string narrow = "*.mdf";
  const auto wide = Utf16(secondFile.filename().string());
  d.le(namesAt, 4).le(0, 4).zeros(8);
  // The second name follows the first and its zero byte, 5 + 1 = 6 bytes after namesAt.
  d.le(namesAt + narrow.size() + 1, 4).le(1, 4).zeros(8);
  d.text(narrow).zeros(1).bytes(wide).zeros(2);
  WriteBytes(mds, d.b);
}

void WriteNero(const std::filesystem::path& nrg, const ImageDisc& disc, bool newFooter, std::size_t storedSize,
               std::size_t pregapSectors) {
  Bytes f;
  const std::vector<std::uint8_t> stored = WithSubchannel(PlainBin(disc), storedSize);
  // The two footer versions differ in the width of file offsets, 8 or 4 bytes, both big-endian.
  const int width = newFooter ? 8 : 4;
  const bool sub = storedSize != kRaw;
  std::vector<std::uint64_t> pregaps;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> lengths;
  for (std::size_t from = 0; const ImageTrack& t : disc) {
    // A pregap of bytes no track holds, so that a reader that starts a
    // track there shows it.
    pregaps.push_back(f.size());
    f.bytes(std::vector<std::uint8_t>(pregapSectors * storedSize, 0xEE));
    offsets.push_back(f.size());
    lengths.push_back(static_cast<std::uint64_t>(t.sectorCount()) * storedSize);
    // from walks through the stored sectors, which have no pregaps, while the recorded offsets
    // count them. Without a pregap the two recorded positions of a track are equal.
    f.bytes(std::span(stored).subspan(from, static_cast<std::size_t>(lengths.back())));
    from += static_cast<std::size_t>(lengths.back());
  }
  // The chunk list starts here, after the sector data, and the footer points back to it. A chunk
  // is a four-letter name, a big-endian length and that many bytes.
  const std::uint64_t chunks = f.size();
  // A chunk the reader skips.
  f.text("CUEX").be(8, 4).zeros(8);
  Bytes dao;
  dao.zeros(20).le(1, 1).le(disc.size(), 1);
  for (std::size_t i = 0; i < disc.size(); ++i) {
    dao.zeros(12).be(storedSize, 2).le(disc[i].audio ? (sub ? 16 : 7) : (sub ? 15 : 5), 1).zeros(3);
    // Pregap start, track start and track end, as absolute file offsets; the end is exclusive.
    dao.be(pregaps[i], width).be(offsets[i], width).be(offsets[i] + lengths[i], width);
  }
  f.text(newFooter ? "DAOX" : "DAOI").be(dao.size(), 4).bytes(dao.b);
  if (newFooter) {
    // The same tracks again as an ETN list: the DAO list is the one taken.
    Bytes etn;
    for (std::size_t i = 0; i < disc.size(); ++i) {
      // This list gives a single mode code to data and audio alike and has no pregaps, so a reader
      // that took it would show different tracks.
      etn.be(offsets[i], 8).be(lengths[i], 8).be(sub ? 15 : 5, 4).zeros(12);
    }
    f.text("ETN2").be(etn.size(), 4).bytes(etn.b);
  }
  f.text("SINF").be(4, 4).be(disc.size(), 4);
  f.text("END!").be(0, 4);
  if (newFooter) {
    // The footer has to be the last thing in the file, since a reader finds it from the end: 12
    // bytes in this form, 8 in the other.
    f.text("NER5").be(chunks, 8);
  } else {
    f.text("NERO").be(chunks, 4);
  }
  WriteBytes(nrg, f.b);
}

void WriteBlindWrite4(const std::filesystem::path& bwt, const std::filesystem::path& data, const ImageDisc& disc) {
  WriteBytes(data, PlainBin(disc));
  const std::string dataName = data.filename().string();
  const auto offsets = TrackOffsets(disc);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < disc.size(); ++i) order.push_back(i);
  // The second track's record comes before the first one's, so a reader has to go by the track
  // number and not by the order.
  if (order.size() >= 2) std::swap(order[0], order[1]);

  Bytes d;
  d.text("BLINDWRITE TOC FILE").zeros(12);
  for (int i = 0; i < 3; ++i) d.le(0, 4);
  // One more than the tracks, for the 0xA0 record that comes first and describes no track.
  d.le(disc.size() + 1, 4);
  d.le(dataName.size(), 4).text(dataName);
  d.le(0, 4).zeros(4).le(0, 1);
  // Appends one record: a length-prefixed name, which may be empty, 59 bytes with the fields at
  // fixed places, and 15 zero words. The start is stored twice, and the end is exclusive.
  const auto record = [&](std::string_view ownName, std::uint8_t point, std::uint8_t mode, std::uint64_t base,
                          std::int64_t baseSector, std::int64_t start, std::int64_t end) {
    d.le(ownName.size(), 4).text(ownName);
    const std::size_t at = d.size();
    d.zeros(59);
    d.put_le(at + 0, base, 4);
    d.b[at + 13] = 1;
    d.b[at + 17] = mode;
    d.b[at + 19] = point;
    d.put_le(at + 28, static_cast<std::uint64_t>(baseSector), 4);
    d.put_le(at + 38, static_cast<std::uint64_t>(end), 4);
    d.put_le(at + 43, static_cast<std::uint64_t>(start), 4);
    d.put_le(at + 47, static_cast<std::uint64_t>(start), 4);
    for (int i = 0; i < 15; ++i) d.le(0, 4);
  };
  record("", 0xA0, 0, 0, 150, 0, 1);
  for (const std::size_t i : order) {
    const auto start = static_cast<std::int64_t>(offsets[i] / kRaw);
    // The base may refer to an earlier sector than the track's own.
    const std::int64_t back = offsets[i] >= 10 * kRaw ? 10 : 0;
    // Moving the base back and lowering its sector by the same amount cancel out. A track at
    // sector 100 gets base 90 * 2352 = 211680 and base sector 140, and 150 - 140 = 10 sectors
    // further on lies its own data.
    record(disc[i].audio ? dataName : "", static_cast<std::uint8_t>(i + 1), disc[i].audio ? 0 : 1,
           offsets[i] - static_cast<std::uint64_t>(back) * kRaw, 150 - back, start, start + disc[i].sectorCount());
  }
  WriteBytes(bwt, d.b);
}

void WriteBlindWrite5(const std::filesystem::path& descriptor, const ImageDisc& disc) {
  // The layout below needs a first track of data and a second track to split between files.
  if (disc.size() < 2 || disc[0].audio) throw std::invalid_argument("a data track and audio tracks");
  // Disc addresses: the data track from 0, a 150-sector pregap (not stored)
  // before the second track, then the rest without gaps.
  std::vector<std::int64_t> lba;
  std::int64_t at = 0;
  for (std::size_t i = 0; i < disc.size(); ++i) {
    if (i == 1) at += 150;
    // The pregap is added before the address is taken, so lba holds where the track's stored
    // sectors start: after 300 data sectors, the second track is at 450.
    lba.push_back(at);
    at += disc[i].sectorCount();
  }
  const std::int64_t end = at;
  std::vector<std::uint8_t> audio;
  for (std::size_t i = 1; i < disc.size(); ++i) audio.insert(audio.end(), disc[i].sectors.begin(), disc[i].sectors.end());
  const std::int64_t audioSectors = static_cast<std::int64_t>(audio.size() / kRaw);
  // With lba[1] = 450 and 101 sectors, half is 50: the first audio file covers 450..499, and the
  // other starts at 500 with the remaining 51 sectors and the later tracks.
  const std::int64_t half = disc[1].sectorCount() / 2;  // the second track spans both audio files

  struct File {
    std::string name;
    bool audio;
    std::int64_t first;
    std::vector<std::uint8_t> bytes;
  };
  const std::string stem = descriptor.stem().string();
  const std::string ext = descriptor.extension() == ".b6t" ? ".b6i" : ".b5i";
  std::vector<File> files{
      {stem + ext, false, 0, disc[0].sectors},
      {stem + "-a" + ext, true, lba[1], std::vector<std::uint8_t>(audio.begin(), audio.begin() + half * kRaw)},
      {stem + "-b" + ext, true, lba[1] + half,
       std::vector<std::uint8_t>(audio.begin() + half * kRaw, audio.begin() + audioSectors * kRaw)}};
  for (const File& f : files) WriteBytes(descriptor.parent_path() / f.name, f.bytes);

  Bytes fileBlock;
  fileBlock.le(files.size(), 4).le(0, 4);
  // One entry per file: 52 bytes of fields, the name in 16-bit units, and four zeros. The name
  // length is in bytes, twice the number of characters.
  for (const File& f : files) {
    const auto name = Utf16(f.name);
    const std::size_t at = fileBlock.size();
    fileBlock.zeros(52);
    fileBlock.put_le(at + 0, f.audio ? 0x8000 : 0, 2);
    fileBlock.put_le(at + 4, f.bytes.size(), 4);
    fileBlock.put_le(at + 40, static_cast<std::uint64_t>(f.first), 4);
    fileBlock.put_le(at + 44, f.bytes.size() / kRaw, 4);
    fileBlock.put_le(at + 48, name.size(), 4);
    fileBlock.bytes(name).zeros(4);
  }
  Bytes sessions;
  // A 16-byte session header, followed by 72 bytes for each track.
  sessions.le(1, 2).le(disc.size(), 1).zeros(1).le(0, 4).le(static_cast<std::uint64_t>(end), 4).le(1, 2).le(disc.size(), 2);
  for (std::size_t i = 0; i < disc.size(); ++i) {
    const std::size_t at = sessions.size();
    sessions.zeros(72);
    const std::int64_t pregap = i == 1 ? 150 : 0;
    sessions.b[at] = disc[i].audio ? 1 : 2;
    sessions.b[at + 12] = static_cast<std::uint8_t>(i + 1);
    sessions.put_le(at + 22, static_cast<std::uint64_t>(pregap), 4);
    // Start and length take in the pregap although no file holds it: the track stored from 450 is
    // listed at 300, with 150 sectors more than it has.
    sessions.put_le(at + 42, static_cast<std::uint64_t>(lba[i] - pregap), 4);
    sessions.put_le(at + 46, static_cast<std::uint64_t>(disc[i].sectorCount() + pregap), 4);
    sessions.put_le(at + 58, 1, 4);
  }
  Bytes d;
  // The fixed header is 260 bytes; the sizes written into it tell a reader how far to step over
  // the variable blocks.
  d.text("BWT5 STREAM SIGN").zeros(260 - 16);
  d.put_le(48, 8, 2);
  d.put_le(50, 1, 2);
  d.put_le(96, 4, 2);    // two of the skipped blocks hold something
  d.put_le(104, 6, 4);
  d.put_le(248, fileBlock.size(), 4);
  d.put_le(252, sessions.size(), 4);
  d.put_le(256, 4, 4);
  // These ten bytes are the 4 + 6 announced at 96 and 104, and the four zeros after the sessions
  // are those announced at 256.
  d.zeros(10);
  d.bytes(fileBlock.b).bytes(sessions.b).zeros(4);
  d.zeros(4).text("BWT5 STREAM FOOT");
  WriteBytes(descriptor, d.b);
}

// Sector data comes first, each track after its own zeroed pregap, then the descriptor, and last
// an 8-byte trailer. compact and version select between layouts whose blocks differ in length, so
// their branches must stay in step with each other.
void WriteDiscJuggler(const std::filesystem::path& cdi, const ImageDisc& disc, int version, bool compact,
                      std::uint64_t kPregap) {
  const std::uint32_t versionWord = 0x80000000u + static_cast<std::uint32_t>(version);
  Bytes f;
  for (const ImageTrack& t : disc) f.zeros(kPregap * kRaw).bytes(t.sectors);
  const std::uint64_t descriptorAt = f.size();
  const std::string name = cdi.filename().string();
  // Header used before each track of the compact layout and once more, with number 0, after the
  // last. Its length varies with the file name.
  const auto compactHeader = [&](std::uint8_t number) {
    f.le(0xFFFF, 2).le(0, 2).le(1, 2).le(0, 2).le(0xFFFFFFFF, 4).zeros(3).le(number, 1).le(name.size(), 1).text(name);
    const std::size_t at = f.size();
    f.zeros(31);
    f.put_le(at + 19, 0x80000000u, 4);
    f.put_le(at + 29, 0x98, 2);
  };
  const std::uint8_t pattern[10] = {0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  if (compact) {
    f.le(1, 1).le(0, 1).le(disc.size(), 1).zeros(13);
  } else {
    f.le(1, 2).le(disc.size(), 2);
  }
  for (std::size_t i = 0; i < disc.size(); ++i) {
    // Only the second track carries the optional fields, so a disc with two or more tracks
    // exercises both forms in one file.
    const bool quirks = i == 1;  // the optional parts, once
    if (compact) {
      compactHeader(static_cast<std::uint8_t>(i + 1));
    } else {
      if (quirks) {
        f.le(1, 4).zeros(8);
      } else {
        f.le(0, 4);
      }
      f.bytes(pattern).bytes(pattern).zeros(4).le(name.size(), 1).text(name).zeros(19);
      if (quirks) {
        f.le(0x80000000u, 4).zeros(8);
      } else {
        f.le(0, 4);
      }
    }
    const auto count = static_cast<std::uint64_t>(disc[i].sectorCount());
    // The pregap and the track's own length are kept apart here, while the field at 22 below holds
    // their sum.
    f.le(2, 2).le(kPregap, 4).le(count, 4);
    if (quirks) {
      f.le(1, 4);
      // Eighteen strings of one character, each behind its length byte, which a reader must step
      // over one at a time.
      for (int s = 0; s < 18; ++s) f.le(1, 1).text("x");
    } else {
      f.le(0, 4);
    }
    const std::size_t at = f.size();
    f.zeros(compact ? 174 : 75);
    f.put_le(at + 2, disc[i].audio ? 0 : 1, 4);
    f.put_le(at + 10, 0, 4);
    f.put_le(at + 14, i, 4);
    f.put_le(at + 22, kPregap + count, 4);
    f.put_le(at + 42, 2, 4);
    if (!compact && version != 4) {
      f.zeros(5);
      if (quirks) {
        f.le(0xFFFFFFFF, 4).zeros(78);
      } else {
        f.le(0, 4);
      }
    }
  }
  if (compact) {
    f.le(0, 1).le(0, 1).zeros(13);
    compactHeader(0);
    f.zeros(4).le(3, 1).text("end");
    const std::size_t at = f.size();
    f.zeros(30);
    f.put_le(at + 26, 5, 4);
    f.zeros(5).zeros(8);
  } else {
    f.zeros(version == 4 ? 12 : 13);
  }
  // The trailer is part of the total. Version 6 stores the distance back from the end of the file,
  // the other versions the position itself: with the descriptor at 1000 in a file of 1400 bytes,
  // 400 or 1000.
  const std::uint64_t total = f.size() + 8;
  f.le(versionWord, 4).le(version == 6 ? total - descriptorAt : descriptorAt, 4);
  WriteBytes(cdi, f.b);
}

// Works in three passes: encode each chunk and note its pointer, lay the stored chunks over
// segments, then write header, tables and data. Returns the files written, first segment first.
std::vector<std::filesystem::path> WriteIsz(const std::filesystem::path& path, std::span<const std::uint8_t> image,
                                            const IszOptions& o) {
  const std::uint64_t chunkSize = std::uint64_t{o.sectorSize} * o.chunkSectors;
  if (image.size() % o.sectorSize != 0) throw std::invalid_argument("whole sectors");
  // Rounds up, so a shorter last chunk counts too; an empty image has none.
  const std::uint64_t chunkCount = (image.size() + chunkSize - 1) / chunkSize;
  const std::uint8_t headerSize = o.longHeader ? 64 : 48;
  const unsigned pointerLength = 3;

  // The stored bytes and the pointer of every chunk.
  std::vector<std::vector<std::uint8_t>> stored;
  std::vector<std::uint64_t> pointers;
  std::uint32_t dataCrc = 0;
  int turn = 0;
  for (std::uint64_t i = 0; i < chunkCount; ++i) {
    const auto chunk = image.subspan(static_cast<std::size_t>(i * chunkSize),
                                     static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, image.size() - i * chunkSize)));
    IszKind kind = IszKind::Stored;
    if (o.pointerTable) {
      const bool zero = std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 0; });
      // Chunks that are not zero rotate through the kinds numbered 1 to 3. Zero chunks do not
      // advance the turn, so they leave the rotation of the others unchanged.
      kind = zero ? IszKind::Zero : static_cast<IszKind>(1 + turn++ % 3);
    }
    std::vector<std::uint8_t> bytes;
    if (kind == IszKind::Stored) {
      bytes.assign(chunk.begin(), chunk.end());
    } else if (kind == IszKind::Zlib) {
      uLongf length = compressBound(static_cast<uLong>(chunk.size()));
      bytes.resize(length);
      compress2(bytes.data(), &length, chunk.data(), static_cast<uLong>(chunk.size()), 9);
      bytes.resize(length);
    } else if (kind == IszKind::Bzip2) {
      // bzip2 asks for room of one percent plus 600 bytes over the input; the call replaces length
      // with the size used.
      unsigned length = static_cast<unsigned>(chunk.size() + chunk.size() / 100 + 600);
      bytes.resize(length);
      BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(bytes.data()), &length,
                               const_cast<char*>(reinterpret_cast<const char*>(chunk.data())),
                               static_cast<unsigned>(chunk.size()), 9, 0, 0);
      bytes.resize(length);
      bytes[0] = bytes[1] = bytes[2] = 0;  // the signature is not kept
    }
    if (kind == IszKind::Zlib || kind == IszKind::Bzip2) {
      // A stored size above the chunk size is refused, so images for the pointer table need
      // compressible chunks.
      if (bytes.size() > chunkSize) throw std::runtime_error("chunk does not compress");
    }
    // A zero chunk stores no bytes, so its pointer gives the unpacked length instead.
    const std::uint64_t length = kind == IszKind::Zero ? chunk.size() : bytes.size();
    // The kind takes the top two bits of a 24-bit value and the length the lower 22, so a length
    // must stay below 4194304. Kind 2 with 1000 bytes is 0x8003E8.
    pointers.push_back((std::uint64_t{static_cast<std::uint8_t>(kind)} << 22) | length);
    // (zlib answers a null buffer with the initial value, so empty chunks
    // are left out.)
    if (!bytes.empty()) dataCrc = static_cast<std::uint32_t>(crc32(dataCrc, bytes.data(), static_cast<uInt>(bytes.size())));
    stored.push_back(std::move(bytes));
  }

  // Chunks laid out over segments that hold up to the capacity each; a
  // chunk that does not fit continues right after the next one's header.
  struct Segment {
    std::vector<std::uint8_t> data;
    std::uint64_t firstChunk = 0;
    std::uint64_t chunkCount = 0;
    std::uint64_t chunkStart = 0;  // where its first chunk's data begins in data
    std::uint64_t continuation = 0;
  };
  std::vector<Segment> segments(1);
  // Without a segment table the capacity is practically unlimited, and the chunks gather in one
  // segment.
  const std::size_t capacity = o.segmentTableCapacity != 0 ? o.segmentTableCapacity : SIZE_MAX;
  for (std::uint64_t i = 0; i < chunkCount; ++i) {
    Segment* s = &segments.back();
    // A full segment is closed before room is computed; the unsigned subtraction would otherwise
    // wrap around.
    if (s->data.size() >= capacity) {
      segments.push_back({});
      s = &segments.back();
      s->firstChunk = i;
    }
    // The first chunk that begins in a segment fixes its start, which lies after any bytes carried
    // over from the previous one.
    if (s->chunkCount == 0) {
      s->firstChunk = i;
      s->chunkStart = s->data.size();
    }
    ++s->chunkCount;
    const auto& bytes = stored[i];
    const std::size_t room = capacity - s->data.size();
    if (bytes.size() <= room) {
      s->data.insert(s->data.end(), bytes.begin(), bytes.end());
    } else {
      s->data.insert(s->data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(room));
      // With a capacity of 1000 and chunks of 600 and 700 bytes, the first segment takes 600 + 400
      // and has a continuation of 300. The next one begins with those 300 bytes and has chunkStart
      // 300. The chunk is counted where it begins.
      s->continuation = bytes.size() - room;
      Segment next;
      next.firstChunk = i + 1;
      next.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(room), bytes.end());
      next.chunkStart = next.data.size();
      // This may move the segments in memory, so s must not be used after it; the next turn
      // fetches it again.
      segments.push_back(std::move(next));
    }
  }
  const bool segmentTable = o.segmentTableCapacity != 0;

  Bytes header;
  header.text("IsZ!").le(headerSize, 1).le(1, 1).le(0x12345678, 4).le(o.sectorSize, 2);
  header.le(image.size() / o.sectorSize, 4).le(0, 1).le(o.fixedSegmentSize, 8).le(chunkCount, 4).le(chunkSize, 4);
  header.le(o.pointerTable ? pointerLength : 0, 1).le(0, 1);
  const std::uint64_t segmentTableAt = headerSize;
  // One 24-byte entry per segment and a closing entry of zeros. The segment table comes before the
  // pointer table, and the data follows both.
  const std::uint64_t segmentTableBytes = segmentTable ? (segments.size() + 1) * 24 : 0;
  const std::uint64_t pointerTableAt = o.pointerTable ? headerSize + segmentTableBytes : 0;
  const std::uint64_t dataAt = headerSize + segmentTableBytes + (o.pointerTable ? chunkCount * pointerLength : 0);
  header.le(pointerTableAt, 4).le(segmentTable ? segmentTableAt : 0, 4).le(dataAt, 4).le(0, 1);
  if (o.longHeader) {
    // zlib's crc32 ends with an inversion, which the complement takes back. This value covers the
    // unpacked image, dataCrc the chunks as stored.
    header.le(~static_cast<std::uint32_t>(crc32(0, image.data(), static_cast<uInt>(image.size()))), 4).zeros(8);
    header.le(~dataCrc, 4);
  }

  Bytes first;
  first.bytes(header.b);
  if (segmentTable) {
    Bytes table;
    for (std::size_t n = 0; n < segments.size(); ++n) {
      const Segment& s = segments[n];
      // Only the first file carries the tables; in later ones the data begins right after the
      // header.
      const std::uint64_t start = n == 0 ? dataAt : headerSize;
      const std::uint64_t size = start + s.data.size();
      // A segment that holds nothing but the end of a chunk has no first chunk of its own and
      // names the number past the last one.
      table.le(size, 8).le(s.chunkCount, 4).le(s.chunkCount == 0 ? chunkCount : s.firstChunk, 4);
      table.le(start + s.chunkStart, 4).le(s.continuation, 4);
    }
    table.zeros(24);
    // The XOR repeats every four bytes, counted from the start of the table, and covers the
    // closing entry too; applying it again restores the table.
    for (std::size_t k = 0; k < table.b.size(); ++k) table.b[k] ^= std::array<std::uint8_t, 4>{0xB6, 0x8C, 0xA5, 0xDE}[k % 4];
    first.bytes(table.b);
  }
  if (o.pointerTable) {
    Bytes table;
    for (const std::uint64_t p : pointers) table.le(p, pointerLength);
    for (std::size_t k = 0; k < table.b.size(); ++k) table.b[k] ^= std::array<std::uint8_t, 4>{0xB6, 0x8C, 0xA5, 0xDE}[k % 4];
    first.bytes(table.b);
  }

  // The first segment keeps the given path, and later ones replace its extension with .i01, .i02
  // and so on.
  const auto segmentPath = [&](std::size_t n) {
    std::filesystem::path p = path;
    char ext[8];
    std::snprintf(ext, sizeof ext, ".i%02zu", n);
    return n == 0 ? path : p.replace_extension(ext);
  };
  const auto segmentHeader = [&](std::size_t n) {
    std::vector<std::uint8_t> h = header.b;
    // Byte 34 is the segment number, the only difference between the headers of the files. It
    // moves if an earlier header field changes its width.
    h[34] = static_cast<std::uint8_t>(n);
    return h;
  };
  std::vector<std::filesystem::path> written;
  if (segmentTable) {
    for (std::size_t n = 0; n < segments.size(); ++n) {
      Bytes file;
      file.bytes(n == 0 ? first.b : segmentHeader(n)).bytes(segments[n].data);
      WriteBytes(segmentPath(n), file.b);
      written.push_back(segmentPath(n));
    }
    return written;
  }
  std::vector<std::uint8_t> stream;
  for (const auto& s : stored) stream.insert(stream.end(), s.begin(), s.end());
  if (o.fixedSegmentSize == 0) {
    first.bytes(stream);
    WriteBytes(path, first.b);
    return {path};
  }
  // Whole files of the segment size; the last one takes the rest.
  std::size_t used = 0;
  // The check for n == 0 writes the first file even when there is no data to store.
  for (std::size_t n = 0; used < stream.size() || n == 0; ++n) {
    Bytes file;
    file.bytes(n == 0 ? first.b : segmentHeader(n));
    // The size limit includes header and tables, so it must be larger than both. With a limit of
    // 1000, tables ending at 99 and 2500 bytes of data, the files take 901, 952 (after a 48-byte
    // header) and 647.
    const std::size_t take = std::min<std::size_t>(stream.size() - used, o.fixedSegmentSize - file.size());
    file.bytes(std::span(stream).subspan(used, take));
    used += take;
    WriteBytes(segmentPath(n), file.b);
    written.push_back(segmentPath(n));
  }
  return written;
}

std::vector<std::uint8_t> ScramblingSequence() {
  // The register runs x^15 + x + 1 from 1; each output byte collects eight
  // steps, first bit lowest.
  std::vector<std::uint8_t> out(2340);
  std::uint16_t reg = 0x0001;
  for (std::uint8_t& byte : out) {
    for (int bit = 0; bit < 8; ++bit) {
      const unsigned b0 = reg & 1u;
      byte = static_cast<std::uint8_t>(byte | (b0 << bit));
      const unsigned b1 = (reg >> 1) & 1u;
      // The new top bit is the XOR of the two lowest bits before the shift. From 1 the register
      // goes to 0x4000, and the output begins with 01 80.
      reg = static_cast<std::uint16_t>((reg >> 1) | ((b0 ^ b1) << 14));
    }
  }
  return out;
}

void WritePdi(const std::filesystem::path& path, std::span<const std::uint8_t> image, std::size_t sectorSize) {
  Bytes f;
  f.text("TTAFMPVOBCDIMG").le(1, 1).le(0, 1).zeros(304 - 16);
  // Sectors of 2048 bytes follow the 304-byte header unchanged; for other sizes the input must be
  // raw 2352-byte sectors.
  if (sectorSize == 2048) {
    f.bytes(image);
    WriteBytes(path, f.b);
    return;
  }
  const auto table = ScramblingSequence();
  for (std::size_t at = 0; at + kRaw <= image.size(); at += kRaw) {
    std::vector<std::uint8_t> sector(image.begin() + static_cast<std::ptrdiff_t>(at),
                                     image.begin() + static_cast<std::ptrdiff_t>(at + kRaw));
    // Only sectors with a sync pattern are scrambled, so audio normally passes through as it is.
    const bool sync = sector[0] == 0 && sector[11] == 0 &&
                      std::all_of(sector.begin() + 1, sector.begin() + 11, [](std::uint8_t b) { return b == 0xFF; });
    if (sync) {
      // The sync bytes themselves stay readable: 12 + 2340 is the whole sector. As this is an XOR,
      // a reader undoes it with the same sequence.
      for (std::size_t k = 0; k < table.size(); ++k) sector[12 + k] ^= table[k];
    }
    f.bytes(sector);
    // The filler shifts by one with each sector, so subchannel bytes taken from the wrong sector
    // can be told apart.
    for (std::size_t k = kRaw; k < sectorSize; ++k) f.le((at / kRaw + k) & 0x3F, 1);  // subchannel
  }
  WriteBytes(path, f.b);
}

}  // namespace brackwind::test
