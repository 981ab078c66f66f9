// One 2D Gaussian blob of a camera image.
#pragma once

struct ImageBlob {
  float x, y;    // centre in pixels
  float sigma;   // pixels
  float r, g, b;  // mean colour, 0 to 1
  float hueCos;  // colour feature: cos 2 pi h, the HSV value, sin 2 pi h of the mean colour
  float value;
  float hueSin;
};
