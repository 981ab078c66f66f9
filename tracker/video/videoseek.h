// Frame-accurate video decoding and seeking ("videoseek"): pictures are numbered in decoding-output
// order, every key frame's packet time stamps are recorded in a seek table, and a seek jumps to a
// recorded key frame and decodes forward to the wanted picture. Messages go to standard output as
// " ===> videoseek: %s\n" (errors) and " ---- videoseek: %s\n" (notes).
#pragma once

#include <cstdint>

#include "tracker/video/seek_table.h"
#include "tracker/video/vsk_codes.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// One open video; created by vsk_open, freed by vsk_close_video, used by one thread at a time.
struct VskContext {
  int active = 0;          // 1 while the video is open
  int frameAvailable = 0;  // 1 until the demuxer reported the end of the stream
  int currentFrame = 0;    // display index of the current picture; -1 before the first, -2 during a jump
  SeekTable seekTable;
  AVFormatContext* formatContext = nullptr;
  AVCodecContext* codecContext = nullptr;
  int streamIndex = 0;
  AVFrame* frame = nullptr;     // the current decoded picture
  AVFrame* rgbFrame = nullptr;  // the current picture in the output pixel format
  uint8_t* rgbBuffer = nullptr;
  int rgbConverted = 0;
  AVFrame* grayFrame = nullptr;  // allocated at opening, never filled
  uint8_t* grayBuffer = nullptr;
  int grayConverted = 0;
  int64_t currentDts = 0;   // dts of the last video packet read
  int64_t previousDts = 0;  // dts of the video packet read before it
  int64_t keyframeDts = 0;  // seek position recorded with the most recent key packet
  int64_t firstDts = 0;     // dts of the first video packet read since opening
  SwsContext* scaler = nullptr;

  AVPacket* packet = nullptr;       // reused by every read
  AVFrame* decodedFrame = nullptr;  // receives a picture before it becomes current
  int width = 0;                    // size and pixel format of the pictures the scaler converts
  int height = 0;
  int sourceFormat = -1;
  int outputFormatCode = 2;     // output pixel format code in force when the video was opened
  int64_t decodedPictures = 0;  // pictures the decoder delivered since opening
};

// Picture record filled by vsk_get_rgb_image; the caller frees pixels with free().
struct VskImage {
  uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;
  int format = 0;
};

// Name of a result code; "not a valid error code" for any other value.
const char* vsk_error_name(int code);

// Process-wide set-up: logging switch and output pixel format. Run once before the first vsk_open.
void vsk_init_library(int logging, int formatCode);
// How many times vsk_init_library ran in this process.
int vsk_init_count();
// Sets the output pixel format (1 GRAY8, 2 RGB24, 3 BGR24, 4 ABGR, 5 ARGB, 6 YUV420P, 7 YUYV422,
// 8 UYVY422, 9 YUV422P, 10 YUV444P; unknown codes give RGB24) for videos opened afterwards.
void vsk_set_pixel_format(int code);
// Sets the logging switch (stored only: every message is printed).
void vsk_enable_logging(int flag);
// Bytes per row that the copy operations use for an output format code and picture width.
int vsk_bytes_per_row(int formatCode, int width);

// Opens the video at path and decodes its first picture into *out.
int vsk_open(VskContext** out, const char* path);
// Releases everything the context holds, and the context.
int vsk_close_video(VskContext* ctx);
// Decodes the next picture.
int vsk_advance(VskContext* ctx);
// 1 while the stream of an active context is not exhausted.
int vsk_has_frame(VskContext* ctx);
// Display index of the current picture (2 for a null or inactive context).
int vsk_get_frame_index(VskContext* ctx);
// Number of pictures of the video (decoding to the end once when the table is incomplete); -1 on failure.
int get_frame_count(VskContext* ctx);
// Decodes from the last recorded key frame to the end so that the seek table covers the video.
int vsk_complete_seek_table(VskContext* ctx);
// Makes picture target current; an error when it cannot be reached exactly.
int vsk_seek_to_frame(VskContext* ctx, int target);
// Makes the recorded key frame at or before target current, jumping offset key frames earlier.
int vsk_seek_keyframe(VskContext* ctx, int target, int offset);
// vsk_seek_keyframe with offset 0.
int vsk_seek_to_nearest_keyframe(VskContext* ctx, int target);
// Converts the current picture to the output format (at most once per picture).
int vsk_convert_to_rgb(VskContext* ctx);
// Converts and copies the current picture, rows packed, into dst (height * bytes-per-row bytes).
int vsk_copy_rgb_frame(VskContext* ctx, uint8_t* dst);
// The context's own table (entries still owned by the context), or an empty one.
SeekTable vsk_copy_seek_table(VskContext* ctx);
// Replaces the context's table by a deep copy of table.
int vsk_set_seek_table(VskContext* ctx, const SeekTable& table);
// numFrames of a completed table, else -1.
int vsk_table_frame_count(VskContext* ctx);
// Fills image with newly allocated pixels of the current picture in the output format.
int vsk_get_rgb_image(VskContext* ctx, VskImage* image);
// Copies the planes of a YUV420P picture, rows packed, into y, u and v.
int vsk_copy_yuv_frame(VskContext* ctx, uint8_t* y, uint8_t* u, uint8_t* v);
