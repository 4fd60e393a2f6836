// A movie decoder that hands its demuxer an I/O context of its own (over
// the read path's file) in one function, and opens a second demuxer by
// name in another: one I/O context covers only the function that makes it.
extern "C" {
#include <libavformat/avformat.h>
}

namespace brackwind {

namespace {

int ReadNothing(void*, uint8_t*, int) { return AVERROR_EOF; }

}  // namespace

bool OpenWithOwnInput() {
  auto* buffer = static_cast<uint8_t*>(av_malloc(4096));
  AVIOContext* input = avio_alloc_context(buffer, 4096, 0, nullptr, ReadNothing, nullptr, nullptr);
  AVFormatContext* format = avformat_alloc_context();
  format->pb = input;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  const bool opened = avformat_open_input(&format, nullptr, nullptr, nullptr) >= 0;
  if (opened) avformat_close_input(&format);
  avio_context_free(&input);
  return opened;
}

bool ProbeSecondMovie(const char* path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return false;
  avformat_close_input(&format);
  return true;
}

}  // namespace brackwind
