#include "disc/pdi_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <istream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "disc/disc_track.h"

namespace brackwind {
namespace {

constexpr const char* kInvalidPdi = "Invalid or unsupported PDI image.";
constexpr std::string_view kSignature("TTAFMPVOBCDIMG\x01\x00", 16);
constexpr std::size_t kBatchSectors = 128;
constexpr std::size_t kLargestSector = 2448;
// Batches read ahead of the one being written: enough to ride out a slow
// write without holding more than about a megabyte of decoded sectors.
constexpr std::size_t kReadAheadBatches = 4;
// Sectors per read of the read-ahead: small enough that the bytes are still
// in the cache when they are descrambled into their batch.
constexpr std::size_t kReadSectors = 32;

// The scrambler is a 15-bit shift register (x^15 + x + 1) started at 1,
// giving one bit per step, least significant bit of each byte first.
constexpr std::array<std::uint8_t, 2340> MakeScramblerTable() {
  std::array<std::uint8_t, 2340> table{};
  std::uint32_t reg = 1;
  for (std::uint8_t& byte : table) {
    std::uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      value = static_cast<std::uint8_t>(value | ((reg & 1u) << bit));
      const std::uint32_t feedback = (reg ^ (reg >> 1)) & 1u;
      reg = (reg >> 1) | (feedback << 14);
    }
    byte = value;
  }
  return table;
}

constexpr std::array<std::uint8_t, 2340> kScrambler = MakeScramblerTable();
static_assert(kScrambler[0] == 0x01 && kScrambler[1] == 0x80 && kScrambler[2] == 0x00 && kScrambler[3] == 0x60);

bool IsScrambled(const std::uint8_t* sector) {
  return HasSectorSync(std::span(sector, 12)) && (sector[15] == 0x61 || sector[15] == 0x62);
}

// XORs bytes 12 to 2351 of `in` with the scrambler into `out` (which may be
// `in`), sixteen bytes at a time: this runs over every sector of a whole
// disc, and a 16-byte vector is one SSE2 register on every x86-64.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
void XorScrambler(const std::uint8_t* in, std::uint8_t* out) {
  in += 12;
  out += 12;
  std::size_t k = 0;
  for (; k + 16 <= kScrambler.size(); k += 16) {
    Bytes16 a;
    Bytes16 b;
    std::memcpy(&a, in + k, 16);
    std::memcpy(&b, kScrambler.data() + k, 16);
    a ^= b;
    std::memcpy(out + k, &a, 16);
  }
  for (; k < kScrambler.size(); ++k) out[k] = static_cast<std::uint8_t>(in[k] ^ kScrambler[k]);
}

// One batch of decoded sectors, as the writer takes it.
struct PdiBatch {
  std::vector<std::uint8_t> bytes;  // room for a full batch; `size` of it used
  std::size_t size = 0;
  bool readFailed = false;
};

// Reads and descrambles the batches of the sector data on a thread of its
// own, up to kReadAheadBatches ahead of the caller, so that reading and
// descrambling one batch overlaps the writing of the one before. The caller
// takes the batches in order; a batch that could not be read carries the
// failure, and nothing after it is read. Reading has no effect the caller
// could see, so the caller's reports, writes and errors come in the order
// they would without the thread.
class PdiReadAhead {
 public:
  // Takes over the open image file; reading starts at the first sector.
  PdiReadAhead(std::ifstream in, std::size_t sectorSize, bool raw, std::uint64_t sectors)
      : in_(std::move(in)),
        sectorSize_(sectorSize),
        outSize_(raw ? kRawSector : 2048),
        raw_(raw),
        sectors_(sectors),
        batches_((sectors + kBatchSectors - 1) / kBatchSectors) {
    for (PdiBatch& batch : ring_) batch.bytes.resize(kBatchSectors * outSize_);
    if (sectorSize_ != outSize_) scratch_.resize(kReadSectors * sectorSize_);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(kPdiHeaderBytes));
    // A single batch has nothing to overlap; without a thread (or when none
    // can be had) Next() reads each batch itself.
    if (batches_ < 2) return;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
  }

  PdiReadAhead(const PdiReadAhead&) = delete;
  PdiReadAhead& operator=(const PdiReadAhead&) = delete;

  ~PdiReadAhead() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    roomFreed_.notify_one();
    thread_.join();
  }

  // The next batch in order, once it is read.
  const PdiBatch& Next() {
    PdiBatch& batch = ring_[taken_ % kReadAheadBatches];
    if (!thread_.joinable()) {
      Fill(batch, taken_);
      return batch;
    }
    std::unique_lock lock(mutex_);
    batchReady_.wait(lock, [&] { return filled_ > taken_; });
    return batch;
  }

  // Gives the batch Next() returned back for reading into.
  void Release() {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      ++taken_;
      wake = readerWaiting_ && filled_ - taken_ <= kReadAheadBatches / 2;
    }
    if (wake) roomFreed_.notify_one();
  }

 private:
  void Run() {
    for (std::uint64_t index = 0; index < batches_; ++index) {
      {
        std::unique_lock lock(mutex_);
        if (index - taken_ == kReadAheadBatches) {
          // Full: sleep until half of the batches are written, so that each
          // wake-up reads several batches rather than one.
          readerWaiting_ = true;
          roomFreed_.wait(lock, [&] { return stop_ || index - taken_ <= kReadAheadBatches / 2; });
          readerWaiting_ = false;
        }
        if (stop_) return;
      }
      PdiBatch& batch = ring_[index % kReadAheadBatches];
      Fill(batch, index);
      {
        std::lock_guard lock(mutex_);
        filled_ = index + 1;
      }
      batchReady_.notify_one();
      if (batch.readFailed) return;
    }
  }

  void Fill(PdiBatch& batch, std::uint64_t index) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBatchSectors, sectors_ - index * kBatchSectors));
    batch.size = count * outSize_;
    batch.readFailed = false;
    for (std::size_t first = 0; first < count; first += kReadSectors) {
      const std::size_t n = std::min(kReadSectors, count - first);
      std::uint8_t* out = batch.bytes.data() + first * outSize_;
      // Sectors without subchannel bytes are read straight into the batch.
      std::uint8_t* read = scratch_.empty() ? out : scratch_.data();
      if (!in_.read(reinterpret_cast<char*>(read), static_cast<std::streamsize>(n * sectorSize_))) {
        batch.readFailed = true;
        return;
      }
      for (std::size_t s = 0; s < n; ++s) {
        const std::uint8_t* sector = read + s * sectorSize_;
        std::uint8_t* target = out + s * outSize_;
        // Sectors without the sync pattern, audio among them, stay as they are.
        if (raw_ && IsScrambled(sector)) {
          if (sector != target) std::memcpy(target, sector, 12);
          XorScrambler(sector, target);
        } else if (sector != target) {
          std::memcpy(target, sector, outSize_);
        }
      }
    }
  }

  std::ifstream in_;
  const std::size_t sectorSize_;
  const std::size_t outSize_;
  const bool raw_;
  const std::uint64_t sectors_;
  const std::uint64_t batches_;
  std::vector<std::uint8_t> scratch_;
  std::array<PdiBatch, kReadAheadBatches> ring_;

  std::mutex mutex_;
  std::condition_variable batchReady_;
  std::condition_variable roomFreed_;
  std::uint64_t filled_ = 0;  // batches read (or failed), under mutex_
  std::uint64_t taken_ = 0;   // batches given back by the caller, under mutex_
  bool stop_ = false;
  bool readerWaiting_ = false;  // the reader sleeps until half the batches are free
  std::thread thread_;  // last: started once everything above exists
};

// Reserves the blocks of the whole image before it is written, which spares
// the file system a reservation on every write. The file's size stays as it
// is; where the file system cannot reserve, the writes allocate as they go.
void ReserveFileBlocks(const std::filesystem::path& path, std::uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  ::close(fd);
}

}  // namespace

std::span<const std::uint8_t, 2340> EcmaScramblerTable() { return kScrambler; }

bool HasSectorSync(std::span<const std::uint8_t> sector) {
  if (sector.size() < 12 || sector[0] != 0 || sector[11] != 0) return false;
  return std::all_of(sector.begin() + 1, sector.begin() + 11, [](std::uint8_t b) { return b == 0xFF; });
}

void DescrambleSector(std::span<std::uint8_t> sector) {
  if (sector.size() < kRawSector || !IsScrambled(sector.data())) return;
  XorScrambler(sector.data(), sector.data());
}

bool IsPrimaryVolumeDescriptor(std::span<const std::uint8_t> user, std::uint64_t sectorsAvailable) {
  if (user.size() < 2048 || user[0] != 1 || std::string_view(reinterpret_cast<const char*>(&user[1]), 5) != "CD001" ||
      user[6] != 1) {
    return false;
  }
  const std::uint64_t volume = ReadLittleEndian(user, 80, 4);
  return volume == ReadBigEndian(user, 84, 4) && volume >= 17 && volume <= sectorsAvailable;
}

std::optional<PdiSectorSize> FindPdiSectorSize(std::istream& in, std::uint64_t dataBytes) {
  std::vector<std::uint8_t> sector(kLargestSector);
  for (const std::uint64_t size : {2352u, 2368u, 2448u, 2048u}) {
    if (dataBytes % size != 0) continue;
    const std::uint64_t sectors = dataBytes / size;
    for (const std::uint64_t leadIn : {0u, 150u}) {
      if (sectors < leadIn + 17) continue;
      in.clear();
      in.seekg(static_cast<std::streamoff>(kPdiHeaderBytes + size * (leadIn + 16)));
      const auto bytes = std::span(sector).first(static_cast<std::size_t>(size));
      if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) continue;
      const bool raw = size != 2048;
      if (raw) {
        DescrambleSector(bytes);
        if (!HasSectorSync(bytes) || bytes[15] != 1) continue;
      }
      if (IsPrimaryVolumeDescriptor(bytes.subspan(raw ? 16 : 0), sectors - leadIn)) return PdiSectorSize{size, raw};
    }
  }
  return std::nullopt;
}

std::expected<DecodedDisc, std::string> DecodePdi(const std::filesystem::path& path, const ImportProgress& progress) {
  const auto invalid = [] { return std::unexpected(std::string(kInvalidPdi)); };
  std::error_code ec;
  const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
  if (ec || fileSize < kPdiHeaderBytes) return invalid();
  std::ifstream in(path, std::ios::binary);
  std::array<char, kPdiHeaderBytes> header{};
  if (!in.read(header.data(), header.size()) || std::string_view(header.data(), kSignature.size()) != kSignature) {
    return invalid();
  }
  const std::uint64_t dataBytes = fileSize - kPdiHeaderBytes;
  const auto found = FindPdiSectorSize(in, dataBytes);
  if (!found) return invalid();
  const std::uint64_t sectors = dataBytes / found->size;
  const std::size_t outSize = found->raw ? 2352 : 2048;

  auto created = CreateTemporaryDisc(found->raw, outSize * sectors);
  if (!created) return std::unexpected(created.error());
  DecodedDisc decoded = std::move(*created);
  decoded.sources.push_back(path);
  std::ofstream out(decoded.image, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("Cannot create decoded disc image.");
  ReserveFileBlocks(decoded.image, outSize * sectors);

  PdiReadAhead reader(std::move(in), static_cast<std::size_t>(found->size), found->raw, sectors);
  for (std::uint64_t done = 0; done < sectors;) {
    if (progress && !progress("Decoding PDI image", static_cast<double>(done) / static_cast<double>(sectors))) {
      return std::unexpected("Import cancelled.");
    }
    const PdiBatch& batch = reader.Next();
    if (batch.readFailed) return invalid();
    if (!out.write(reinterpret_cast<const char*>(batch.bytes.data()), static_cast<std::streamsize>(batch.size))) {
      return std::unexpected("Cannot write decoded disc image.");
    }
    done += batch.size / outSize;
    reader.Release();
  }
  out.close();
  if (!out) return std::unexpected("Cannot finish decoded disc image.");
  if (progress && !progress("Decoding PDI image", 1.0)) return std::unexpected("Import cancelled.");
  return decoded;
}

}  // namespace brackwind
