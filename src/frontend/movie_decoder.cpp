/*
 * Plays a pack's movie through the FFmpeg libraries, which read the file through callbacks on an
 * already opened pack file. Open picks one picture stream and at most one sound stream and
 * prepares their decoders; Read then returns one sample at a time, a picture or a piece of stereo
 * 16-bit sound, with its time in 100 ns from the movie's start. A picture stays pending until the
 * next Read or Seek and can be copied as RGBA, lent as planes, or kept while reading goes on. Seek
 * empties the decoders and starts the same loop from another place.
 */
#include "frontend/movie_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

#include "sdl/pack_file.h"
#include "sdl/refused_files.h"

namespace brackwind {

namespace {

// Containers a pack's intro may come in. Anything that reads other files or
// URLs (playlists, concatenation lists, image sequences) stays out.
constexpr const char* kFormatWhitelist = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts,ogg";

// The library's close functions take the address of a pointer and null it. Here that is the
// functor's own copy, which is enough because unique_ptr forgets its pointer anyway.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ResampleFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct InputFree {
  void operator()(AVIOContext* c) const {
    // The buffer is freed through the context, since the library may have replaced the one Open
    // allocated, and before the context, which does not free it.
    av_freep(&c->buffer);
    avio_context_free(&c);
  }
};

// The movie file as the pack read path opened it: the container library
// reads it through these callbacks and never opens the file by its name
// (a named pipe put in its place would block that open for ever).
struct MovieSource {
  PackFile file;
  // The offset of the next byte to read, shared by the two callbacks: a read moves it on by what
  // it got, a seek sets it.
  uint64_t position = 0;
};

// 64 KiB, used both for the library's input buffer and for the window in which the pack file is
// held.
constexpr int kInputBufferBytes = 64 << 10;

// A short read is fine: with 1000 bytes left, a request for 65536 returns 1000 and the next one
// reports the end. The end has to be AVERROR_EOF, as the library does not take 0 for it.
int ReadMovieSource(void* opaque, uint8_t* buffer, int size) {
  auto* source = static_cast<MovieSource*>(opaque);
  if (size <= 0) return 0;
  const std::optional<size_t> got = source->file.ReadAt(source->position, buffer, static_cast<size_t>(size));
  if (!got) return AVERROR(EIO);
  if (*got == 0) return AVERROR_EOF;
  source->position += *got;
  return static_cast<int>(*got);
}

int64_t SeekMovieSource(void* opaque, int64_t offset, int whence) {
  auto* source = static_cast<MovieSource*>(opaque);
  const auto size = static_cast<int64_t>(source->file.size());
  // The library asks for the size through the seek callback; the position must not move for that.
  if (whence & AVSEEK_SIZE) return size;
  int64_t base = 0;
  // AVSEEK_FORCE is a hint added to the origin and is masked off, or the switch would not
  // recognise the origin.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(source->position); break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
  }
  // The base is not negative, so the subtraction cannot overflow, and it is tested before the sum
  // is formed. In a file of 1000 bytes, -200 from the end gives 800, while -1200 is refused.
  if (offset > std::numeric_limits<int64_t>::max() - base || base + offset < 0) return AVERROR(EINVAL);
  source->position = static_cast<uint64_t>(base + offset);
  return base + offset;
}

// Null on any failure, with the context freed by its holder. Open refuses the movie when this
// happens to the pictures but carries on in silence when it happens to the sound.
std::unique_ptr<AVCodecContext, CodecCloser> OpenDecoder(const AVStream* stream, int32_t threads) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  std::unique_ptr<AVCodecContext, CodecCloser> context(avcodec_alloc_context3(codec));
  if (context == nullptr || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
  // The thread count has to be set before avcodec_open2, which starts the decoder with it.
  context->thread_count = threads;
  context->pkt_timebase = stream->time_base;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  return context;
}

}  // namespace

struct MovieDecoder::Impl {
  // Declared before the container, which reads through them, so that they
  // outlive it.
  std::unique_ptr<MovieSource> source;
  std::unique_ptr<AVIOContext, InputFree> input;
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  std::unique_ptr<AVCodecContext, CodecCloser> video;
  std::unique_ptr<AVCodecContext, CodecCloser> audio;
  // Scratch for sound frames, emptied as soon as their samples are converted.
  std::unique_ptr<AVFrame, FrameFree> frame{av_frame_alloc()};
  // The picture Read returned last, valid while hasPending is set.
  std::unique_ptr<AVFrame, FrameFree> pending{av_frame_alloc()};
  // The picture held by KeepPicture; neither Read nor Seek touches it.
  std::unique_ptr<AVFrame, FrameFree> kept{av_frame_alloc()};
  std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
  std::unique_ptr<SwsContext, ScaleFree> scale;
  // One context a band when a picture is converted in bands.
  std::vector<std::unique_ptr<SwsContext, ScaleFree>> bandScales;
  // With 1, Convert skips the bands and converts the whole picture on the calling thread.
  int32_t conversionThreads = 1;
  std::unique_ptr<SwrContext, ResampleFree> resample;
  // Left and right samples in turn for the last sound sample; Read and Seek clear it.
  std::vector<int16_t> sound;
  int videoIndex = -1;
  // Set back to -1 when the movie plays silent, so that no packet's stream index matches it.
  int audioIndex = -1;
  // The size the stream announced at opening. RGBA copies come out at this size even if later
  // pictures differ.
  int32_t width = 0;
  int32_t height = 0;
  double duration = 0.0;
  int64_t startTime = 0;  // in AV_TIME_BASE units
  bool hasPending = false;
  bool hasKept = false;
  // Counts pictures flagged as damaged and packets a decoder rejected as invalid. It runs over the
  // decoder's whole life; Seek does not reset it.
  int64_t damagedParts = 0;

  bool Convert(const AVFrame* f, std::span<uint8_t> rgba);
  bool ConvertInBands(const AVFrame* f, std::span<uint8_t> rgba);
  std::optional<YuvPicture> Planes(const AVFrame* f) const;
  bool videoDrained = false;
  // Starts as true, so that a movie without usable sound ends when its pictures do and Read leaves
  // the null sound decoder alone.
  bool audioDrained = true;
  bool endOfFile = false;
  // Sound frames that start before this time are dropped. The lowest value drops nothing; Seek
  // raises it to its target.
  int64_t dropSoundBefore = std::numeric_limits<int64_t>::min();  // 100 ns

  // A frame's time in 100 ns from the movie's start.
  int64_t FrameTime(const AVFrame* f, int streamIndex) const {
    // Prefers the decoder's own estimate, then the stream's timestamp; a frame with neither counts
    // as time 0.
    int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = f->pts;
    if (pts == AV_NOPTS_VALUE) return 0;
    const AVRational base = format->streams[streamIndex]->time_base;
    // Rounded down, so that a picture counts as due no later than its time.
    const int64_t t = av_rescale_q_rnd(pts, base, AVRational{1, 10000000}, AV_ROUND_DOWN);
    // For example, a timestamp of 1001 at 1/30000 s is 333666.67 and becomes 333666; a start of
    // 21333 microseconds is 213330, which leaves 120336, or about 12 ms.
    const int64_t start =
        av_rescale_q_rnd(startTime, AVRational{1, AV_TIME_BASE}, AVRational{1, 10000000}, AV_ROUND_UP);
    return t - start;
  }

  bool ConvertSound(const AVFrame* f) {
    sound.clear();
    if (resample == nullptr) return true;
    // An upper bound that includes samples the resampler still holds. The buffer is made this
    // large and cut to the real count afterwards; each sample takes two values, so 1000 samples
    // leave 2000.
    const int out = swr_get_out_samples(resample.get(), f->nb_samples);
    if (out < 0) return false;
    // A bound on one frame's sound: ten seconds.
    if (out > 10 * kMovieSoundRate) return false;
    sound.resize(static_cast<size_t>(out) * 2);
    uint8_t* target = reinterpret_cast<uint8_t*>(sound.data());
    const int done = swr_convert(resample.get(), &target, out, const_cast<const uint8_t**>(f->extended_data),
                                 f->nb_samples);
    if (done < 0) {
      sound.clear();
      return false;
    }
    sound.resize(static_cast<size_t>(done) * 2);
    return true;
  }
};

MovieDecoder::MovieDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MovieDecoder::~MovieDecoder() = default;

std::unique_ptr<MovieDecoder> MovieDecoder::Open(const PackEntry& entry, const MovieDecoderOptions& options) {
  // This setting holds for the whole process, not just for this movie.
  av_log_set_level(AV_LOG_QUIET);
  auto impl = std::make_unique<Impl>();
  if (impl->frame == nullptr || impl->pending == nullptr || impl->kept == nullptr || impl->packet == nullptr) return nullptr;
  // The decoder holds a window of the movie at a time, never the whole.
  auto file = OpenPackFile(entry, PackFileKind::kMovie, PackHold::Window(kInputBufferBytes));
  if (!file) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot play %s", PackReadRefusalText(file.error()).c_str());
    // A missing file is logged but not noted as refused; other faults are noted with their reason.
    if (file.error().fault != PackReadFault::kMissing) NoteRefusedFile(file.error().file, file.error().reason);
    return nullptr;
  }
  // A file the decoder cannot play is the pack's fault like any other it
  // cannot use: noted with the reason in the player's words, so that the
  // pack's way is taken and the player is told which file, not the
  // decoder's words.
  const auto refuse = [&entry](const char* reason) -> std::unique_ptr<MovieDecoder> {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cannot play %s: %s.", entry.Name().c_str(), reason);
    NoteRefusedEntry(entry, reason);
    return nullptr;
  };
  // On the heap, because the callbacks keep its address while the decoder itself is handed on.
  impl->source = std::make_unique<MovieSource>(MovieSource{std::move(*file), 0});
  // The library may free or replace this buffer, so it has to come from its own allocator. Until
  // the input context exists nothing else owns it, hence the av_free below.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kInputBufferBytes));
  if (buffer == nullptr) return nullptr;
  impl->input.reset(avio_alloc_context(buffer, kInputBufferBytes, 0, impl->source.get(), ReadMovieSource, nullptr,
                                       SeekMovieSource));
  if (impl->input == nullptr) {
    av_free(buffer);
    return nullptr;
  }
  AVDictionary* settings = nullptr;
  // These limits have to be in place before avformat_open_input, which is where the format is
  // chosen.
  av_dict_set(&settings, "format_whitelist", kFormatWhitelist, 0);
  av_dict_set(&settings, "protocol_whitelist", "file", 0);
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) {
    av_dict_free(&settings);
    return nullptr;
  }
  format->pb = impl->input.get();
  // Tells the library that the input is not its own, so closing the container leaves it to
  // InputFree.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A damaged file must not make the probe read it all.
  format->probesize = 4 << 20;
  // Five seconds of stream, next to the 4 MiB limit above; whichever is reached first ends the
  // probe.
  format->max_analyze_duration = 5 * AV_TIME_BASE;
  const int opened = avformat_open_input(&format, nullptr, nullptr, &settings);
  av_dict_free(&settings);
  // On failure the library freed the context.
  if (opened < 0) return refuse("it is not a movie in a format the game plays");
  // Ownership passes on only after a successful opening; earlier, a second free would follow the
  // library's own. The raw pointer stays in use below as a view.
  impl->format.reset(format);
  if (avformat_find_stream_info(format, nullptr) < 0) return refuse("its streams cannot be read");

  // The first stream of each kind wins, looked for among the first 64.
  for (unsigned i = 0; i < format->nb_streams && i < 64; ++i) {
    const AVMediaType type = format->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && impl->videoIndex < 0) impl->videoIndex = static_cast<int>(i);
    if (type == AVMEDIA_TYPE_AUDIO && impl->audioIndex < 0) impl->audioIndex = static_cast<int>(i);
  }
  if (impl->videoIndex < 0) return refuse("it holds no pictures");
  const AVStream* videoStream = format->streams[impl->videoIndex];
  impl->width = videoStream->codecpar->width;
  impl->height = videoStream->codecpar->height;
  // Told apart: a picture of no size is what a damaged file gives (its
  // stream's header unreadable), one too large a movie the game cannot play.
  if (impl->width < 1 || impl->height < 1) {
    return refuse("its pictures have no size the game can read: the movie is damaged");
  }
  if (impl->width > kMaxMovieSide || impl->height > kMaxMovieSide) {
    const std::string side = std::to_string(kMaxMovieSide);
    const std::string larger = "its pictures are " + std::to_string(impl->width) + " x " +
                               std::to_string(impl->height) + ", larger than the " + side + " x " + side +
                               " the game plays";
    return refuse(larger.c_str());
  }
  impl->video = OpenDecoder(videoStream, options.threads);
  // A request is capped at 16. Without one the core count is held between 1 and 4: 12 cores give
  // 4, and a count reported as 0 gives 1.
  impl->conversionThreads = options.conversionThreads > 0
                                ? std::min(options.conversionThreads, 16)
                                : std::clamp(static_cast<int32_t>(std::thread::hardware_concurrency()), 1, 4);
  if (impl->video == nullptr) return refuse("its pictures are in a form the game cannot decode");
  // The container then skips the packets of these streams, so Read does not spend its passes on
  // them. This loop covers streams past the 64th too.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != impl->videoIndex && static_cast<int>(i) != impl->audioIndex) {
      format->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  if (format->start_time != AV_NOPTS_VALUE) impl->startTime = format->start_time;
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    impl->duration = static_cast<double>(format->duration) / AV_TIME_BASE;
  }

  // Sound that cannot be decoded or converted leaves the movie silent.
  if (options.sound && impl->audioIndex >= 0) {
    impl->audio = OpenDecoder(format->streams[impl->audioIndex], 1);
    if (impl->audio != nullptr) {
      AVChannelLayout in{};
      // A layout that is missing or invalid is replaced by the usual one for the channel count,
      // taking at least one channel, because the resampler cannot be set up without it.
      if (impl->audio->ch_layout.nb_channels > 0 && av_channel_layout_check(&impl->audio->ch_layout)) {
        av_channel_layout_copy(&in, &impl->audio->ch_layout);
      } else {
        av_channel_layout_default(&in, std::max(1, impl->audio->ch_layout.nb_channels));
      }
      AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
      SwrContext* resample = nullptr;
      if (impl->audio->sample_rate > 0 &&
          swr_alloc_set_opts2(&resample, &out, AV_SAMPLE_FMT_S16, kMovieSoundRate, &in, impl->audio->sample_fmt,
                              impl->audio->sample_rate, 0, nullptr) == 0 &&
          swr_init(resample) == 0) {
        impl->resample.reset(resample);
        // Cleared only when decoder and resampler are both ready, as Read uses the two without
        // testing them whenever this is false.
        impl->audioDrained = false;
      } else {
        // Accepts null too, which is what the pointer holds if the set-up was never tried.
        swr_free(&resample);
        impl->audio.reset();
      }
      av_channel_layout_uninit(&in);
    }
    if (impl->audio == nullptr) format->streams[impl->audioIndex]->discard = AVDISCARD_ALL;
  } else if (impl->audioIndex >= 0) {
    format->streams[impl->audioIndex]->discard = AVDISCARD_ALL;
  }
  if (impl->audio == nullptr) impl->audioIndex = -1;
  return std::unique_ptr<MovieDecoder>(new MovieDecoder(std::move(impl)));
}

// Each pass first asks the picture decoder, then the sound decoder, for a finished frame, and
// reads a packet only when neither has one. One packet may yield several frames, and this order
// takes them all out before feeding in more.
MovieDecoder::Sample MovieDecoder::Read() {
  Impl& d = *impl_;
  // Whatever the last call returned ends here: the pending picture, planes lent from it and the
  // sound.
  d.hasPending = false;
  av_frame_unref(d.pending.get());
  d.sound.clear();
  // Bounded: a file whose packets never give a frame ends as an error
  // rather than keeping the caller in here.
  for (int guard = 0; guard < 4096; ++guard) {
    if (!d.videoDrained) {
      const int got = avcodec_receive_frame(d.video.get(), d.pending.get());
      if (got == 0) {
        // A damaged picture is counted but still returned.
        if ((d.pending->flags & AV_FRAME_FLAG_CORRUPT) != 0 || d.pending->decode_error_flags != 0) ++d.damagedParts;
        d.hasPending = true;
        return {SampleKind::Video, d.FrameTime(d.pending.get(), d.videoIndex)};
      }
      if (got == AVERROR_EOF) {
        d.videoDrained = true;
      } else if (got != AVERROR(EAGAIN)) {
        return {SampleKind::Error, 0};
      }
    }
    if (!d.audioDrained) {
      const int got = avcodec_receive_frame(d.audio.get(), d.frame.get());
      if (got == 0) {
        const int64_t time = d.FrameTime(d.frame.get(), d.audioIndex);
        const bool converted = d.ConvertSound(d.frame.get());
        av_frame_unref(d.frame.get());
        if (!converted) return {SampleKind::Error, 0};
        if (time < d.dropSoundBefore) {
          // The frame goes as a whole if its start lies before the target: after a seek to 2 s the
          // limit is 20000000, and a frame at 19900000 is dropped even if it runs past the limit.
          // It was converted all the same.
          d.sound.clear();
          continue;
        }
        return {SampleKind::Audio, time};
      }
      if (got == AVERROR_EOF) {
        d.audioDrained = true;
      } else if (got != AVERROR(EAGAIN)) {
        return {SampleKind::Error, 0};
      }
    }
    // Pictures and sound may finish at different times; the end is reported once both decoders are
    // empty.
    if (d.videoDrained && d.audioDrained) return {SampleKind::End, 0};
    if (d.endOfFile) return {SampleKind::Error, 0};  // a decoder that never finishes draining
    const int read = av_read_frame(d.format.get(), d.packet.get());
    if (read == AVERROR_EOF) {
      d.endOfFile = true;
      // A null packet puts a decoder into draining: it hands out the frames it still holds and
      // then reports its end, which the checks above wait for.
      avcodec_send_packet(d.video.get(), nullptr);
      if (d.audio != nullptr) avcodec_send_packet(d.audio.get(), nullptr);
      continue;
    }
    if (read < 0) return {SampleKind::Error, 0};
    // Stays 0 for a packet that belongs to neither stream, which is then simply let go.
    int sent = 0;
    if (d.packet->stream_index == d.videoIndex && !d.videoDrained) {
      sent = avcodec_send_packet(d.video.get(), d.packet.get());
    } else if (d.packet->stream_index == d.audioIndex && !d.audioDrained) {
      sent = avcodec_send_packet(d.audio.get(), d.packet.get());
    }
    // The packet is reused for every read, so its data has to be released whether or not a decoder
    // took it.
    av_packet_unref(d.packet.get());
    // A damaged packet is skipped: the decoder recovers at the next one.
    if (sent == AVERROR_INVALIDDATA) ++d.damagedParts;
    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) return {SampleKind::Error, 0};
  }
  return {SampleKind::Error, 0};
}

bool MovieDecoder::Impl::Convert(const AVFrame* f, std::span<uint8_t> rgba) {
  Impl& d = *this;
  // Four bytes a pixel, worked out in size_t: 640 x 480 needs 1228800 bytes. A smaller target is
  // refused before anything is written.
  const size_t need = static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 4;
  if (rgba.size() < need || f->width < 1 || f->height < 1 || f->width > kMaxMovieSide || f->height > kMaxMovieSide ||
      f->format < 0) {
    return false;
  }
  // When the bands fail part way, the conversion below writes the whole picture again, so their
  // partial output does not matter.
  if (d.conversionThreads > 1 && ConvertInBands(f, rgba)) return true;
  // A stream that changes size on the way is scaled to the first size.
  d.scale.reset(sws_getCachedContext(d.scale.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                     d.width, d.height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  // The cached call took over the released context and returned either that one or a new one after
  // freeing it, so the holder is left with no stale pointer.
  if (d.scale == nullptr) return false;
  uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {d.width * 4, 0, 0, 0};
  const int rows = sws_scale(d.scale.get(), f->data, f->linesize, 0, f->height, planes, strides);
  // Fewer rows than the target's height count as a failure, even though part of the buffer has
  // been written.
  return rows == d.height;
}

// An unscaled 4:2:0 picture converts each pair of rows from one row of each
// chroma plane alone, so bands of an even number of rows convert apart, on
// threads of their own, to exactly the bytes of the whole picture at once.
// False for pictures that are scaled, of another layout or of an odd height
// (the caller then converts the picture whole).
bool MovieDecoder::Impl::ConvertInBands(const AVFrame* f, std::span<uint8_t> rgba) {
  Impl& d = *this;
  const auto format = static_cast<AVPixelFormat>(f->format);
  if ((format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) || f->width != d.width ||
      f->height != d.height || (d.height & 1) != 0) {
    return false;
  }
  // Bands of at least 64 rows, each of an even height.
  const int32_t bands = std::clamp(d.height / 64, 1, d.conversionThreads);
  if (bands < 2) return false;
  // Rounded up to an even number. A height of 1080 on 4 threads gives 270 rows each. With 486, 121
  // becomes 122 and the last band has 120; with 482, 120 stays and the last band has 122.
  const int32_t bandRows = (d.height / bands + 1) & ~1;
  d.bandScales.resize(static_cast<size_t>(bands));
  // One entry more than there are bands, all preset to the height, so the last band ends there and
  // each band's size is the difference of two neighbours.
  std::vector<int32_t> first(static_cast<size_t>(bands) + 1, d.height);
  for (int32_t b = 0; b < bands; ++b) first[static_cast<size_t>(b)] = std::min(b * bandRows, d.height);
  for (int32_t b = 0; b < bands; ++b) {
    const int32_t rows = first[static_cast<size_t>(b) + 1] - first[static_cast<size_t>(b)];
    if (rows <= 0) return false;
    // Each band has a context of its own because one context cannot serve two threads at once. All
    // are made here, before a thread starts, so a failure needs no clean-up of running work.
    auto& context = d.bandScales[static_cast<size_t>(b)];
    context.reset(sws_getCachedContext(context.release(), d.width, rows, format, d.width, rows, AV_PIX_FMT_RGBA,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (context == nullptr) return false;
  }
  // Each thread writes only its own element, so no lock is needed; -1 marks a band that has not
  // reported.
  std::vector<int> converted(static_cast<size_t>(bands), -1);
  auto convert = [&](int32_t b) {
    const int32_t y = first[static_cast<size_t>(b)];
    const int32_t rows = first[static_cast<size_t>(b) + 1] - y;
    // The chroma planes have half the rows, so a band starting at row 270 starts at chroma row
    // 135; an odd start would split a pair. With the pointers moved already, the slice starts at
    // row 0.
    const uint8_t* planes[4] = {f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0],
                                f->data[1] + static_cast<ptrdiff_t>(y / 2) * f->linesize[1],
                                f->data[2] + static_cast<ptrdiff_t>(y / 2) * f->linesize[2], nullptr};
    uint8_t* out[4] = {rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(d.width) * 4, nullptr, nullptr,
                       nullptr};
    const int strides[4] = {d.width * 4, 0, 0, 0};
    converted[static_cast<size_t>(b)] =
        sws_scale(d.bandScales[static_cast<size_t>(b)].get(), planes, f->linesize, 0, rows, out, strides);
  };
  {
    // Leaving this block joins the threads, so the results and the picture are complete before the
    // check below. The calling thread takes band 0 itself: four bands need three helpers.
    std::vector<std::jthread> helpers;
    for (int32_t b = 1; b < bands; ++b) helpers.emplace_back(convert, b);
    convert(0);
  }
  for (int32_t b = 0; b < bands; ++b) {
    if (converted[static_cast<size_t>(b)] != first[static_cast<size_t>(b) + 1] - first[static_cast<size_t>(b)]) {
      return false;
    }
  }
  return true;
}

// Lends the frame's own memory without copying. The planes of the pending picture hold until the
// next Read or Seek, those of the kept one until the next KeepPicture. Other layouts and sizes
// give nothing, and the caller can copy RGBA instead.
std::optional<YuvPicture> MovieDecoder::Impl::Planes(const AVFrame* f) const {
  const Impl& d = *this;
  const bool jpegRange = f->format == AV_PIX_FMT_YUVJ420P;
  if ((f->format != AV_PIX_FMT_YUV420P && !jpegRange) || f->width != d.width || f->height != d.height) {
    return std::nullopt;
  }
  YuvPicture picture;
  for (size_t i = 0; i < 3; ++i) {
    // A negative line size means rows stored bottom up, which is not lent out either.
    if (f->data[i] == nullptr || f->linesize[i] <= 0) return std::nullopt;
    picture.planes[i] = f->data[i];
    picture.pitches[i] = f->linesize[i];
  }
  // Untagged pictures are taken as BT.601, as the CPU conversion does.
  switch (f->colorspace) {
    // These are the weights of red and blue in the brightness; green has the rest, here 1 - 0.2126
    // - 0.0722 = 0.7152.
    case AVCOL_SPC_BT709: picture.kr = 0.2126f; picture.kb = 0.0722f; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: picture.kr = 0.2627f; picture.kb = 0.0593f; break;
    case AVCOL_SPC_SMPTE240M: picture.kr = 0.212f; picture.kb = 0.087f; break;
    case AVCOL_SPC_FCC: picture.kr = 0.30f; picture.kb = 0.11f; break;
    default: picture.kr = 0.299f; picture.kb = 0.114f; break;
  }
  // Full range may be told by the pixel format or by the frame's tag; either is enough.
  picture.fullRange = jpegRange || f->color_range == AVCOL_RANGE_JPEG;
  return picture;
}

// Leaves the picture pending, so it can be copied again or kept afterwards.
bool MovieDecoder::CopyVideo(std::span<uint8_t> rgba) {
  return impl_->hasPending && impl_->Convert(impl_->pending.get(), rgba);
}

std::optional<YuvPicture> MovieDecoder::PendingPlanes() const {
  if (!impl_->hasPending) return std::nullopt;
  return impl_->Planes(impl_->pending.get());
}

bool MovieDecoder::KeepPicture() {
  Impl& d = *impl_;
  // The old picture is released first, since taking a reference into a frame still in use would
  // leak its buffers. It is therefore gone even when there is no new one to keep.
  av_frame_unref(d.kept.get());
  // Shares the pixel buffers by reference count, so keeping a picture does not copy its pixels.
  d.hasKept = d.hasPending && av_frame_ref(d.kept.get(), d.pending.get()) >= 0;
  return d.hasKept;
}

std::optional<YuvPicture> MovieDecoder::KeptPlanes() const {
  if (!impl_->hasKept) return std::nullopt;
  return impl_->Planes(impl_->kept.get());
}

bool MovieDecoder::CopyKeptVideo(std::span<uint8_t> rgba) {
  return impl_->hasKept && impl_->Convert(impl_->kept.get(), rgba);
}

// A view of the decoder's own buffer: use it or copy it before the next Read or Seek. It is empty
// after a picture.
std::span<const int16_t> MovieDecoder::Sound() const { return impl_->sound; }
// May be true while Read still returns sound.
bool MovieDecoder::VideoEnded() const { return impl_->videoDrained; }
bool MovieDecoder::HasSound() const { return impl_->audio != nullptr; }
int64_t MovieDecoder::DamagedParts() const { return impl_->damagedParts; }

bool MovieDecoder::Seek(double seconds) {
  Impl& d = *impl_;
  if (!std::isfinite(seconds) || seconds < 0.0) return false;
  // The container counts from its own start: 2.5 s into a movie that starts at 500000 is 3000000.
  const auto target = static_cast<int64_t>(seconds * AV_TIME_BASE) + d.startTime;
  // Lands at or before the target, so Read may return pictures earlier than asked; only sound is
  // dropped up to the target, and the caller has to pass over the pictures by their times. A
  // failure returns before the decoders are touched.
  if (av_seek_frame(d.format.get(), -1, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
  // Drops frames from the old place and lets a decoder that was drained at the end of the file
  // accept packets again.
  avcodec_flush_buffers(d.video.get());
  if (d.audio != nullptr) {
    avcodec_flush_buffers(d.audio.get());
    // Initialising the resampler anew discards the samples it held from before the jump.
    swr_init(d.resample.get());
    d.audioDrained = false;
  }
  d.videoDrained = false;
  d.endOfFile = false;
  d.hasPending = false;
  av_frame_unref(d.pending.get());
  d.sound.clear();
  // In FrameTime's units and, like it, counted from the movie's start: 2.5 s gives 25000000.
  d.dropSoundBefore = static_cast<int64_t>(seconds * 1e7);
  return true;
}

int32_t MovieDecoder::Width() const { return impl_->width; }
int32_t MovieDecoder::Height() const { return impl_->height; }
// 0 when the container gives no length.
double MovieDecoder::Duration() const { return impl_->duration; }

}  // namespace brackwind
