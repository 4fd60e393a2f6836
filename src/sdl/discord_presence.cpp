/*
 * Shows the player's current activity in a local Discord client, over that client's Unix socket,
 * from one background thread. StartDiscordPresence checks the id and starts the thread; Run
 * connects, sends the handshake and hands the socket to Session, and tries again after a pause
 * when any of these fails or ends. SetDiscordActivity only stores text under the mutex and raises
 * a generation number, which Session compares with the one it last sent. StopDiscordPresence sets
 * the stop flag that the loops test, then joins the thread before the shared state is freed.
 */
#include "sdl/discord_presence.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "sdl/byte_order.h"
#include "sdl/json_integer.h"

#ifndef BRACKWIND_DISCORD_APPLICATION_ID
#define BRACKWIND_DISCORD_APPLICATION_ID ""
#endif

namespace brackwind {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kOpHandshake = 0;
constexpr uint32_t kOpFrame = 1;
constexpr uint32_t kOpClose = 2;
constexpr uint32_t kOpPing = 3;
constexpr uint32_t kOpPong = 4;
constexpr size_t kTextLimit = 128;
constexpr int kJsonDepthLimit = 16;

enum class Transfer { Done, NoData, Error };

}  // namespace

// State shared by the caller and the thread. The mutex guards details, state and generation; stop
// is atomic because the socket loops read it without the mutex; nonce is used by the thread alone.
// The id and timing are const, so they need no lock.
struct DiscordPresence::Worker {
  explicit Worker(std::string id, const PresenceTiming& t) : applicationId(std::move(id)), timing(t) {}

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable wake;
  std::string details;
  std::string state;
  uint64_t generation = 0;
  const std::string applicationId;
  const PresenceTiming timing;
  uint64_t nonce = 0;
  std::thread thread;

  void Run();
  void Session(int fd);
  Transfer Move(int fd, uint8_t* data, size_t size, bool reading, bool mayBeEmpty);
  bool Send(int fd, uint32_t opcode, std::string_view payload);
  int Connect();
};

namespace {

// Bytes that are not valid UTF-8 become the replacement character; the library's default would
// throw.
std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view DiscordApplicationId() { return BRACKWIND_DISCORD_APPLICATION_ID; }

// Accepts a decimal number that fits 64 bits, without sign or leading zero. The largest,
// 18446744073709551615, has 20 digits; a greater 20-digit number passes the length test, and
// from_chars then reports it as out of range.
bool IsValidDiscordApplicationId(std::string_view id) {
  if (id.empty() || id.size() > 20 || id.front() == '0') {
    return false;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  return error == std::errc() && end == id.data() + id.size();
}

std::string CutUtf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) {
    return std::string(text);
  }
  size_t cut = limit;
  // text[cut] is the first byte dropped; while it is a continuation byte the cut would split a
  // character, so it moves back. With limit 4, the bytes 61 62 63 E2 82 AC are tested at 82, then
  // at E2, and "abc" is kept.
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(text.substr(0, cut));
}

std::string DiscordHandshakeJson(std::string_view applicationId) {
  nlohmann::json handshake;
  handshake["client_id"] = std::string(applicationId);
  handshake["v"] = 1;
  return Dump(handshake);
}

std::string DiscordSetActivityJson(uint64_t nonce, uint64_t pid, std::string_view details, std::string_view state,
                                   int64_t startSeconds) {
  nlohmann::json activity;
  activity["details"] = std::string(details);
  if (!state.empty()) {
    activity["state"] = std::string(state);
  }
  activity["timestamps"]["start"] = startSeconds;
  activity["type"] = 0;
  nlohmann::json command;
  command["args"]["activity"] = std::move(activity);
  command["args"]["pid"] = pid;
  command["cmd"] = "SET_ACTIVITY";
  command["nonce"] = std::to_string(nonce);
  return Dump(command);
}

bool DiscordHeaderAcceptable(uint32_t opcode, uint32_t length) {
  return opcode <= kOpPong && length <= kDiscordFrameLimit;
}

DiscordFrameVerdict JudgeDiscordFrame(uint32_t opcode, std::string_view payload) {
  switch (opcode) {
    case kOpClose:
      return DiscordFrameVerdict::End;
    case kOpPing:
      return DiscordFrameVerdict::Pong;
    case kOpFrame:
      break;
    case kOpHandshake:
    case kOpPong:
      return DiscordFrameVerdict::Ignore;
    default:
      return DiscordFrameVerdict::End;
  }
  // The depth is bounded before the parser sees the text; parse is then told not to throw, so bad
  // JSON comes back as a discarded value and ends the session.
  if (!JsonDepthWithin(payload, kJsonDepthLimit)) {
    return DiscordFrameVerdict::End;
  }
  const nlohmann::json message = nlohmann::json::parse(payload, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return DiscordFrameVerdict::End;
  }
  const auto evt = message.find("evt");
  if (evt != message.end() && evt->is_string()) {
    if (*evt == "ERROR") {
      return DiscordFrameVerdict::End;
    }
    if (*evt == "READY") {
      return DiscordFrameVerdict::Ready;
    }
  }
  return DiscordFrameVerdict::Ignore;
}

std::vector<std::filesystem::path> DiscordSocketPaths() {
  std::filesystem::path base = "/tmp";
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      base = value;
      break;
    }
  }
  std::vector<std::filesystem::path> paths;
  for (int n = 0; n < 10; ++n) {
    paths.push_back(base / ("discord-ipc-" + std::to_string(n)));
  }
  return paths;
}

DiscordPresence::DiscordPresence() = default;
DiscordPresence::DiscordPresence(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}
DiscordPresence::DiscordPresence(DiscordPresence&&) noexcept = default;
DiscordPresence& DiscordPresence::operator=(DiscordPresence&& other) noexcept {
  if (this != &other) {
    // The old worker's thread must be joined first: destroying a std::thread that is still
    // joinable terminates the program.
    StopDiscordPresence(*this);
    worker_ = std::move(other.worker_);
  }
  return *this;
}
DiscordPresence::~DiscordPresence() { StopDiscordPresence(*this); }

DiscordPresence StartDiscordPresence(std::string_view applicationId, const PresenceTiming& timing) {
  if (!IsValidDiscordApplicationId(applicationId)) {
    return {};
  }
  auto worker = std::make_unique<DiscordPresence::Worker>(std::string(applicationId), timing);
  try {
    // The thread holds the bare pointer, which stays good when the unique_ptr moves into the
    // presence, as the Worker itself does not move.
    DiscordPresence::Worker* raw = worker.get();
    worker->thread = std::thread([raw] {
      try {
        raw->Run();
      } catch (...) {
        // The presence is a nicety: a failure ends it quietly.
      }
    });
  } catch (...) {
    return {};
  }
  return DiscordPresence(std::move(worker));
}

void SetDiscordActivity(DiscordPresence& presence, std::string_view details, std::string_view state) {
  DiscordPresence::Worker* worker = presence.worker();
  if (!worker) {
    return;
  }
  std::string newDetails = CutUtf8(details, kTextLimit);
  std::string newState = CutUtf8(state, kTextLimit);
  const std::lock_guard lock(worker->mutex);
  if (newDetails == worker->details && newState == worker->state) {
    return;
  }
  worker->details = std::move(newDetails);
  worker->state = std::move(newState);
  ++worker->generation;
}

void StopDiscordPresence(DiscordPresence& presence) {
  DiscordPresence::Worker* worker = presence.worker();
  if (!worker) {
    return;
  }
  {
    // Set under the mutex so that it cannot fall between Run's test of the flag and its sleep,
    // where the notification would be lost and the join would last the whole reconnect wait.
    const std::lock_guard lock(worker->mutex);
    worker->stop = true;
  }
  worker->wake.notify_all();
  if (worker->thread.joinable()) {
    worker->thread.join();
  }
  presence.worker_.reset();
}

int DiscordPresence::Worker::Connect() {
  for (const std::filesystem::path& path : DiscordSocketPaths()) {
    if (stop) {
      return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) {
      continue;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      // Only a client of this user may learn what this user is playing.
      ucred peer{};
      socklen_t length = sizeof(peer);
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid()) {
        return fd;
      }
    }
    close(fd);
  }
  return -1;
}

// Moves exactly size bytes within one deadline for the whole transfer, not one per call. Waits are
// cut into slices so that stop is noticed between them.
Transfer DiscordPresence::Worker::Move(int fd, uint8_t* data, size_t size, bool reading, bool mayBeEmpty) {
  const Clock::time_point deadline = Clock::now() + timing.transferDeadline;
  size_t moved = 0;
  bool waitedOnce = false;
  while (moved < size) {
    if (stop) {
      return Transfer::Error;
    }
    const ssize_t n = reading ? recv(fd, data + moved, size - moved, MSG_DONTWAIT)
                              : send(fd, data + moved, size - moved, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      moved += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return Transfer::Error;
    }
    // Only before the first byte: a header begun must be finished, or the next read would start in
    // the middle of it.
    if (reading && mayBeEmpty && moved == 0 && waitedOnce) {
      return Transfer::NoData;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return Transfer::Error;
    }
    const auto wait = std::min<Clock::duration>(timing.slice, deadline - now);
    pollfd entry{fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
    // Rounded up: a remaining 0.4 ms cut to 0 would make poll return at once and the loop spin
    // until the deadline.
    poll(&entry, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    waitedOnce = true;
  }
  return Transfer::Done;
}

bool DiscordPresence::Worker::Send(int fd, uint32_t opcode, std::string_view payload) {
  if (payload.size() > kDiscordFrameLimit) {
    return false;
  }
  // Header and payload go out as one buffer: opcode, then length, four bytes each in little-endian
  // order. A payload of 5 bytes makes a frame of 13.
  std::vector<uint8_t> frame(8 + payload.size());
  StoreLittleEndian32(frame.data(), opcode);
  StoreLittleEndian32(frame.data() + 4, static_cast<uint32_t>(payload.size()));
  std::memcpy(frame.data() + 8, payload.data(), payload.size());
  return Move(fd, frame.data(), frame.size(), false, false) == Transfer::Done;
}

void DiscordPresence::Worker::Session(int fd) {
  const Clock::time_point readyDeadline = Clock::now() + timing.readyTimeout;
  const int64_t startSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  bool ready = false;
  Clock::time_point nextSend = Clock::now();
  // Starts at 0 in each session, so a new connection is sent the current activity again; while the
  // worker's generation is also 0, no text has been set and nothing goes out.
  uint64_t sentGeneration = 0;
  std::vector<uint8_t> payload;
  while (!stop) {
    if (!ready && Clock::now() >= readyDeadline) {
      return;
    }
    uint8_t header[8];
    // This read is also the loop's pause: with nothing arriving it returns NoData after one wait
    // of about a slice, and the send check below gets its turn.
    const Transfer got = Move(fd, header, sizeof(header), true, true);
    if (got == Transfer::Error) {
      return;
    }
    if (got == Transfer::Done) {
      const uint32_t opcode = LoadLittleEndian32(header);
      const uint32_t length = LoadLittleEndian32(header + 4);
      // Checked before anything is allocated for the payload.
      if (!DiscordHeaderAcceptable(opcode, length)) {
        return;
      }
      payload.resize(length);
      if (length > 0 && Move(fd, payload.data(), length, true, false) != Transfer::Done) {
        return;
      }
      const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
      switch (JudgeDiscordFrame(opcode, text)) {
        case DiscordFrameVerdict::End:
          return;
        case DiscordFrameVerdict::Pong:
          if (!Send(fd, kOpPong, text)) {
            return;
          }
          break;
        case DiscordFrameVerdict::Ready:
          ready = true;
          break;
        case DiscordFrameVerdict::Ignore:
          break;
      }
    }
    // Changes made within the interval are not queued: when it is over, the latest texts go out
    // once. Generations 3, 4 and 5 set during the wait after 2 give one send, with 5.
    if (ready && Clock::now() >= nextSend) {
      std::string details;
      std::string state;
      uint64_t generation = 0;
      {
        // Copied out so that the mutex is free during the send, and SetDiscordActivity does not
        // wait for the socket.
        const std::lock_guard lock(mutex);
        details = this->details;
        state = this->state;
        generation = this->generation;
      }
      if (generation != sentGeneration) {
        const std::string json =
            DiscordSetActivityJson(++nonce, static_cast<uint64_t>(getpid()), details, state, startSeconds);
        if (!Send(fd, kOpFrame, json)) {
          return;
        }
        sentGeneration = generation;
        nextSend = Clock::now() + timing.sendInterval;
      }
    }
  }
}

void DiscordPresence::Worker::Run() {
  while (!stop) {
    const int fd = Connect();
    if (fd >= 0) {
      if (Send(fd, kOpHandshake, DiscordHandshakeJson(applicationId))) {
        Session(fd);
      }
      close(fd);
    }
    std::unique_lock lock(mutex);
    // The predicate ends the wait as soon as stop is set, and at once when it was set before the
    // wait began; otherwise the next attempt comes after reconnectWait.
    wake.wait_for(lock, timing.reconnectWait, [this] { return stop.load(); });
  }
}

}  // namespace brackwind
