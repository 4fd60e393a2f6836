/*
 * Runs the presence code against a real Unix socket, with a fake desktop client at the other end.
 * The fixture points XDG_RUNTIME_DIR at a temporary folder, a test opens a FakeClient on one of
 * the socket names there, and the presence connects to it. From then on both sides exchange
 * frames: the game's handshake, the client's READY, then the activity commands. The tests judge
 * the game by the bytes it sends, by its silence and by when it hangs up. The last group needs no
 * socket and calls the identifier, text, JSON and path helpers directly. Environment variables are
 * shared by the whole process, so a test that depends on one sets it first.
 */
#include <gtest/gtest.h>

#include "sdl/discord_presence.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "sdl/json_integer.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

// Eighteen digits without a leading zero, so it passes IsValidDiscordApplicationId; the handshake
// must repeat it as a string.
constexpr const char* kId = "123456789012345678";

// The desktop client's side of the socket, as far as the tests need it.
class FakeClient {
 public:
  explicit FakeClient(const std::filesystem::path& path) : path_(path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds leaves the zeroed last byte in place, so the path
    // is terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // EXPECT rather than ASSERT: gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    EXPECT_EQ(listen(listener_, 4), 0);
  }
  ~FakeClient() {
    Drop();
    close(listener_);
    // Closing a Unix socket leaves its name in the folder, and a bind to an existing name fails.
    // Removing it lets a second FakeClient open the same path, as the restart test does.
    unlink(path_.c_str());
  }

  // Waits for the game to connect; false after `ms`.
  bool Accept(int ms = 5000) {
    // One connection at a time: the previous one is closed before the next is awaited, so a test
    // can call this repeatedly.
    Drop();
    pollfd entry{listener_, POLLIN, 0};
    if (poll(&entry, 1, ms) != 1) {
      return false;
    }
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }
  void Drop() {
    // The -1 marks "no connection", which makes a second Drop, or one before the first Accept, do
    // nothing.
    if (connection_ >= 0) {
      close(connection_);
      connection_ = -1;
    }
  }

  struct Frame {
    uint32_t opcode = 0;
    std::string payload;
  };
  // Nothing means silence for the whole wait; Closed covers an end of stream, a socket error and a
  // frame that stops partway.
  enum class Got { Frame, Nothing, Closed };

  // The caller's `ms` applies to the header only. Once a header has come, its payload has a wait
  // of 2000 ms, however short the caller's own was.
  Got Read(Frame& frame, int ms) {
    uint8_t header[8];
    Got got = ReadAll(header, 8, ms);
    if (got != Got::Frame) {
      return got;
    }
    // The header is two little-endian 32-bit numbers, the opcode and then the payload's length in
    // bytes.
    frame.opcode = Le32(header);
    frame.payload.assign(Le32(header + 4), '\0');
    return frame.payload.empty() ? Got::Frame : ReadAll(reinterpret_cast<uint8_t*>(frame.payload.data()),
                                                         frame.payload.size(), 2000);
  }
  // The next frame, which must come within `ms`.
  Frame Expect(int ms = 5000) {
    Frame frame;
    EXPECT_EQ(Read(frame, ms), Got::Frame);
    return frame;
  }
  // True when the game closes the connection within `ms` (frames before are skipped).
  bool ClosedWithin(int ms = 5000) {
    Frame frame;
    for (;;) {
      // The wait starts afresh for every frame, so `ms` limits the silence between frames and not
      // the whole call. Silence gives false, since the connection is then still open.
      const Got got = Read(frame, ms);
      if (got != Got::Frame) {
        return got == Got::Closed;
      }
    }
  }

  // Announces a payload without sending one, so the game has only the length to judge by.
  void SendHeader(uint32_t opcode, uint32_t length) {
    uint8_t header[8];
    for (int i = 0; i < 4; ++i) {
      // Lowest byte first: a length of 70000 (0x11170) goes out as 70 11 01 00.
      header[i] = static_cast<uint8_t>(opcode >> (8 * i));
      header[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    // With MSG_NOSIGNAL a connection the game has already closed makes send fail here, instead of
    // raising SIGPIPE and ending the test program.
    ASSERT_EQ(send(connection_, header, 8, MSG_NOSIGNAL), 8);
  }
  // Header and payload go out in one write: the game may drop the connection
  // as soon as it has read a header it refuses, and a second write would then
  // race with that close.
  void Send(uint32_t opcode, std::string_view payload) {
    std::string frame(8, '\0');
    const auto length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
      frame[static_cast<size_t>(i)] = static_cast<char>(opcode >> (8 * i));
      frame[static_cast<size_t>(4 + i)] = static_cast<char>(length >> (8 * i));
    }
    frame += payload;
    ASSERT_EQ(send(connection_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }
  void Ready() { Send(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY"})"); }

  // Accepts, checks the handshake and answers READY.
  void Handshake() {
    ASSERT_TRUE(Accept());
    const Frame hello = Expect();
    EXPECT_EQ(hello.opcode, 0u);
    // Compared byte for byte, so the order of the keys and the absence of spaces count too.
    EXPECT_EQ(hello.payload, std::string(R"({"client_id":")") + kId + R"(","v":1})");
    Ready();
  }

 private:
  static uint32_t Le32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  // A stream may hand over a frame in pieces, so this loops until `size` bytes are there. The wait
  // of `ms` is renewed for each piece.
  Got ReadAll(uint8_t* data, size_t size, int ms) {
    size_t have = 0;
    while (have < size) {
      pollfd entry{connection_, POLLIN, 0};
      if (poll(&entry, 1, ms) != 1) {
        // Silence before the first byte is Nothing, but three of eight header bytes followed by
        // silence is Closed.
        return have == 0 ? Got::Nothing : Got::Closed;
      }
      const ssize_t n = recv(connection_, data + have, size - have, 0);
      // Zero is the peer's orderly close and a negative value an error, such as a reset; the tests
      // treat them alike.
      if (n <= 0) {
        return Got::Closed;
      }
      have += static_cast<size_t>(n);
    }
    return Got::Frame;
  }

  std::filesystem::path path_;
  int listener_ = -1;
  int connection_ = -1;
};

class DiscordPresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before a test starts the presence, which looks for its sockets under this folder.
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    // The tests' own waits are chosen around these values: 200 ms of silence fits inside the READY
    // timeout and 300 ms inside the send interval, while 2000 ms outlasts the interval. Change one
    // and the waits must follow.
    timing_.reconnectWait = std::chrono::milliseconds(50);
    timing_.readyTimeout = std::chrono::milliseconds(1000);
    timing_.sendInterval = std::chrono::milliseconds(1500);
  }

  std::filesystem::path Socket(int n = 0) const { return dir_ / ("discord-ipc-" + std::to_string(n)); }

  // A fixture member outlives the locals of the test body, so a FakeClient has removed its socket
  // before the folder goes.
  test::TempDir dir_{"presence"};
  PresenceTiming timing_;
};

// Parses without exceptions; text that is no JSON, or an object without a start, gives -1, which
// fails the comparison with a real time.
int64_t StartOf(const std::string& payload) {
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (json.is_discarded()) {
    return -1;
  }
  return json.value("/args/activity/timestamps/start"_json_pointer, int64_t{-1});
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(DiscordPresenceTest, SendsTheActivityOnceReady) {
  FakeClient client(Socket(3));  // the first sockets are absent
  const int64_t before = NowSeconds();
  DiscordPresence presence = StartDiscordPresence(kId, timing_);
  ASSERT_TRUE(presence);
  // Set before any connection exists: the text has to be kept until READY arrives.
  SetDiscordActivity(presence, "Racing", "");
  ASSERT_TRUE(client.Accept());
  EXPECT_EQ(client.Expect().payload, std::string(R"({"client_id":")") + kId + R"(","v":1})");
  FakeClient::Frame frame;
  EXPECT_EQ(client.Read(frame, 200), FakeClient::Got::Nothing);  // nothing before READY
  client.Ready();
  frame = client.Expect();
  EXPECT_EQ(frame.opcode, 1u);
  // The second in which the presence starts its clock cannot be known beforehand, so it is read
  // from the frame, checked against the times before and after, and then put into the expected
  // text.
  const int64_t start = StartOf(frame.payload);
  EXPECT_GE(start, before);
  EXPECT_LE(start, NowSeconds());
  // The empty second text leaves no "state" key at all, and the nonce is a string.
  EXPECT_EQ(frame.payload, R"({"args":{"activity":{"details":"Racing","timestamps":{"start":)" +
                               std::to_string(start) + R"(},"type":0},"pid":)" + std::to_string(getpid()) +
                               R"(},"cmd":"SET_ACTIVITY","nonce":"1"})");
  // The helper must give the same bytes as the socket did, so its own tests below speak for what
  // is really sent.
  EXPECT_EQ(frame.payload, DiscordSetActivityJson(1, static_cast<uint64_t>(getpid()), "Racing", "", start));
}

TEST_F(DiscordPresenceTest, OneCommandPerIntervalWithTheLastTexts) {
  FakeClient client(Socket());
  DiscordPresence presence = StartDiscordPresence(kId, timing_);
  SetDiscordActivity(presence, "In the menus", "");
  client.Handshake();
  EXPECT_NE(client.Expect().payload.find(R"("details":"In the menus")"), std::string::npos);
  SetDiscordActivity(presence, "Racing", "Lap 1");
  SetDiscordActivity(presence, "Racing", "Lap 2");
  SetDiscordActivity(presence, "Racing", "Lap 3");
  FakeClient::Frame frame;
  // The first command has just gone out, so 300 ms lies well inside the 1500 ms interval and all
  // three updates are still held back.
  EXPECT_EQ(client.Read(frame, 300), FakeClient::Got::Nothing);
  frame = client.Expect();
  EXPECT_NE(frame.payload.find(R"("details":"Racing","state":"Lap 3")"), std::string::npos) << frame.payload;
  // Nonce 2 directly after the first command shows that laps 1 and 2 were dropped, not sent
  // unseen.
  EXPECT_NE(frame.payload.find(R"("nonce":"2")"), std::string::npos) << frame.payload;
  // The same texts again change nothing.
  SetDiscordActivity(presence, "Racing", "Lap 3");
  // Longer than the send interval, so a command that was merely delayed would show up.
  EXPECT_EQ(client.Read(frame, 2000), FakeClient::Got::Nothing);
}

TEST_F(DiscordPresenceTest, PingGetsItsPong) {
  FakeClient client(Socket());
  DiscordPresence presence = StartDiscordPresence(kId, timing_);
  client.Handshake();
  // The length is given because the literal contains a zero byte. The ping carries the first ten
  // bytes, 01 02 and "pingpong", which are no JSON: the payload has to come back unparsed.
  const std::string payload("\x01\x02pingpong\x00\xFF", 12);
  client.Send(3, payload.substr(0, 10));
  const FakeClient::Frame pong = client.Expect();
  EXPECT_EQ(pong.opcode, 4u);
  EXPECT_EQ(pong.payload, payload.substr(0, 10));
}

TEST_F(DiscordPresenceTest, BadFramesEndTheConnectionAndItComesBack) {
  FakeClient client(Socket());
  DiscordPresence presence = StartDiscordPresence(kId, timing_);
  // The object is the first level and the brackets are the rest: deep(3) is
  // {"evt":"READY","d":[[1]]}.
  const auto deep = [](int levels) {
    return std::string(R"({"evt":"READY","d":)") + std::string(static_cast<size_t>(levels - 1), '[') + "1" +
           std::string(static_cast<size_t>(levels - 1), ']') + "}";
  };
  struct Case {
    const char* what;
    std::function<void(FakeClient&)> send;
  };
  // One fault per case. The 17-level frame also says READY, so only its depth can be the reason
  // for refusing it.
  const Case cases[] = {
      {"announced 70,000 bytes", [](FakeClient& c) { c.SendHeader(1, 70000); }},
      {"opcode 5", [](FakeClient& c) { c.Send(5, "{}"); }},
      {"close", [](FakeClient& c) { c.Send(2, R"({"code":1000})"); }},
      {"ERROR", [](FakeClient& c) { c.Send(1, R"({"evt":"ERROR","data":{"code":4000}})"); }},
      {"not an object", [](FakeClient& c) { c.Send(1, R"(["READY"])"); }},
      {"not JSON", [](FakeClient& c) { c.Send(1, R"({"evt":)"); }},
      {"17 levels", [&](FakeClient& c) { c.Send(1, deep(17)); }},
  };
  for (const Case& c : cases) {
    // From the second case on, this also proves that the presence came back after the previous
    // refusal.
    ASSERT_TRUE(client.Accept()) << c.what;
    client.Expect();  // handshake
    c.send(client);
    EXPECT_TRUE(client.ClosedWithin()) << c.what;
  }
  // 16 levels are fine, and READY inside them counts.
  SetDiscordActivity(presence, "Racing", "");
  ASSERT_TRUE(client.Accept());
  client.Expect();
  client.Send(1, deep(16));
  // An activity command can only follow an accepted READY, so its opcode 1 shows the 16-level
  // frame was taken.
  EXPECT_EQ(client.Expect().opcode, 1u);
}

TEST_F(DiscordPresenceTest, ClientWithoutReadyIsDropped) {
  FakeClient client(Socket());
  DiscordPresence presence = StartDiscordPresence(kId, timing_);
  ASSERT_TRUE(client.Accept());
  client.Expect();
  // A well-formed frame with another event neither counts as READY nor ends the connection by
  // itself; the 1000 ms READY timeout does, well within the 3000 ms allowed below.
  client.Send(1, R"({"evt":"SOMETHING_ELSE"})");
  EXPECT_TRUE(client.ClosedWithin(3000));
}

TEST_F(DiscordPresenceTest, ReconnectsAfterTheClientRestarts) {
  SetDiscordActivity(*std::make_unique<DiscordPresence>(), "ignored", "");  // an empty handle does nothing
  // No socket exists yet, so the first connection already depends on retrying.
  DiscordPresence presence = StartDiscordPresence(kId, timing_);
  SetDiscordActivity(presence, "Watching the intro", "");
  int64_t firstStart = 0;
  {
    // Leaving this block closes the connection and removes the socket, which is how the client's
    // exit looks to the game.
    FakeClient client(Socket());
    client.Handshake();
    firstStart = StartOf(client.Expect().payload);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later start second
  // Changed while no client is listening; the new connection must carry this text and not the
  // earlier one.
  SetDiscordActivity(presence, "In the menus", "");
  FakeClient client(Socket());
  client.Handshake();
  const FakeClient::Frame frame = client.Expect();
  EXPECT_NE(frame.payload.find(R"("details":"In the menus")"), std::string::npos);
  // The count runs on across connections instead of starting again at 1.
  EXPECT_NE(frame.payload.find(R"("nonce":"2")"), std::string::npos) << frame.payload;
  EXPECT_GT(StartOf(frame.payload), firstStart);
}

TEST_F(DiscordPresenceTest, NoClientAndStopping) {
  // The client's default pacing: a stop ends the 5-second wait at once.
  DiscordPresence presence = StartDiscordPresence(kId);
  ASSERT_TRUE(presence);
  SetDiscordActivity(presence, "Racing", "");
  StopDiscordPresence(presence);
  // Stopping empties the handle; the two calls after it check that an empty handle can be stopped
  // and given texts without effect.
  EXPECT_FALSE(presence);
  StopDiscordPresence(presence);
  SetDiscordActivity(presence, "Racing", "");
}

TEST(DiscordPresenceText, ApplicationIdentifiers) {
  // The two 20-digit numbers differ by one, so the limit is on the value and not just on the
  // number of digits.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"0123", false},
      {"12a", false},
      {"123456789012345678901", false},  // 21 digits
      {"18446744073709551616", false},   // 2^64
      {"18446744073709551615", true},    // 2^64 - 1
      {"1", true},
      {"-1", false},
      {" 1", false},
  };
  for (const auto& [id, valid] : cases) {
    EXPECT_EQ(IsValidDiscordApplicationId(id), valid) << '"' << id << '"';
    // Starting must accept exactly what the validator accepts. The handle is a temporary, gone at
    // the end of the statement.
    EXPECT_EQ(static_cast<bool>(StartDiscordPresence(id, PresenceTiming{})), valid) << '"' << id << '"';
  }
  EXPECT_EQ(DiscordApplicationId(), "");  // the standard build leaves presence off
}

TEST(DiscordPresenceText, TextsAreCutBetweenCharacters) {
  const std::string letters(200, 'x');
  EXPECT_EQ(CutUtf8(letters, 128), std::string(128, 'x'));
  // 127 letters and a 3-byte character across the limit.
  const std::string across = std::string(127, 'a') + "\xE2\x82\xAC" + "b";
  // The limit counts bytes: the character fills bytes 128 to 130, so the whole of it goes and 127
  // bytes remain.
  EXPECT_EQ(CutUtf8(across, 128), std::string(127, 'a'));
  const std::string fits = std::string(125, 'a') + "\xE2\x82\xAC" + "b";
  // Here 125 + 3 is exactly 128, so the character stays and only the "b" is cut.
  EXPECT_EQ(CutUtf8(fits, 128), std::string(125, 'a') + "\xE2\x82\xAC");
  EXPECT_EQ(CutUtf8("short", 128), "short");
  // Bad UTF-8 goes out as replacement characters.
  const std::string json = DiscordSetActivityJson(7, 42, "a\xFF" "b", "", 0);
  // EF BF BD is U+FFFD in UTF-8. The literals are split before "b" because it is a hex digit and
  // would be read as part of the escape.
  EXPECT_EQ(json, "{\"args\":{\"activity\":{\"details\":\"a\xEF\xBF\xBD" "b\",\"timestamps\":{\"start\":0},"
                  "\"type\":0},\"pid\":42},\"cmd\":\"SET_ACTIVITY\",\"nonce\":\"7\"}");
}

TEST(DiscordPresenceText, JsonDepthAndSocketPaths) {
  EXPECT_TRUE(JsonDepthWithin("{}", 1));
  // The object is level 1 and the array inside it level 2, empty or not.
  EXPECT_FALSE(JsonDepthWithin("{\"a\":[]}", 1));
  EXPECT_TRUE(JsonDepthWithin(R"({"a":"[[[[{{{{"})", 1));  // brackets inside strings do not count
  // The escaped quote does not end the string, so the brackets after it are still text.
  EXPECT_TRUE(JsonDepthWithin(R"({"a":"\"[[["})", 1));
  // Nothing closes these brackets: the check counts open levels and does not ask for complete
  // JSON. The limit of 16 is the one the socket test meets.
  EXPECT_FALSE(JsonDepthWithin(std::string(17, '['), 16));
  EXPECT_TRUE(JsonDepthWithin(std::string(16, '['), 16));

  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  auto paths = DiscordSocketPaths();
  ASSERT_EQ(paths.size(), 10u);
  EXPECT_EQ(paths.front(), "/run/user/1000/discord-ipc-0");
  EXPECT_EQ(paths.back(), "/run/user/1000/discord-ipc-9");
  // The folders are tried in order: XDG_RUNTIME_DIR, then TMPDIR, then /tmp. Each variable has to
  // be unset before the next choice can show.
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(DiscordSocketPaths().front(), "/var/tmp/discord-ipc-0");
  unsetenv("TMPDIR");
  EXPECT_EQ(DiscordSocketPaths().front(), "/tmp/discord-ipc-0");
}

}  // namespace
}  // namespace brackwind
