// Named helpers used as their names say: a function that takes no path
// lends nothing, a lending helper called from a named caller that makes
// its own path, and a demuxer handed an I/O context of its own.
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "pack_entry.h"

namespace brackwind {

size_t OwnRecordSize();

size_t RecordTwice() { return OwnRecordSize() * 2; }

std::string LoadOwnSettings() { return LoadSettingsFile("settings.ini"); }

PackEntry TreeOfTheRun(int run) { return PackTreeRoot(std::to_string(run)); }

namespace {

int ReadNothing(void*, uint8_t*, int) { return AVERROR_EOF; }

}  // namespace

bool OpenOwnInput() {
  auto* buffer = static_cast<uint8_t*>(av_malloc(4096));
  AVIOContext* input = avio_alloc_context(buffer, 4096, 0, nullptr, ReadNothing, nullptr, nullptr);
  AVFormatContext* format = avformat_alloc_context();
  format->pb = input;
  const bool opened = avformat_open_input(&format, nullptr, nullptr, nullptr) >= 0;
  if (opened) avformat_close_input(&format);
  avio_context_free(&input);
  return opened;
}

}  // namespace brackwind
