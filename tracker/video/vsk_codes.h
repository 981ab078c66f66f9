// Result codes of the video layer and of its seek tables.
#pragma once

enum VskCode {
  vsk_success = 0,
  vsk_failure = 1,
  vsk_invalid_argument = 2,
  vsk_out_of_memory = 3,
  vsk_unsupported_format = 4,
  vsk_unsupported_codec = 5,
  vsk_no_more_frames = 6,
  vsk_decoding_error = 7,
  vsk_seek_error = 8,
};
