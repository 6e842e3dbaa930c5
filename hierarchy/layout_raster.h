// Drawing layout geometry into pixels: one fill plane and one outline plane of bits per layer
// and datatype, turned into colours at the end, each layer a translucent fill under a solid
// outline, over a dark background, with a legend of the layers drawn.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/library.h"

namespace tessel {

// x' = a x + b y + tx, y' = c x + d y + ty.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  double x(double px, double py) const { return a * px + b * py + tx; }
  double y(double px, double py) const { return c * px + d * py + ty; }
  // This transform after `inner`.
  Affine after(const Affine& inner) const;
  // How many target units one unit of the source spans (the larger of the two axes).
  double spread() const;
};

// A structure's placement: reflected about the x axis, magnified, turned counter-clockwise by
// `angle` degrees and moved to (x, y), in that order.
Affine placement(bool reflection, double scale, double angle, double x, double y);

// The layers and datatypes met, each with a number in the order first met.
class LayerTable {
 public:
  uint32_t idOf(uint32_t layer, int32_t datatype);
  size_t size() const { return keys_.size(); }
  uint32_t layer(uint32_t id) const { return static_cast<uint32_t>(keys_[id] >> 32); }
  int32_t datatype(uint32_t id) const { return static_cast<int32_t>(keys_[id] & 0xffffffffu); }
  // The ids in the order they are drawn: by layer, then datatype.
  std::vector<uint32_t> drawingOrder() const;

 private:
  std::vector<uint64_t> keys_;
  std::unordered_map<uint64_t, uint32_t> ids_;
};

// The colour of a layer and datatype, the same in every picture: hues a golden angle apart for
// layers one apart, so that neighbours never look alike.
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};
Rgb layerColour(uint32_t layer, int32_t datatype);

// One layer's bits: fill and outline, a row of 64-pixel words after the other.
struct LayerPlanes {
  std::vector<uint64_t> fill;
  std::vector<uint64_t> outline;
};

// Pixels of any number of layers; a layer's planes are made when it is first drawn on.
class Canvas {
 public:
  Canvas(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  size_t rowWords() const { return rowWords_; }
  // The planes of layer `id`, or null when nothing was drawn on it.
  const LayerPlanes* planes(uint32_t id) const {
    return id < layers_.size() ? layers_[id].get() : nullptr;
  }
  // Memory held by the planes.
  size_t bytes() const;

  // A closed polygon through `count` points (pixel coordinates; the pixel (i, j) spans i to i + 1
  // and j to j + 1): its inside filled (even-odd), its edges outlined. One smaller than a pixel
  // sets the pixel it lies in.
  void polygon(uint32_t id, const double* xs, const double* ys, size_t count);
  void pixel(uint32_t id, double x, double y);
  // The fill alone of the pixel at (x, y): where something smaller than a pixel stands, whose
  // layers mix there rather than the last one covering the others.
  void mark(uint32_t id, double x, double y);
  void line(uint32_t id, double x0, double y0, double x1, double y1);
  // `text` in a 5 by 7 font, each font dot `dot` pixels wide, its lower left corner at (x, y).
  void text(uint32_t id, std::string_view text, double x, double y, int dot);
  // Adds `other`'s bits with its pixel (0, 0) at (x, y) of this one.
  void add(const Canvas& other, int x, int y);

 private:
  // Inline: asked for every shape drawn.
  LayerPlanes& planesFor(uint32_t id) {
    return id < layers_.size() && layers_[id] ? *layers_[id] : addPlanes(id);
  }
  LayerPlanes& addPlanes(uint32_t id);
  void setFill(LayerPlanes& planes, int x, int y);
  void setOutline(LayerPlanes& planes, int x, int y);
  void fillSpan(LayerPlanes& planes, int y, int x0, int x1);

  int width_, height_;
  size_t rowWords_;
  std::vector<std::unique_ptr<LayerPlanes>> layers_;
  std::vector<double> crossings_;  // scratch of polygon()
};

// The 7-row glyph of `c` (printable ASCII, others as '?'): five columns, bit 0 the top row.
const uint8_t* glyph(char c);

// Where the legend's lines stand: in columns of lines, beside the picture.
struct LegendLayout {
  static constexpr int kLineHeight = 12;
  static constexpr int kCharWidth = 7;  // of the widest font the legend is drawn in
  static constexpr int kSwatch = 12;
  static constexpr int kPad = 4;
  int columns = 0;
  int perColumn = 0;
  int columnWidth = 0;
  int width = 0;  // of the strip, 0 for none

  // The strip for `entries` labels of at most `longest` characters beside a picture `height`
  // tall, at most `widest` pixels wide: the lines that do not fit are left out.
  static LegendLayout of(size_t entries, size_t longest, int height, int widest);
  // The entries it shows.
  size_t shown(size_t entries) const {
    return std::min(entries, static_cast<size_t>(columns) * static_cast<size_t>(perColumn));
  }
};

// The picture as RGB bytes, row after row, `imageWidth` wide: every layer drawn in the table's
// drawing order, and right of it, from the canvas's width on, the legend of the layers drawn.
std::vector<uint8_t> paintCanvas(const Canvas& canvas, const LayerTable& layers, int imageWidth);

// The label of a layer in the legend: "L/D".
std::string layerLabel(uint32_t layer, int32_t datatype);

// The outline of a path as a polygon: its sides offset by half its width, joins mitred (cut
// square beyond twice the half width), ends extended as its type says and rounded for type 1.
// Empty for a path without two distinct points.
void pathPolygon(const GdsPath& path, std::vector<double>& xs, std::vector<double>& ys);

// How far a path reaches across its line, in its units: its width, or twice an extension beyond
// its ends when that is more. A path that reaches less than a pixel is drawn as its line.
double pathReach(const GdsPath& path);

}  // namespace tessel
