#include "tracker/video/video_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "kernel/atomic_file.h"
#include "tracker/video/fingerprint.h"
#include "tracker/video/seek_table_file.h"

static_assert(sizeof(RGB8) == 3, "an RGB8 image must be packed R, G, B bytes");

namespace {

std::once_flag gLibraryOnce;

// Frames that a stream of this duration (seconds) can hold at its base frame rate, with room for
// containers that round or estimate their durations; -1 when either is unknown.
int64_t framesInDuration(double seconds, AVRational rate) {
  if (!(seconds > 0.0) || rate.num <= 0 || rate.den <= 0) return -1;
  const double frames = seconds * static_cast<double>(rate.num) / static_cast<double>(rate.den);
  if (!(frames < 1e15)) return -1;
  return 2 * static_cast<int64_t>(frames) + 16;
}

// Whether a stored table's frame count fits the opened video. Each picture comes from a packet of
// its own (one picture is received per packet) and takes at least a byte of the file, so a table
// may count no more frames than the file has bytes, than the container's packets where it records
// their number, or than the stream's duration holds at its base frame rate.
bool tableFitsVideo(VskContext* video, const SeekTable& table, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || table.numFrames > st.st_size) return false;
  const AVStream* stream = video->formatContext->streams[video->streamIndex];
  if (stream->nb_frames > 0 && table.numFrames > stream->nb_frames) return false;
  AVRational rate = stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->avg_frame_rate;
  double seconds = -1.0;
  if (stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0) {
    seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  } else if (video->formatContext->duration > 0) {
    seconds = static_cast<double>(video->formatContext->duration) / AV_TIME_BASE;
  }
  const int64_t bound = framesInDuration(seconds, rate);
  return bound < 0 || table.numFrames <= bound;
}

// An end that the dts of every packet the demuxer returns for the video stream lies before, in the
// stream's time base; INT64_MAX when none is known. A table this opening rebuilds records only such
// time stamps, so checking a stored table against it never refuses the video's own table.
//
// The duration alone is no such end. An MP4 or MOV edit list that ends the presentation early (a
// clip trimmed without being rewritten) makes it the stream's duration, while the demuxer still
// returns the packets after it, marked to be discarded, and the table records their key frames. Those
// demuxers read every packet from their index (an AVI's index also lists every chunk), so the
// index's greatest time stamp closes that gap; the end taken is the later of the two. Other
// containers give the duration of what they hold (a Matroska segment ends after its last block, a
// transport stream's duration is read from its last packets), and their index lists key frames only,
// if anything. A duration estimated from the bit rate can be far off: then no end is known.
int64_t streamEnd(const VskContext* video) {
  const AVFormatContext* format = video->formatContext;
  AVStream* stream = format->streams[video->streamIndex];  // avformat_index_get_entry takes no const
  if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return INT64_MAX;
  int64_t start = 0, duration = 0;
  if (stream->duration > 0) {
    start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    duration = stream->duration;
  } else if (format->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0) {
    // Rounded up: a bound a tick too low could refuse the table of the video's last key frame.
    const int64_t formatStart = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
    start = av_rescale_q_rnd(formatStart, AV_TIME_BASE_Q, stream->time_base, AV_ROUND_UP);
    duration = av_rescale_q_rnd(format->duration, AV_TIME_BASE_Q, stream->time_base, AV_ROUND_UP);
  } else {
    return INT64_MAX;
  }
  if (duration <= 0 || start > INT64_MAX - duration) return INT64_MAX;
  int64_t end = start + duration;
  const int entries = avformat_index_get_entries_count(stream);
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (!entry || entry->timestamp == AV_NOPTS_VALUE) continue;
    if (entry->timestamp == INT64_MAX) return INT64_MAX;
    end = std::max(end, entry->timestamp + 1);
  }
  return end;
}

// Why the entries of a stored table cannot be the video's key frames, or null when they can. The
// opening decoded picture 0 and recorded its entry, so a table of this video begins with that very
// entry. Each later key frame is reached by packets read after the previous one's, so the time stamps
// of the entries increase (the jump positions may repeat: the first two key frames of an all-intra
// video both jump to the first packet); each entry jumps to no later a time stamp than its own key
// packet's, and every time stamp lies before the end of the stream.
const char* entriesMisfit(const VskContext* video, const SeekTable& table) {
  const SeekTable& decoded = video->seekTable;
  const SeekEntry* first = decoded.numEntries > 0 ? &decoded.entries[0] : nullptr;
  const SeekEntry* stored = table.numEntries > 0 ? &table.entries[0] : nullptr;
  if (!first || !stored || stored->displayIndex != first->displayIndex ||
      stored->firstPacketDts != first->firstPacketDts || stored->lastPacketDts != first->lastPacketDts) {
    return "its first entry is not the video's picture 0";
  }
  const int64_t end = streamEnd(video);
  for (int i = 0; i < table.numEntries; ++i) {
    const SeekEntry& e = table.entries[i];
    if (e.firstPacketDts > e.lastPacketDts) return "an entry jumps to a time after its own key frame";
    if (i > 0 && (e.lastPacketDts <= table.entries[i - 1].lastPacketDts ||
                  e.firstPacketDts < table.entries[i - 1].firstPacketDts)) {
      return "its time stamps do not increase";
    }
    if (e.lastPacketDts >= end) return "its time stamps lie beyond the end of the video";
  }
  return nullptr;
}

}  // namespace

VskContext* openVideo(const std::string& path) {
  // The start-up loader opens the cameras' videos from several threads at once.
  std::call_once(gLibraryOnce, [] { vsk_init_library(1, 2); });

  VskContext* video = nullptr;
  if (vsk_open(&video, path.c_str()) != vsk_success) {
    if (video) vsk_close_video(video);  // a video whose first picture failed comes back open
    return nullptr;
  }
  const std::string fingerprint = videoFingerprint(path);
  const std::string tablePath = path + ".skt";

  SeekTable stored;
  std::string malformed;
  switch (loadSeekTableFile(tablePath, fingerprint, stored, &malformed)) {
    case SeekTableFileStatus::valid: {
      const char* misfit = nullptr;
      if (!tableFitsVideo(video, stored, path)) {
        std::printf("stored seek table holds more frames (%d) than the video can\n", stored.numFrames);
      } else if ((misfit = entriesMisfit(video, stored)) != nullptr) {
        std::printf("stored seek table does not belong to the video: %s\n", misfit);
      } else {
        vsk_set_seek_table(video, stored);
        seek_table_release(stored);
        return video;
      }
      seek_table_release(stored);
      break;
    }
    case SeekTableFileStatus::shortFingerprint:
      std::printf("failed to read stored md5\n");
      break;
    case SeekTableFileStatus::foreign:
      std::printf("stored md5 doesn't match!\n");
      break;
    case SeekTableFileStatus::malformed:
      std::printf("stored seek table is malformed: %s\n", malformed.c_str());
      break;
    case SeekTableFileStatus::missing:
      break;
  }
  std::printf("rebuilding seek table\n");
  get_frame_count(video);
  // The context keeps its own table; only a complete one is stored. A table that cannot be stored
  // is said so (it is rebuilt at every start), and the video is used all the same.
  const SeekTable table = vsk_copy_seek_table(video);
  std::string why;
  if (table.completed == 1 && !saveSeekTableFile(tablePath, fingerprint, table, &why)) reportNotStored(tablePath, why);
  return video;
}

int videoFrameCount(VskContext* video) { return video ? get_frame_count(video) : 0; }

int videoWidth(VskContext* video) { return video ? video->width : 0; }

int videoHeight(VskContext* video) { return video ? video->height : 0; }

uint64_t videoFrameDuration(VskContext* video) {
  if (!video || !video->formatContext) return 0;
  const AVStream* stream = video->formatContext->streams[video->streamIndex];
  AVRational rate = stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return 0;
  const double duration = static_cast<double>(rate.den) / static_cast<double>(rate.num) * 10000000.0;
  // Truncation toward zero; a duration beyond the 64-bit range is no usable rate.
  if (!(duration >= 0.0 && duration < 18446744073709551616.0)) return 0;
  return static_cast<uint64_t>(duration);
}

float videoFrameRate(VskContext* video) {
  const uint64_t duration = videoFrameDuration(video);
  if (duration == 0) return 0.0f;
  return static_cast<float>(10000000.0 / static_cast<double>(duration));
}

bool readVideoFrame(VskContext* video, int i, Array2D<RGB8>& destination) {
  if (!video || !destination.ptr || destination.width != video->width || destination.height != video->height) {
    return false;
  }
  if (vsk_bytes_per_row(video->outputFormatCode, video->width) != 3 * video->width) return false;
  if (i < 0 || i >= get_frame_count(video)) return false;
  if (vsk_seek_to_frame(video, i) != vsk_success) return false;
  return vsk_copy_rgb_frame(video, reinterpret_cast<uint8_t*>(destination.ptr)) == vsk_success;
}

void closeVideo(VskContext* video) {
  if (video) vsk_close_video(video);
}
