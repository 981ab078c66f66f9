/*
 * Decodes one video stream picture by picture through libavformat, libavcodec and libswscale,
 * numbering the pictures and recording each key frame in the context's seek table as it goes.
 * vsk_open sets up the demuxer, decoder, frames and scaler and decodes picture 0. vsk_advance
 * reads packets until the decoder yields the next picture. vsk_seek_keyframe jumps to a table
 * entry with av_seek_frame and decodes up to its key frame, and vsk_seek_to_frame steps on from
 * there to any picture. currentFrame is the shared position: -1 before picture 0 and -2 while a
 * jump has left it unknown.
 */
#include "tracker/video/videoseek.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kernel/regular_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// Written only by vsk_init_library / vsk_set_pixel_format before videos are opened.
int gOutputFormatCode = 2;
int gLogging = 0;
// Counts the calls of vsk_init_library, read back by vsk_init_count.
std::atomic<int> gInitCount{0};

// A key-frame seek gives up after this many jumps (each retry starts one key frame earlier or aims
// at an earlier key frame), so a table that does not fit the file cannot keep it decoding forever.
constexpr int kMaxSeekAttempts = 8;

// The decoder's thread count.
constexpr int kDecoderThreads = 4;

void printError(const char* text) { std::printf(" ===> videoseek: %s\n", text); }
void printNote(const char* text) { std::printf(" ---- videoseek: %s\n", text); }

// A context counts as open only while active is 1.
bool isOpen(const VskContext* ctx) { return ctx && ctx->active == 1; }

// FFmpeg pixel format of an output format code.
AVPixelFormat pixelFormatOf(int code) {
  // Code 2 gives RGB24, as does any unknown code.
  switch (code) {
    case 1:
      return AV_PIX_FMT_GRAY8;
    case 3:
      return AV_PIX_FMT_BGR24;
    case 4:
      return AV_PIX_FMT_ABGR;
    case 5:
      return AV_PIX_FMT_ARGB;
    case 6:
      return AV_PIX_FMT_YUV420P;
    case 7:
      return AV_PIX_FMT_YUYV422;
    case 8:
      return AV_PIX_FMT_UYVY422;
    case 9:
      return AV_PIX_FMT_YUV422P;
    case 10:
      return AV_PIX_FMT_YUV444P;
    default:
      return AV_PIX_FMT_RGB24;
  }
}

// Format code of an image record (0 for GRAY8).
int imageFormatCode(int outputCode) {
  // Only codes 1, 4 and 5 map to different numbers. Every other listed code maps to itself, and
  // unknown codes map to 2.
  switch (outputCode) {
    case 1:
      return 0;
    case 3:
      return 3;
    case 4:
      return 5;  // ABGR
    case 5:
      return 4;  // ARGB
    case 6:
      return 6;
    case 7:
      return 7;
    case 8:
      return 8;
    case 9:
      return 9;
    case 10:
      return 10;
    default:
      return 2;
  }
}

// Releases what vsk_open set up so far and reports the failure.
int failOpen(VskContext* ctx, const char* message, int code) {
  printError(message);
  // The context is still active at this point, so vsk_close_video frees whichever members are
  // already set. *out is still null, so this pointer is the only one to the context.
  vsk_close_video(ctx);
  return code;
}

// Sends one packet and receives at most one picture; true when a picture became current.
// Decoder errors on single packets just mean that the packet yields no picture.
bool decodePacket(VskContext* ctx, const AVPacket* packet) {
  avcodec_send_packet(ctx->codecContext, packet);
  if (avcodec_receive_frame(ctx->codecContext, ctx->decodedFrame) < 0) return false;
  av_frame_unref(ctx->frame);
  // The new picture replaces the previous one in frame, and decodedFrame is left empty for the
  // next receive.
  av_frame_move_ref(ctx->frame, ctx->decodedFrame);
  ctx->decodedPictures += 1;
  return true;
}

// Marks the position unknown after a failed jump, so that the next seek starts with a new jump
// instead of trusting a picture number counted from an unknown landing point.
int failSeek(VskContext* ctx, int code) {
  ctx->currentFrame = -2;
  return code;
}

}  // namespace

// Any code outside the list gets the same fallback text.
const char* vsk_error_name(int code) {
  switch (code) {
    case vsk_success:
      return "vsk_success";
    case vsk_failure:
      return "vsk_failure";
    case vsk_invalid_argument:
      return "vsk_invalid_argument";
    case vsk_out_of_memory:
      return "vsk_out_of_memory";
    case vsk_unsupported_format:
      return "vsk_unsupported_format";
    case vsk_unsupported_codec:
      return "vsk_unsupported_codec";
    case vsk_no_more_frames:
      return "vsk_no_more_frames";
    case vsk_decoding_error:
      return "vsk_decoding_error";
    case vsk_seek_error:
      return "vsk_seek_error";
    default:
      return "not a valid error code";
  }
}

void vsk_init_library(int logging, int formatCode) {
  // Any logging value but 1 is stored as 0. The format code is stored as given.
  gLogging = logging == 1 ? 1 : 0;
  vsk_set_pixel_format(formatCode);
  // FFmpeg 4 and later register their formats and codecs by themselves.
  gInitCount.fetch_add(1);
}

int vsk_init_count() { return gInitCount.load(); }

// Takes effect only for contexts opened afterwards, because vsk_open copies it into
// outputFormatCode.
void vsk_set_pixel_format(int code) { gOutputFormatCode = code; }

void vsk_enable_logging(int flag) { gLogging = flag; }

int vsk_bytes_per_row(int formatCode, int width) {
  switch (pixelFormatOf(formatCode)) {
    case AV_PIX_FMT_GRAY8:
      return 0;
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_ARGB:
      return 4 * width;
    case AV_PIX_FMT_YUV420P:
      // YUV420P counts 1.5 bytes a pixel, rounded down. For example, width 641 gives 961.
      return (3 * width) / 2;
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
    case AV_PIX_FMT_YUV422P:
      return 2 * width;
    default:
      return 3 * width;  // RGB24, BGR24, YUV444P
  }
}

int vsk_open(VskContext** out, const char* path) {
  if (!out) {
    printError("NULL context pointer provided");
    return vsk_invalid_argument;
  }
  *out = nullptr;
  VskContext* ctx = new (std::nothrow) VskContext();
  if (!ctx) {
    printError("unable to allocate buffer");
    return vsk_out_of_memory;
  }
  // AV_NOPTS_VALUE marks time stamps not yet seen. firstDts keeps the first video packet's dts for
  // picture 0's entry.
  ctx->currentDts = AV_NOPTS_VALUE;
  ctx->previousDts = AV_NOPTS_VALUE;
  ctx->keyframeDts = AV_NOPTS_VALUE;
  ctx->firstDts = AV_NOPTS_VALUE;
  ctx->active = 1;
  ctx->frameAvailable = 1;
  // -1, so that the first vsk_advance numbers its picture 0. A capacity of -1 gives the seek table
  // 100 entries.
  ctx->currentFrame = -1;
  ctx->seekTable = seek_table_init(-1);
  ctx->outputFormatCode = gOutputFormatCode;

  if (!path) return failOpen(ctx, "failure to open file", vsk_unsupported_format);
  // FFmpeg opens the file itself: only a regular file is handed over (a FIFO would block in the
  // open, a device never end), and by the file protocol's own prefix, so that no name is read as
  // another protocol ("concat:...", "subfile,...:").
  const FileResult check = checkRegularFile(path);
  if (check.status == FileStatus::notRegular) {
    const std::string why = std::string("failure to open file ") + path + ": " + check.problem + ", not a regular file";
    return failOpen(ctx, why.c_str(), vsk_unsupported_format);
  }
  if (check.status != FileStatus::ok) return failOpen(ctx, "failure to open file", vsk_unsupported_format);
  const std::string url = std::string("file:") + path;
  if (avformat_open_input(&ctx->formatContext, url.c_str(), nullptr, nullptr) != 0) {
    return failOpen(ctx, "failure to open file", vsk_unsupported_format);
  }
  if (avformat_find_stream_info(ctx->formatContext, nullptr) < 0) {
    return failOpen(ctx, "could not extract stream information", vsk_unsupported_format);
  }
  // The first video stream is used. vsk_advance skips packets of every other stream.
  int streamIndex = -1;
  for (unsigned i = 0; i < ctx->formatContext->nb_streams; ++i) {
    if (ctx->formatContext->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      streamIndex = static_cast<int>(i);
      break;
    }
  }
  if (streamIndex < 0) return failOpen(ctx, "failure to find a video stream", vsk_unsupported_format);
  ctx->streamIndex = streamIndex;
  const AVStream* stream = ctx->formatContext->streams[streamIndex];

  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return failOpen(ctx, "failed to find correct video codec", vsk_unsupported_codec);
  ctx->codecContext = avcodec_alloc_context3(decoder);
  if (!ctx->codecContext) return failOpen(ctx, "unable to allocate buffer", vsk_out_of_memory);
  if (avcodec_parameters_to_context(ctx->codecContext, stream->codecpar) < 0) {
    return failOpen(ctx, "failed to open codec", vsk_unsupported_codec);
  }
  ctx->codecContext->pkt_timebase = stream->time_base;
  // A threaded decoder can return a picture some packets after the one that carried it. This is
  // why an entry records the dts of the packet that produced its picture separately from its jump
  // position.
  ctx->codecContext->thread_count = kDecoderThreads;
  if (avcodec_open2(ctx->codecContext, decoder, nullptr) < 0) {
    return failOpen(ctx, "failed to open codec", vsk_unsupported_codec);
  }

  ctx->frame = av_frame_alloc();
  if (!ctx->frame) return failOpen(ctx, "failed to allocate frame buffer", vsk_out_of_memory);
  ctx->rgbFrame = av_frame_alloc();
  if (!ctx->rgbFrame) return failOpen(ctx, "failed to allocate rgb frame buffer", vsk_out_of_memory);
  ctx->grayFrame = av_frame_alloc();
  if (!ctx->grayFrame) return failOpen(ctx, "failed to allocate gray8 frame buffer", vsk_out_of_memory);
  ctx->decodedFrame = av_frame_alloc();
  ctx->packet = av_packet_alloc();
  if (!ctx->decodedFrame || !ctx->packet) return failOpen(ctx, "failed to allocate frame buffer", vsk_out_of_memory);

  ctx->rgbBuffer = nullptr;
  ctx->grayBuffer = nullptr;
  ctx->rgbConverted = 0;
  ctx->grayConverted = 0;
  *out = ctx;

  if (vsk_advance(ctx) != vsk_success) {
    printError("failure decoding first frame");
    return vsk_no_more_frames;
  }
  if (vsk_has_frame(ctx) == 0) {
    printError("couldn't find a first frame (no valid frames in video stream)");
    return vsk_no_more_frames;
  }

  // Size and format come from picture 0, and vsk_convert_to_rgb refuses later pictures that differ
  // from them.
  ctx->width = ctx->frame->width;
  ctx->height = ctx->frame->height;
  ctx->sourceFormat = ctx->frame->format;
  // Flag 16 is point sampling: every output pixel takes its nearest source sample.
  ctx->scaler = sws_getContext(ctx->width, ctx->height, static_cast<AVPixelFormat>(ctx->sourceFormat), ctx->width,
                               ctx->height, pixelFormatOf(ctx->outputFormatCode), SWS_POINT, nullptr, nullptr, nullptr);
  // If the scaler could not be made, the open still succeeds, but every conversion fails.
  return vsk_success;
}

int vsk_close_video(VskContext* ctx) {
  if (!ctx) {
    printError("NULL context provided for vsk_close_video()");
    return vsk_invalid_argument;
  }
  if (ctx->active != 1) {
    printNote("Redundant attempt to close an inactive video");
    return vsk_success;
  }
  // Each pointer is tested because a failed open arrives here with some members still unset.
  if (ctx->codecContext) avcodec_free_context(&ctx->codecContext);
  if (ctx->formatContext) avformat_close_input(&ctx->formatContext);
  if (ctx->rgbFrame) av_frame_free(&ctx->rgbFrame);
  if (ctx->grayFrame) av_frame_free(&ctx->grayFrame);
  if (ctx->rgbBuffer) av_free(ctx->rgbBuffer);
  if (ctx->grayBuffer) av_free(ctx->grayBuffer);
  if (ctx->frame) av_frame_free(&ctx->frame);
  if (ctx->decodedFrame) av_frame_free(&ctx->decodedFrame);
  if (ctx->packet) av_packet_free(&ctx->packet);
  seek_table_release(ctx->seekTable);
  ctx->active = 0;
  if (ctx->scaler) sws_freeContext(ctx->scaler);
  // The context itself is deleted, so the caller's pointer must not be used again.
  delete ctx;
  return vsk_success;
}

int vsk_advance(VskContext* ctx) {
  if (!isOpen(ctx)) {
    printError("invalid or unopened context");
    return vsk_invalid_argument;
  }
  // At the end of the stream, advancing changes nothing and still reports success, so callers test
  // frameAvailable.
  if (ctx->frameAvailable == 0) {
    printNote("tried to advance after end of frames");
    return vsk_success;
  }
  // The number is raised before any packet is read. After a jump has set -2, the first picture is
  // numbered -1.
  ctx->currentFrame += 1;
  AVPacket* packet = ctx->packet;
  while (av_read_frame(ctx->formatContext, packet) >= 0) {
    if (packet->stream_index != ctx->streamIndex) {
      av_packet_unref(packet);
      continue;
    }
    ctx->previousDts = ctx->currentDts;
    ctx->currentDts = packet->dts;
    if (ctx->firstDts == AV_NOPTS_VALUE) ctx->firstDts = packet->dts;
    if (packet->flags & AV_PKT_FLAG_KEY) {
      // On a key packet the jump position is the previous video packet's dts, so that a later
      // av_seek_frame lands before the key packet. Example: packets at 100, 133 and 166 (key) give
      // 133. With no earlier packet, the key packet's own dts is used.
      ctx->keyframeDts = ctx->previousDts != AV_NOPTS_VALUE ? ctx->previousDts : packet->dts;
    }
    // A packet that yields no picture is dropped and reading goes on.
    if (!decodePacket(ctx, packet)) {
      av_packet_unref(packet);
      continue;
    }
    if (ctx->frame->key_frame) {
      SeekEntry entry;
      entry.displayIndex = ctx->currentFrame;
      // The entry is made when a key-frame picture comes out, not when the key packet is read.
      // Picture 0 jumps to the very first packet.
      entry.firstPacketDts = ctx->currentFrame == 0 ? ctx->firstDts : ctx->keyframeDts;
      entry.lastPacketDts = packet->dts;
      // seek_table_append ignores key frames at or before the last recorded one, so decoding known
      // pictures again after a jump adds nothing.
      seek_table_append(ctx->seekTable, entry);
    }
    // numFrames only ever grows.
    if (ctx->seekTable.numFrames < ctx->currentFrame + 1) ctx->seekTable.numFrames = ctx->currentFrame + 1;
    // A new picture invalidates both cached conversions.
    ctx->rgbConverted = 0;
    ctx->grayConverted = 0;
    av_packet_unref(packet);
    return vsk_success;
  }
  // Pictures still held inside the decoder are not drained: they are not counted.
  av_packet_unref(packet);
  ctx->frameAvailable = 0;
  // Running out of packets is what marks the table complete.
  ctx->seekTable.completed = 1;
  return vsk_success;
}

int vsk_has_frame(VskContext* ctx) {
  if (!ctx) {
    printError("NULL context provided for vsk_get_frame_index()");
    return 0;
  }
  return ctx->active == 1 ? ctx->frameAvailable : 0;
}

int vsk_get_frame_index(VskContext* ctx) {
  if (!ctx) {
    printError("NULL context provided for vsk_get_frame_index()");
    return vsk_invalid_argument;
  }
  if (ctx->active != 1) {
    printError("No video is open for vsk_get_frame_index()");
    return vsk_invalid_argument;
  }
  // Returns -1 before picture 0 and -2 after a failed jump as they are.
  return ctx->currentFrame;
}

int get_frame_count(VskContext* ctx) {
  if (!isOpen(ctx)) {
    printError("NULL or invalid context");
    return -1;
  }
  // A complete table answers at once. Otherwise the video is decoded to its end, which moves the
  // position, and the position is then restored.
  if (ctx->seekTable.completed == 1 && ctx->seekTable.numFrames >= 0) return ctx->seekTable.numFrames;
  const int position = vsk_get_frame_index(ctx);
  if (vsk_complete_seek_table(ctx) != vsk_success) {
    printError("failed in get_frame_count trying to complete the seek table");
    return -1;
  }
  // A position left unknown by a failed jump is not returned to.
  if (position >= 0 && vsk_seek_to_frame(ctx, position) != vsk_success) {
    printError("failed in get_frame_count when trying to seek back to original location");
    return -1;
  }
  if (ctx->seekTable.completed == 1 && ctx->seekTable.numFrames >= 0) return ctx->seekTable.numFrames;
  printNote("get_frame_count failed");
  return -1;
}

int vsk_complete_seek_table(VskContext* ctx) {
  if (!isOpen(ctx)) {
    printError("invalid or unopened context");
    return vsk_invalid_argument;
  }
  if (ctx->seekTable.completed == 1) return vsk_success;
  // Decoding resumes at the last recorded key frame at or before the last picture seen.
  const int code = vsk_seek_keyframe(ctx, ctx->seekTable.numFrames - 1, 0);
  if (code != vsk_success) {
    printError("failed when trying to complete seek table (1) (first frame not labeled keyframe?)");
    return code;
  }
  while (ctx->active == 1 && ctx->frameAvailable) vsk_advance(ctx);
  if (ctx->seekTable.completed == 1) return vsk_success;
  printError("failed when trying to complete seek table (2)");
  return vsk_seek_error;
}

int vsk_seek_to_frame(VskContext* ctx, int target) {
  if (!isOpen(ctx)) {
    printError("invalid or unopened context");
    return vsk_invalid_argument;
  }
  // Already there, unless the stream ended: one beyond the last picture holds no picture.
  if (target == ctx->currentFrame && ctx->frameAvailable) return vsk_success;
  // Stepping to the next picture never jumps; any other target jumps to its key frame first.
  if (target != ctx->currentFrame + 1 || target < 0) {
    const int code = vsk_seek_keyframe(ctx, target, 0);
    if (code != vsk_success) {
      printError("error advancing to key frame before seek");
      return code;
    }
  }
  if (ctx->currentFrame > target) {
    // The jump ended after the target: the current picture is not the one asked for.
    printError("error advancing to key frame before seek (index isn't right)");
    return failSeek(ctx, vsk_seek_error);
  }
  // After a jump, currentFrame is the key frame's number, and each advance adds one. Example: key
  // frame 240 and target 250 take ten advances.
  while (ctx->currentFrame < target) {
    if (ctx->active == 1 && ctx->frameAvailable) {
      vsk_advance(ctx);
    } else {
      printError("error advancing to request frame (probably out of range)");
      return vsk_seek_error;
    }
  }
  // Reaching the end of the stream is not reaching a picture.
  if (!ctx->frameAvailable) {
    printError("error advancing to request frame (probably out of range)");
    return vsk_seek_error;
  }
  return vsk_success;
}

int vsk_seek_keyframe(VskContext* ctx, int target, int offset) {
  if (!isOpen(ctx)) {
    printError("invalid or unopened context");
    return vsk_invalid_argument;
  }
  for (int attempt = 0; attempt < kMaxSeekAttempts; ++attempt) {
    SeekEntry entry;
    if (seek_table_find(ctx->seekTable, target, offset, &entry) != vsk_success) {
      printError("error while searching seek table");
      // A failure on the first attempt leaves the position untouched, since nothing has jumped
      // yet. On later attempts an earlier jump has already moved the position.
      return attempt == 0 ? vsk_seek_error : failSeek(ctx, vsk_seek_error);
    }
    // Only a position known from a finished seek or from decoding counts as already there: the
    // pictures of a failed attempt are numbered from an unknown landing point.
    if (ctx->currentFrame == entry.displayIndex) return vsk_success;

    // The pictures decoded after landing have no known numbers until the key frame is confirmed
    // below.
    ctx->currentFrame = -2;
    ctx->frameAvailable = 1;
    // The backward flag asks for a position at or before the time stamp. It is set only when the
    // stream already stands at or past that time stamp.
    const int flags = ctx->currentDts >= entry.firstPacketDts ? AVSEEK_FLAG_BACKWARD : 0;
    if (av_seek_frame(ctx->formatContext, ctx->streamIndex, entry.firstPacketDts, flags) < 0) {
      printError("seek to keyframe failed");
      return failSeek(ctx, vsk_seek_error);
    }
    // Drops the pictures still buffered from before the jump, so the next picture comes from
    // packets read after the landing.
    avcodec_flush_buffers(ctx->codecContext);
    if (vsk_advance(ctx) != vsk_success || ctx->frameAvailable == 0) {
      printNote("processing of seeked keyframe failed, trying previous keyframe");
      failSeek(ctx, vsk_seek_error);
      // Same key frame, but the jump starts from the entry one further back. seek_table_find keeps
      // displayIndex and lastPacketDts and takes the earlier firstPacketDts.
      offset += 1;
      continue;
    }
    // Decode up to the packet that produced the key frame's picture, but not past the end.
    while (ctx->currentDts < entry.lastPacketDts) {
      const int code = ctx->frameAvailable ? vsk_advance(ctx) : vsk_seek_error;
      if (code != vsk_success) {
        printError("unable to process up to target frame (vsk_seek_to_frame)");
        return failSeek(ctx, code);
      }
    }
    if (ctx->currentDts == entry.lastPacketDts) {
      // Picture 0 is accepted even without the key-frame mark.
      if (ctx->frame->key_frame || entry.displayIndex == 0) {
        ctx->currentFrame = entry.displayIndex;
        return vsk_success;
      }
      printNote("found keyframe, but not labeled as keyframe, so trying previous keyframe.");
      failSeek(ctx, vsk_seek_error);
      // Aims instead at the key frame before this entry, with no offset.
      target = entry.displayIndex - 1;
      offset = 0;
      continue;
    }
    // Decoding passed lastPacketDts without meeting it exactly.
    printNote("missed keyframe, trying previous keyframe");
    failSeek(ctx, vsk_seek_error);
    offset += 1;
  }
  printError("seek to keyframe failed");
  return failSeek(ctx, vsk_seek_error);
}

int vsk_seek_to_nearest_keyframe(VskContext* ctx, int target) { return vsk_seek_keyframe(ctx, target, 0); }

int vsk_convert_to_rgb(VskContext* ctx) {
  if (!isOpen(ctx)) return vsk_invalid_argument;
  // The conversion is cached until the next vsk_advance clears rgbConverted.
  if (ctx->rgbConverted == 1) return vsk_success;
  // The scaler was made for the first picture's size and format; anything else is not converted.
  const AVFrame* f = ctx->frame;
  if (!ctx->scaler || !f->data[0] || f->width != ctx->width || f->height != ctx->height ||
      f->format != ctx->sourceFormat) {
    return vsk_failure;
  }
  const AVPixelFormat format = pixelFormatOf(ctx->outputFormatCode);
  if (!ctx->rgbBuffer) {
    // Alignment 1 packs the rows with no padding. The buffer is made once and reused, because size
    // and format are fixed at open.
    const int size = av_image_get_buffer_size(format, ctx->width, ctx->height, 1);
    if (size <= 0) return vsk_failure;
    ctx->rgbBuffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size)));
    if (!ctx->rgbBuffer) return vsk_out_of_memory;
    if (av_image_fill_arrays(ctx->rgbFrame->data, ctx->rgbFrame->linesize, ctx->rgbBuffer, format, ctx->width,
                             ctx->height, 1) < 0) {
      return vsk_failure;
    }
  }
  const int rows =
      sws_scale(ctx->scaler, f->data, f->linesize, 0, ctx->height, ctx->rgbFrame->data, ctx->rgbFrame->linesize);
  if (rows != ctx->height) return vsk_failure;
  ctx->rgbConverted = 1;
  return vsk_success;
}

int vsk_copy_rgb_frame(VskContext* ctx, uint8_t* dst) {
  if (!isOpen(ctx) || !dst) {
    printError("null context or inactive video");
    return vsk_invalid_argument;
  }
  // A negative currentFrame means no numbered picture is current: either before picture 0 or after
  // a failed jump.
  if (ctx->frameAvailable == 0 || ctx->currentFrame < 0) {
    printError("no frame available for extraction");
    return vsk_no_more_frames;
  }
  // dst must hold height rows of n bytes each.
  const int n = vsk_bytes_per_row(ctx->outputFormatCode, ctx->width);
  if (vsk_convert_to_rgb(ctx) != vsk_success) {
    printError("unable to convert image to RGB");
    return vsk_failure;
  }
  const uint8_t* src = ctx->rgbFrame->data[0];
  const int lineSize = ctx->rgbFrame->linesize[0];
  for (int i = 0; i < ctx->height; ++i) {
    // Each source row starts linesize[0] bytes after the previous one, so rows are copied one at a
    // time.
    std::memcpy(dst + static_cast<size_t>(i) * n, src + static_cast<size_t>(i) * lineSize, static_cast<size_t>(n));
  }
  return vsk_success;
}

SeekTable vsk_copy_seek_table(VskContext* ctx) {
  if (!isOpen(ctx)) return SeekTable();
  // The returned table shares the context's entry array. The caller must not release it, and it
  // stays valid only until that array grows, is replaced or the video is closed.
  return ctx->seekTable;
}

int vsk_set_seek_table(VskContext* ctx, const SeekTable& table) {
  if (!isOpen(ctx)) {
    printError("null context or inactive video");
    return vsk_invalid_argument;
  }
  seek_table_release(ctx->seekTable);
  // Deep copy: the caller keeps and releases its own table.
  ctx->seekTable = seek_table_copy(table);
  return vsk_success;
}

int vsk_table_frame_count(VskContext* ctx) {
  if (!isOpen(ctx)) {
    printError("NULL or invalid context");
    return -1;
  }
  // Gives -1 until the table covers the whole video.
  return ctx->seekTable.completed == 1 ? ctx->seekTable.numFrames : -1;
}

int vsk_get_rgb_image(VskContext* ctx, VskImage* image) {
  if (!isOpen(ctx)) {
    printError("null context or inactive video");
    return vsk_invalid_argument;
  }
  if (!image) {
    printError("null image_ptr on get_frame");
    return vsk_invalid_argument;
  }
  if (ctx->frameAvailable == 0 || ctx->currentFrame < 0) {
    printError("no frame available for extraction");
    return vsk_no_more_frames;
  }
  image->width = ctx->width;
  image->height = ctx->height;
  image->bytesPerRow = vsk_bytes_per_row(ctx->outputFormatCode, ctx->width);
  image->format = imageFormatCode(ctx->outputFormatCode);
  if (vsk_convert_to_rgb(ctx) != vsk_success) {
    printError("unable to convert image to RGB");
    return vsk_failure;
  }
  const size_t size = static_cast<size_t>(ctx->height) * image->bytesPerRow;
  // A zero size still allocates one byte, so that a null pointer always means failure. The caller
  // owns pixels and frees them with free.
  image->pixels = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  if (!image->pixels) {
    printError("unable to allocate space for RGB image");
    return vsk_out_of_memory;
  }
  for (int i = 0; i < ctx->height; ++i) {
    std::memcpy(image->pixels + static_cast<size_t>(i) * image->bytesPerRow,
                ctx->rgbFrame->data[0] + static_cast<size_t>(i) * ctx->rgbFrame->linesize[0],
                static_cast<size_t>(image->bytesPerRow));
  }
  return vsk_success;
}

int vsk_copy_yuv_frame(VskContext* ctx, uint8_t* y, uint8_t* u, uint8_t* v) {
  if (!isOpen(ctx) || !y || !u || !v) return vsk_invalid_argument;
  const AVFrame* f = ctx->frame;
  if (f->format != AV_PIX_FMT_YUV420P || !f->data[0]) return vsk_failure;
  const int w = f->width;
  const int half = w / 2;
  // Copies two luma rows and one row of each chroma plane per pass into packed planes of w and w/2
  // bytes a row. Example: 640×480 takes 240 passes, giving 480 luma rows and 240 rows of 320 bytes
  // for u and for v.
  for (int pair = 0; pair < f->height / 2; ++pair) {
    std::memcpy(y + static_cast<size_t>(2 * pair) * w, f->data[0] + static_cast<size_t>(2 * pair) * f->linesize[0],
                static_cast<size_t>(w));
    std::memcpy(y + static_cast<size_t>(2 * pair + 1) * w,
                f->data[0] + static_cast<size_t>(2 * pair + 1) * f->linesize[0], static_cast<size_t>(w));
    std::memcpy(u + static_cast<size_t>(pair) * half, f->data[1] + static_cast<size_t>(pair) * f->linesize[1],
                static_cast<size_t>(half));
    std::memcpy(v + static_cast<size_t>(pair) * half, f->data[2] + static_cast<size_t>(pair) * f->linesize[2],
                static_cast<size_t>(half));
  }
  return vsk_success;
}
