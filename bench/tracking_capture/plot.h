// A tiny plotter for the benchmark's report: line series in stacked panels, written as a PNG.
#pragma once

#include <string>
#include <vector>

#include "kernel/vec.h"

struct PlotSeries {
  std::string label;
  RGB8 color;
  std::vector<float> values;  // one per frame
};

struct PlotPanel {
  std::string title;  // drawn at the top left
  float yMax = 0.0f;  // 0: the largest value of the series (and lines)
  std::vector<PlotSeries> series;
  std::vector<float> lines;  // horizontal reference lines (dashed)
};

// Draws the panels one above the other, frame numbers along x, and writes the PNG; false on failure.
bool writePlot(const std::string& path, const std::vector<PlotPanel>& panels, int width, int panelHeight);
