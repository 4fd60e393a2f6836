// A movie decoder handed the file's name: the demuxer opens it itself.
extern "C" {
#include <libavformat/avformat.h>
}

namespace brackwind {

bool OpenMovieByName(const char* path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path, nullptr, nullptr) < 0) {
    return false;
  }
  avformat_close_input(&format);
  return true;
}

}  // namespace brackwind
