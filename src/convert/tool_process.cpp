/*
 * Runs a helper program to its end under a poll loop that can kill it, and compares a file's
 * SHA-256 with an expected text. The two functions share no state. Each puts its library object in
 * a unique_ptr as soon as it exists, so that later returns free it, and reports failure only as
 * false.
 */
#include "convert/tool_process.h"

#include <array>
#include <fstream>
#include <memory>

#include <SDL3/SDL.h>
#include <openssl/evp.h>

namespace brackwind {

bool RunToolProcess(const std::vector<std::string>& args, const ImportProgress& progress, std::uint64_t timeoutMs) {
  if (args.empty()) return false;
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // The list must end in a null pointer. The entries point into args, which outlives the create
  // call.
  argv.push_back(nullptr);

  const SDL_PropertiesID props = SDL_CreateProperties();
  if (props == 0) return false;
  SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, argv.data());
  SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDIN_NUMBER, SDL_PROCESS_STDIO_NULL);
  SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDOUT_NUMBER, SDL_PROCESS_STDIO_NULL);
  SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDERR_NUMBER, SDL_PROCESS_STDIO_NULL);
  SDL_Process* raw = SDL_CreateProcessWithProperties(props);
  SDL_DestroyProperties(props);
  if (raw == nullptr) return false;
  const std::unique_ptr<SDL_Process, decltype(&SDL_DestroyProcess)> process(raw, SDL_DestroyProcess);

  const std::uint64_t start = SDL_GetTicks();
  int status = -1;
  // A child that has already ended is noticed before the progress is asked even once.
  if (SDL_WaitProcess(process.get(), false, &status)) return status == 0;
  for (;;) {
    bool stop = SDL_GetTicks() - start > timeoutMs;
    if (!stop && progress) stop = !progress("Converting the intro movie", 0.5);
    if (stop) {
      // The forced kill is followed by a blocking wait, so the child is gone when the caller sees
      // false.
      SDL_KillProcess(process.get(), true);
      SDL_WaitProcess(process.get(), true, &status);
      return false;
    }
    SDL_Delay(kToolProcessPollMs);
    if (SDL_WaitProcess(process.get(), false, &status)) return status == 0;
  }
}

bool Sha256FileHex(const std::filesystem::path& path, std::string_view expected) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<char> chunk(65536);
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    // Hash before looking at the end flag: the final short read sets it too. A file of 70000 bytes
    // gives 65536, then 4464 together with eof.
    if (got > 0 && EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(got)) != 1) return false;
    if (in.eof()) break;
    if (!in) return false;  // a read error before the end
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != 32) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so byte 0xA7 becomes "a7".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex == expected;
}

}  // namespace brackwind
