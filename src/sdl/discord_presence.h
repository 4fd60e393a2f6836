#pragma once
// Rich presence: tells a running Discord desktop client what the player is
// doing ("In the menus", "Racing") over its local IPC socket, without any
// client library. A worker thread finds the socket, shakes hands, waits for
// READY, sends SET_ACTIVITY when the texts change (at most one command every
// 15 s), answers pings and reconnects every 5 s when the client is absent.
// The game thread only hands over texts and never waits on the socket.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brackwind {

// The build's application identifier; empty (presence off) by default.
std::string_view DiscordApplicationId();

// Pacing of the worker. The defaults are the client's; tests shorten them.
struct PresenceTiming {
  std::chrono::milliseconds reconnectWait{5000};
  std::chrono::milliseconds readyTimeout{5000};
  std::chrono::milliseconds sendInterval{15000};
  std::chrono::milliseconds transferDeadline{500};
  std::chrono::milliseconds slice{20};
};

class DiscordPresence {
 public:
  struct Worker;

  DiscordPresence();
  explicit DiscordPresence(std::unique_ptr<Worker> worker);
  DiscordPresence(DiscordPresence&&) noexcept;
  DiscordPresence& operator=(DiscordPresence&&) noexcept;
  // Stops the worker and waits for its thread.
  ~DiscordPresence();

  explicit operator bool() const { return worker_ != nullptr; }
  Worker* worker() const { return worker_.get(); }

 private:
  friend void StopDiscordPresence(DiscordPresence& presence);
  std::unique_ptr<Worker> worker_;
};

// An empty handle unless the identifier is 1 to 20 decimal digits without a
// leading 0 that fit in 64 bits; otherwise a running worker.
DiscordPresence StartDiscordPresence(std::string_view applicationId, const PresenceTiming& timing = {});
// Never blocks on the socket; nothing happens on an empty handle.
void SetDiscordActivity(DiscordPresence& presence, std::string_view details, std::string_view state);
void StopDiscordPresence(DiscordPresence& presence);

bool IsValidDiscordApplicationId(std::string_view id);

// At most `limit` bytes, cut before a character rather than inside one.
std::string CutUtf8(std::string_view text, size_t limit);

// Compact JSON with keys in ascending byte order; bad UTF-8 becomes U+FFFD.
std::string DiscordHandshakeJson(std::string_view applicationId);
std::string DiscordSetActivityJson(uint64_t nonce, uint64_t pid, std::string_view details, std::string_view state,
                                   int64_t startSeconds);

// What a received frame asks of the connection. The header is judged
// before the payload is read or any room is made for it.
enum class DiscordFrameVerdict { Ignore, Ready, Pong, End };
bool DiscordHeaderAcceptable(uint32_t opcode, uint32_t length);
DiscordFrameVerdict JudgeDiscordFrame(uint32_t opcode, std::string_view payload);

// The sockets the client may listen on, in the order tried:
// "discord-ipc-0" to "discord-ipc-9" in $XDG_RUNTIME_DIR, else $TMPDIR,
// else /tmp.
std::vector<std::filesystem::path> DiscordSocketPaths();

inline constexpr uint32_t kDiscordFrameLimit = 65536;

}  // namespace brackwind
