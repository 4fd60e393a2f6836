// The legal screen and the intro movie: the PNG read back, the movie
// transcoded by the system's ffmpeg and checked with ffprobe, and the
// temporary download served over HTTPS on the loopback address.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "convert/import_files.h"
#include "convert/intro_media.h"
#include "sdl/png_io.h"
#include "support/disc_fixtures.h"
#include "support/temp_dir.h"

namespace brackwind {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// Builds a header of three little-endian 32-bit words and then the pixels, 16 bits each, low byte
// first. The pixel count is not matched to width and height, so a truncated file can be made on
// purpose.
Bytes SplashImage(uint32_t width, uint32_t height, uint32_t tag, const std::vector<uint16_t>& pixels) {
  Bytes b(12);
  StoreLittleEndian32(b, 0, width);
  StoreLittleEndian32(b, 4, height);
  StoreLittleEndian32(b, 8, tag);
  for (uint16_t p : pixels) {
    b.push_back(static_cast<uint8_t>(p));
    b.push_back(static_cast<uint8_t>(p >> 8));
  }
  return b;
}

TEST(ConvertLegalImage, PixelsWidenAndBadHeadersAreRefused) {
  TempDir dir("legal");
  std::vector<uint16_t> pixels(640 * 480, 0x1234);
  pixels[0] = 0x7FFF;
  pixels[1] = 0x0000;
  pixels[2] = 0x8000;
  pixels[3] = 0x7C00 | 0x0010;  // red 31, blue 16
  test::WriteBytes(dir / "splash.img", SplashImage(640, 480, 0x1555, pixels));
  // Needed because ConvertLegalImage is called directly; ConvertIntroMedia makes this folder
  // itself.
  fs::create_directories(dir / "intro");
  ASSERT_EQ(ConvertLegalImage(dir.path()), std::nullopt);
  // An outside tool judges the file first, so an error shared by the PNG writer and LoadPngFile
  // would not go unnoticed.
  ASSERT_TRUE(test::RunTool({"pngcheck", "-q", (dir / "intro" / "legal.png").string()}));
  SDL_Surface* png = LoadPngFile(dir / "intro" / "legal.png");
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->w, 640);
  EXPECT_EQ(png->h, 480);
  const auto* p = static_cast<const uint8_t*>(png->pixels);
  // The first four pixels as RGBA. Five bits widen to eight, so 31 becomes 255 and 16 becomes 132
  // (16 * 255 / 31 is about 131.6). The top bit is ignored: 0x8000 comes out as opaque black.
  EXPECT_EQ(Bytes(p, p + 16), (Bytes{255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 132, 255}));
  SDL_DestroySurface(png);

  struct Case {
    Bytes file;
    std::string message;
  };
  // The 4097 by 1 image has no pixels either, yet is called invalid and not truncated, so the
  // header is judged first. Eleven bytes are one short of a header, and the last row has three of
  // its four pixels.
  const std::vector<Case> cases = {
      {SplashImage(4097, 1, 0x1555, {}), "Invalid Hale Vavaz legal image."},
      {SplashImage(1, 0, 0x1555, {}), "Invalid Hale Vavaz legal image."},
      {SplashImage(2, 2, 0x1554, {1, 2, 3, 4}), "Invalid Hale Vavaz legal image."},
      {Bytes(11, 0), "Invalid Hale Vavaz legal image."},
      {SplashImage(2, 2, 0x1555, {1, 2, 3}), "Truncated Hale Vavaz legal image."},
  };
  for (const Case& c : cases) {
    TempDir bad("legal-bad");
    test::WriteBytes(bad / "splash.img", c.file);
    // Goes through ConvertIntroMedia to show that it passes the legal image's error on. There is
    // no movie in the folder, so ffmpeg plays no part.
    EXPECT_EQ(ConvertIntroMedia(bad.path(), {}), c.message);
  }
}

TEST(ConvertIntroMedia, NothingToConvertAndCancel) {
  TempDir dir("intro-none");
  EXPECT_EQ(ConvertIntroMedia(dir.path(), {}), std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir / "intro"));
  fs::create_directories(dir / "hrally.avi");  // a folder, not a movie
  EXPECT_EQ(ConvertIntroMedia(dir.path(), {}), std::nullopt);
  test::WriteFile(dir / "movie" / "hrally.avi", "x");
  // Refuses from the first report on. The file is no real movie, so the result also shows that the
  // cancel is reported and not a transcoding error.
  const ImportProgress refuse = [](std::string_view, double) { return false; };
  EXPECT_EQ(ConvertIntroMedia(dir / "movie", refuse), "Import cancelled.");
  test::WriteFile(dir / "blocked" / "intro", "a file where the folder goes");
  EXPECT_EQ(ConvertIntroMedia(dir / "blocked", {}), "Cannot create intro media directory.");
}

TEST(ConvertIntroMedia, SystemFfmpegTranscodesToH264AndAac) {
  ASSERT_TRUE(test::HaveTool("ffmpeg")) << "ffmpeg is missing: scripts/setup.sh installs it";
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  TempDir dir("intro-movie");
  // Makes a one-second AVI with Motion JPEG video and mono sound at 22050 Hz. Neither codec, rate
  // nor channel count matches the wanted output, so a plain copy of the streams could not pass.
  ASSERT_TRUE(test::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "1", "-c:v", "mjpeg",
                             "-c:a", "pcm_s16le", (dir / "hrally.avi").string()}));
  test::WriteBytes(dir / "splash.img", SplashImage(2, 1, 0x1555, {0x7FFF, 0}));
  std::vector<std::pair<std::string, double>> reports;
  const ImportProgress progress = [&](std::string_view label, double fraction) {
    reports.emplace_back(std::string(label), fraction);
    return true;
  };
  ASSERT_EQ(ConvertIntroMedia(dir.path(), progress), std::nullopt);
  // Both source files are removed once their converted forms are in the intro folder.
  EXPECT_FALSE(fs::exists(dir / "hrally.avi"));
  EXPECT_FALSE(fs::exists(dir / "splash.img"));
  EXPECT_TRUE(fs::exists(dir / "intro" / "legal.png"));
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0], std::make_pair(std::string("Converting the intro movie"), 0.0));
  EXPECT_EQ(reports[1], std::make_pair(std::string("Converting the intro movie"), 0.25));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // rfind with position 0 matches only at the start, so npos means that the name does not have
    // this prefix.
    EXPECT_EQ(entry.path().filename().string().rfind(".intro-tools-", 0), std::string::npos);
  }
  const auto streams = test::RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                      "-of", "csv=p=0", (dir / "intro" / "hrally.mp4").string()});
  ASSERT_TRUE(streams);
  EXPECT_NE(streams->find("h264"), std::string::npos) << *streams;
  // ffprobe prints bare values in the order codec, rate, channels. The mono source at 22050 Hz
  // must have become stereo at 48000 Hz.
  EXPECT_NE(streams->find("aac,48000,2"), std::string::npos) << *streams;
}

// An HTTPS server on the loopback address that serves one folder, with a
// certificate made for the test; curl trusts it through CURL_CA_BUNDLE.
class LoopbackHttps {
 public:
  // Makes the certificate, starts the server in a child process, learns its port and then waits
  // until it accepts connections. A failure at any step leaves ok() false, which the test must
  // check before using Url().
  explicit LoopbackHttps(const fs::path& dir) : dir_(dir) {
    ok_ = test::RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                         (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-subj", "/CN=127.0.0.1",
                         "-days", "1", "-addext", "subjectAltName=IP:127.0.0.1"})
              .has_value();
    if (!ok_) return;
    // The server listens on a port the system chooses (port 0) and prints
    // it ("ACCEPT 127.0.0.1:<port>"): no other process can take the port
    // between its choice and its use.
    const fs::path announce = dir / "server.out";
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      // The child's standard output goes to this file, where the parent reads the port.
      const int out = open(announce.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // _exit ends the child without running the exit handlers or flushing the buffers it
      // inherited from the test process.
      if (null < 0 || out < 0) _exit(127);
      dup2(null, 0);
      dup2(out, 1);
      dup2(null, 2);
      // With -WWW the server resolves requested names against its current folder, so www must
      // exist before the object is constructed.
      if (chdir((dir / "www").c_str()) != 0) _exit(127);
      const std::string cert = (dir / "cert.pem").string();
      const std::string key = (dir / "key.pem").string();
      execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(), "-key", key.c_str(),
             "-WWW", static_cast<char*>(nullptr));
      // Reached only when execlp fails, since a successful call does not return.
      _exit(127);
    }
    // The order matters: the connection attempts need the port that WaitForPort stores.
    ok_ = pid_ > 0 && WaitForPort(announce) && WaitUntilListening();
  }
  ~LoopbackHttps() {
    // The check also covers -1, which kill would take as every process it may signal. waitpid then
    // collects the child so that no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  std::string Url(std::string_view file) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(file); }
  fs::path certificate() const { return dir_ / "cert.pem"; }

 private:
  // Reads the port from the server's announcement; false when the server
  // ends or says nothing within five seconds.
  bool WaitForPort(const fs::path& announce) {
    const std::string prefix = "ACCEPT 127.0.0.1:";
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string text = test::ReadFile(announce);
      if (const size_t at = text.find(prefix); at != std::string::npos) {
        const size_t end = text.find('\n', at);
        // The file may be read while it is being written. Without waiting for the line's end, a
        // port of 43127 could be taken for 431.
        if (end != std::string::npos) {
          port_ = std::atoi(text.substr(at + prefix.size(), end - at - prefix.size()).c_str());
          // atoi gives 0 for text that is no number, which the range check turns into a failure.
          return port_ > 0 && port_ < 65536;
        }
      }
      // WNOHANG keeps the loop from blocking on a live server. If the server has ended, this call
      // has already collected it, so pid_ is reset and the destructor leaves that number alone.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitUntilListening() const {
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Each attempt takes a new socket, because one whose connect has failed cannot portably be
      // used again.
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(s);
      if (connected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// Runs the body with a search path of only the tools the download needs,
// so that no ffmpeg is found there, and with curl trusting the test's
// certificate; both the process's and SDL's environment change.
class ScopedToolPath {
 public:
  // The old search path is copied before anything changes. The tools are also looked up while it
  // is still in force; after PATH is set, only the linked ones can be found.
  ScopedToolPath(const fs::path& bin, const fs::path& certificate) : oldPath_(std::getenv("PATH")) {
    fs::create_directories(bin);
    for (const char* tool : {"curl", "tar", "xz", "sh"}) {
      const auto found = test::RunTool({"sh", "-c", std::string("command -v ") + tool});
      // The shell prints the path with a line break, which is cut off. A tool that is not found
      // gets no link.
      if (found) fs::create_symlink(found->substr(0, found->find('\n')), bin / tool);
    }
    Set("PATH", bin.string());
    Set("CURL_CA_BUNDLE", certificate.string());
  }
  ~ScopedToolPath() {
    Set("PATH", oldPath_);
    unsetenv("CURL_CA_BUNDLE");
    SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), "CURL_CA_BUNDLE");
  }

 private:
  // SDL keeps its own copy of the environment, so setenv alone would not reach processes started
  // with SDL's.
  static void Set(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), name, value.c_str(), true);
  }
  std::string oldPath_;
};

TEST(ConvertIntroMedia, TemporaryFfmpegIsDownloadedCheckedAndRemoved) {
  ASSERT_TRUE(test::HaveTool("openssl") && test::HaveTool("curl") && test::HaveTool("sha256sum"));
  TempDir dir("intro-download");
  // The archive: a stand-in ffmpeg that writes a small file to its last
  // argument, packed as the temporary download would be.
  test::WriteFile(dir / "pack" / "ffmpeg-build" / "bin" / "ffmpeg",
                  "#!/bin/sh\nfor last; do :; done\nprintf 'not really a movie' > \"$last\"\n");
  // The folder has to be there before the server starts, since the child changes into it.
  fs::create_directories(dir / "www");
  // Packed from inside pack, so the paths in the archive begin with ffmpeg-build/.
  ASSERT_TRUE(test::RunTool({"tar", "-cJf", (dir / "www" / "ffmpeg.tar.xz").string(), "-C", (dir / "pack").string(),
                             "ffmpeg-build"}));
  test::WriteFile(dir / "www" / "other.tar.xz", "some other file");
  // sha256sum prints the 64 hex digits first and the file name after them.
  const std::string digest = test::RunTool({"sha256sum", (dir / "www" / "ffmpeg.tar.xz").string()})->substr(0, 64);
  LoopbackHttps server(dir.path());
  ASSERT_TRUE(server.ok()) << "the loopback HTTPS server did not start";

  struct Case {
    const char* label;
    std::string url;
    std::string digest;
    std::optional<std::string> result;
  };
  // The plain http row drops the five letters of "https" and puts "http" in front of the rest. The
  // row that is not an archive has the right digest, so it passes the checksum and fails at
  // unpacking.
  const std::vector<Case> cases = {
      {"good", server.Url("ffmpeg.tar.xz"), digest, std::nullopt},
      {"altered digest", server.Url("ffmpeg.tar.xz"), std::string(64, 'a'),
       "Temporary FFmpeg checksum does not match. Install FFmpeg in PATH and retry."},
      // Only HTTPS is accepted, also on the loopback address.
      {"plain http", "http" + server.Url("ffmpeg.tar.xz").substr(5), digest,
       "Cannot download temporary FFmpeg. Install FFmpeg in PATH and retry."},
      {"not an archive", server.Url("other.tar.xz"),
       test::RunTool({"sha256sum", (dir / "www" / "other.tar.xz").string()})->substr(0, 64),
       "Cannot unpack temporary FFmpeg."},
  };
  // Comes after the server and the table because openssl and sha256sum are not among the linked
  // tools.
  ScopedToolPath tools(dir / "bin", server.certificate());
  for (const Case& c : cases) {
    // Each case gets its own folder, so no result of an earlier case can be mistaken for this
    // one's.
    const fs::path root = dir / "packs" / c.label;
    test::WriteFile(root / "hrally.avi", "avi");
    int preparing = 0;
    const ImportProgress progress = [&](std::string_view label, double fraction) {
      if (label == "Preparing temporary FFmpeg") {
        EXPECT_EQ(fraction, 0.1);
        ++preparing;
      }
      return true;
    };
    EXPECT_EQ(ConvertIntroMedia(root, progress, {c.url, c.digest}), c.result) << c.label;
    // The tools directory is gone whatever happened.
    for (const auto& entry : fs::directory_iterator(root)) {
      EXPECT_EQ(entry.path().filename().string().rfind(".intro-tools-", 0), std::string::npos) << c.label;
    }
    // The movie is removed on success and kept after a failure.
    EXPECT_EQ(fs::exists(root / "hrally.avi"), c.result.has_value()) << c.label;
    if (!c.result) {
      // This text is what the packed script writes, so it shows that the downloaded tool did the
      // work and not an ffmpeg of the system.
      EXPECT_EQ(test::ReadFile(root / "intro" / "hrally.mp4"), "not really a movie");
      EXPECT_GT(preparing, 0);
    }
  }
  // The built-in source refuses: its digest matches no download.
  test::WriteFile(dir / "packs" / "default" / "hrally.avi", "avi");
  // The reduced search path is still in force, so no installed ffmpeg can take over here.
  const auto builtIn = ConvertIntroMedia(dir / "packs" / "default", {});
  ASSERT_TRUE(builtIn);
  EXPECT_EQ(*builtIn, "Cannot download temporary FFmpeg. Install FFmpeg in PATH and retry.");
}

}  // namespace
}  // namespace brackwind
