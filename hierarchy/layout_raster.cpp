#include "hierarchy/layout_raster.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "model/path_outline.h"

namespace tessel {

Affine Affine::after(const Affine& inner) const {
  Affine out;
  out.a = a * inner.a + b * inner.c;
  out.b = a * inner.b + b * inner.d;
  out.c = c * inner.a + d * inner.c;
  out.d = c * inner.b + d * inner.d;
  out.tx = a * inner.tx + b * inner.ty + tx;
  out.ty = c * inner.tx + d * inner.ty + ty;
  return out;
}

double Affine::spread() const {
  return std::max(std::hypot(a, c), std::hypot(b, d));
}

Affine placement(bool reflection, double scale, double angle, double x, double y) {
  // Quarter turns exactly, so that a turned box stays on the grid.
  double cosine, sine;
  const double turns = angle / 90.0;
  if (turns == std::floor(turns)) {
    static constexpr int kCos[4] = {1, 0, -1, 0};
    static constexpr int kSin[4] = {0, 1, 0, -1};
    const int quarter = static_cast<int>(((static_cast<long long>(turns) % 4) + 4) % 4);
    cosine = kCos[quarter];
    sine = kSin[quarter];
  } else {
    const double radians = angle * 3.14159265358979323846 / 180.0;
    cosine = std::cos(radians);
    sine = std::sin(radians);
  }
  const double flip = reflection ? -1.0 : 1.0;
  Affine out;
  out.a = scale * cosine;
  out.b = -scale * sine * flip;
  out.c = scale * sine;
  out.d = scale * cosine * flip;
  out.tx = x;
  out.ty = y;
  return out;
}

uint32_t LayerTable::idOf(uint32_t layer, int32_t datatype) {
  const uint64_t key = (uint64_t{layer} << 32) | static_cast<uint32_t>(datatype);
  const auto [at, added] = ids_.try_emplace(key, static_cast<uint32_t>(keys_.size()));
  if (added) keys_.push_back(key);
  return at->second;
}

std::vector<uint32_t> LayerTable::drawingOrder() const {
  std::vector<uint32_t> order(keys_.size());
  for (uint32_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    return layer(x) != layer(y) ? layer(x) < layer(y) : datatype(x) < datatype(y);
  });
  return order;
}

Rgb layerColour(uint32_t layer, int32_t datatype) {
  // Golden-ratio steps of hue per layer; a datatype shifts the hue a little and darkens it.
  const double golden = 0.6180339887498949;
  double hue = std::fmod(layer * golden + static_cast<uint32_t>(datatype) * 0.13, 1.0);
  const double value = 1.0 - 0.18 * static_cast<double>(static_cast<uint32_t>(datatype) % 3);
  const double saturation = 0.75;
  const double h6 = hue * 6.0;
  const int sector = static_cast<int>(h6) % 6;
  const double f = h6 - std::floor(h6);
  const double p = value * (1 - saturation), q = value * (1 - saturation * f),
               t = value * (1 - saturation * (1 - f));
  double r, g, b;
  switch (sector) {
    case 0:
      r = value, g = t, b = p;
      break;
    case 1:
      r = q, g = value, b = p;
      break;
    case 2:
      r = p, g = value, b = t;
      break;
    case 3:
      r = p, g = q, b = value;
      break;
    case 4:
      r = t, g = p, b = value;
      break;
    default:
      r = value, g = p, b = q;
      break;
  }
  const auto byte = [](double v) { return static_cast<uint8_t>(std::lround(v * 255.0)); };
  return {byte(r), byte(g), byte(b)};
}

std::string layerLabel(uint32_t layer, int32_t datatype) {
  return std::to_string(layer) + "/" + std::to_string(datatype);
}

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), rowWords_((static_cast<size_t>(width) + 63) / 64) {}

size_t Canvas::bytes() const {
  size_t total = 0;
  for (const auto& planes : layers_)
    if (planes) total += (planes->fill.size() + planes->outline.size()) * sizeof(uint64_t);
  return total;
}

LayerPlanes& Canvas::addPlanes(uint32_t id) {
  if (layers_.size() <= id) layers_.resize(id + 1);
  if (!layers_[id]) {
    layers_[id] = std::make_unique<LayerPlanes>();
    layers_[id]->fill.assign(rowWords_ * static_cast<size_t>(height_), 0);
    layers_[id]->outline.assign(rowWords_ * static_cast<size_t>(height_), 0);
  }
  return *layers_[id];
}

void Canvas::setFill(LayerPlanes& planes, int x, int y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  planes.fill[static_cast<size_t>(y) * rowWords_ + static_cast<size_t>(x) / 64] |= uint64_t{1}
                                                                                   << (x % 64);
}

void Canvas::setOutline(LayerPlanes& planes, int x, int y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  planes.outline[static_cast<size_t>(y) * rowWords_ + static_cast<size_t>(x) / 64] |= uint64_t{1}
                                                                                      << (x % 64);
}

namespace {

// Sets the bits x0 to x1 (both within the row) of a row of a plane, a word at a time.
void setSpan(uint64_t* row, int x0, int x1) {
  const int w0 = x0 / 64, w1 = x1 / 64;
  const uint64_t first = ~uint64_t{0} << (x0 % 64);
  const uint64_t last = ~uint64_t{0} >> (63 - x1 % 64);
  if (w0 == w1) {
    row[w0] |= first & last;
    return;
  }
  row[w0] |= first;
  for (int w = w0 + 1; w < w1; ++w)
    row[w] = ~uint64_t{0};
  row[w1] |= last;
}

}  // namespace

void Canvas::fillSpan(LayerPlanes& planes, int y, int x0, int x1) {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_ - 1);
  if (y < 0 || y >= height_ || x0 > x1) return;
  setSpan(planes.fill.data() + static_cast<size_t>(y) * rowWords_, x0, x1);
}

void Canvas::pixel(uint32_t id, double x, double y) {
  if (!(x >= 0 && y >= 0 && x < width_ && y < height_)) return;
  LayerPlanes& planes = planesFor(id);
  const int px = static_cast<int>(x), py = static_cast<int>(y);
  setFill(planes, px, py);
  setOutline(planes, px, py);
}

void Canvas::mark(uint32_t id, double x, double y) {
  if (!(x >= 0 && y >= 0 && x < width_ && y < height_)) return;
  setFill(planesFor(id), static_cast<int>(x), static_cast<int>(y));
}

void Canvas::line(uint32_t id, double x0, double y0, double x1, double y1) {
  // Clipped to the canvas first: a line far outside must not cost its length.
  const double w = width_, h = height_;
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  const auto clip = [&](double p, double q) {
    if (p == 0) return q >= 0;
    const double r = q / p;
    if (p < 0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
    return true;
  };
  if (!clip(-dx, x0) || !clip(dx, w - x0) || !clip(-dy, y0) || !clip(dy, h - y0)) return;
  const double ax = x0 + t0 * dx, ay = y0 + t0 * dy, bx = x0 + t1 * dx, by = y0 + t1 * dy;
  LayerPlanes& planes = planesFor(id);
  const int lastX = width_ - 1, lastY = height_ - 1;
  // Along a row or a column, as nearly every edge of a layout is: a row's pixels a word at a
  // time, a column's without stepping in x.
  constexpr double kStraight = 1e-6;
  if (std::fabs(by - ay) < kStraight) {
    const int py = std::clamp(static_cast<int>(ay), 0, lastY);
    const int from = std::clamp(static_cast<int>(std::min(ax, bx)), 0, lastX);
    const int to = std::clamp(static_cast<int>(std::max(ax, bx)), 0, lastX);
    setSpan(planes.outline.data() + static_cast<size_t>(py) * rowWords_, from, to);
    return;
  }
  if (std::fabs(bx - ax) < kStraight) {
    const int px = std::clamp(static_cast<int>(ax), 0, lastX);
    const int from = std::clamp(static_cast<int>(std::min(ay, by)), 0, lastY);
    const int to = std::clamp(static_cast<int>(std::max(ay, by)), 0, lastY);
    const uint64_t bit = uint64_t{1} << (px % 64);
    uint64_t* word = planes.outline.data() + static_cast<size_t>(from) * rowWords_ + px / 64;
    for (int py = from; py <= to; ++py, word += rowWords_)
      *word |= bit;
    return;
  }
  const int n = static_cast<int>(std::ceil(std::max(std::fabs(bx - ax), std::fabs(by - ay))));
  // Stepped by adding rather than dividing: the points lie inside the canvas after the clipping,
  // so truncation is the floor; the far edge itself belongs to the last pixel.
  const double stepX = n == 0 ? 0 : (bx - ax) / n, stepY = n == 0 ? 0 : (by - ay) / n;
  double x = ax, y = ay;
  for (int i = 0; i <= n; ++i, x += stepX, y += stepY) {
    const int px = std::clamp(static_cast<int>(x), 0, lastX);
    const int py = std::clamp(static_cast<int>(y), 0, lastY);
    planes.outline[static_cast<size_t>(py) * rowWords_ + static_cast<size_t>(px) / 64] |=
        uint64_t{1} << (px % 64);
  }
}

namespace {

// True for four corners (a fifth repeating the first allowed) joined by edges along rows and
// columns only.
bool isRectangle(const double* xs, const double* ys, size_t count) {
  if (count == 5 && (xs[4] != xs[0] || ys[4] != ys[0])) return false;
  if (count != 4 && count != 5) return false;
  for (size_t i = 0; i < 4; ++i) {
    const size_t j = (i + 1) % 4;
    if (xs[i] != xs[j] && ys[i] != ys[j]) return false;
  }
  return true;
}

}  // namespace

void Canvas::polygon(uint32_t id, const double* xs, const double* ys, size_t count) {
  if (count == 0) return;
  double minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
  for (size_t i = 1; i < count; ++i) {
    minX = std::min(minX, xs[i]);
    maxX = std::max(maxX, xs[i]);
    minY = std::min(minY, ys[i]);
    maxY = std::max(maxY, ys[i]);
  }
  if (maxX < 0 || maxY < 0 || minX >= width_ || minY >= height_) return;
  if (maxX - minX < 1 && maxY - minY < 1) {
    pixel(id, (minX + maxX) / 2, (minY + maxY) / 2);
    return;
  }
  LayerPlanes& planes = planesFor(id);
  // Rows sampled at their centres; a pixel is inside when its centre is.
  const int rowFrom = std::max(0, static_cast<int>(std::ceil(minY - 0.5)));
  const int rowTo = std::min(height_ - 1, static_cast<int>(std::floor(maxY - 0.5)));
  if (isRectangle(xs, ys, count)) {
    // The same span on every row whose centre is at or above the bottom and below the top.
    const double from = std::ceil(minX - 0.5), to = std::floor(maxX - 0.5);
    if (from <= to)
      for (int row = rowFrom; row <= rowTo; ++row)
        if (row + 0.5 >= minY && row + 0.5 < maxY)
          fillSpan(planes, row, static_cast<int>(std::max(from, -1.0)),
                   static_cast<int>(std::min(to, static_cast<double>(width_))));
    for (size_t i = 0, j = count - 1; i < count; j = i++)
      line(id, xs[j], ys[j], xs[i], ys[i]);
    return;
  }
  for (int row = rowFrom; row <= rowTo; ++row) {
    const double y = row + 0.5;
    crossings_.clear();
    for (size_t i = 0, j = count - 1; i < count; j = i++) {
      const double yi = ys[i], yj = ys[j];
      if ((yi <= y) != (yj <= y))
        crossings_.push_back(xs[i] + (y - yi) / (yj - yi) * (xs[j] - xs[i]));
    }
    std::sort(crossings_.begin(), crossings_.end());
    for (size_t k = 0; k + 1 < crossings_.size(); k += 2) {
      const double from = std::ceil(crossings_[k] - 0.5), to = std::floor(crossings_[k + 1] - 0.5);
      if (from <= to)
        fillSpan(planes, row, static_cast<int>(std::max(from, -1.0)),
                 static_cast<int>(std::min(to, static_cast<double>(width_))));
    }
  }
  for (size_t i = 0, j = count - 1; i < count; j = i++)
    line(id, xs[j], ys[j], xs[i], ys[i]);
}

void Canvas::text(uint32_t id, std::string_view text, double x, double y, int dot) {
  LayerPlanes& planes = planesFor(id);
  const int left = static_cast<int>(std::floor(x)), bottom = static_cast<int>(std::floor(y));
  for (size_t k = 0; k < text.size(); ++k) {
    const uint8_t* columns = glyph(text[k]);
    const int charLeft = left + static_cast<int>(k) * 6 * dot;
    if (charLeft >= width_) break;
    for (int column = 0; column < 5; ++column)
      for (int row = 0; row < 7; ++row) {
        if (!(columns[column] >> row & 1)) continue;
        for (int i = 0; i < dot; ++i)
          for (int j = 0; j < dot; ++j)
            setOutline(planes, charLeft + column * dot + i, bottom - (7 - row) * dot + j);
      }
  }
}

void Canvas::add(const Canvas& other, int x, int y) {
  const int shift = ((x % 64) + 64) % 64;
  const int wordShift = (x - shift) / 64;
  for (size_t id = 0; id < other.layers_.size(); ++id) {
    if (!other.layers_[id]) continue;
    const LayerPlanes& from = *other.layers_[id];
    LayerPlanes& to = planesFor(static_cast<uint32_t>(id));
    for (int row = 0; row < other.height_; ++row) {
      const int targetRow = row + y;
      if (targetRow < 0 || targetRow >= height_) continue;
      const size_t fromAt = static_cast<size_t>(row) * other.rowWords_;
      const size_t toAt = static_cast<size_t>(targetRow) * rowWords_;
      for (size_t w = 0; w < other.rowWords_; ++w) {
        const uint64_t fill = from.fill[fromAt + w], outline = from.outline[fromAt + w];
        if (!(fill | outline)) continue;
        const long low = wordShift + static_cast<long>(w);
        const auto put = [&](long word, uint64_t f, uint64_t o) {
          if (word < 0 || word >= static_cast<long>(rowWords_)) return;
          to.fill[toAt + static_cast<size_t>(word)] |= f;
          to.outline[toAt + static_cast<size_t>(word)] |= o;
        };
        put(low, fill << shift, outline << shift);
        if (shift) put(low + 1, fill >> (64 - shift), outline >> (64 - shift));
      }
    }
    // Bits carried past the right edge of the last word are beyond the width: clear them, in
    // the rows just added to.
    const int spare = static_cast<int>(rowWords_ * 64) - width_;
    if (spare > 0) {
      const uint64_t keep = ~uint64_t{0} >> spare;
      for (int row = std::max(0, y); row < std::min(height_, y + other.height_); ++row) {
        to.fill[static_cast<size_t>(row) * rowWords_ + rowWords_ - 1] &= keep;
        to.outline[static_cast<size_t>(row) * rowWords_ + rowWords_ - 1] &= keep;
      }
    }
  }
}

namespace {

// Printable ASCII from the space on, five columns each, bit 0 the top row.
constexpr uint8_t kFont[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x0C, 0x52, 0x52, 0x52, 0x3E},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x02, 0x01, 0x02, 0x04, 0x02},
};

constexpr Rgb kBackground{16, 16, 24};
constexpr double kFillAlpha = 0.35;

void blend(uint8_t* pixel, Rgb colour, double alpha) {
  pixel[0] = static_cast<uint8_t>(pixel[0] + (colour.r - pixel[0]) * alpha + 0.5);
  pixel[1] = static_cast<uint8_t>(pixel[1] + (colour.g - pixel[1]) * alpha + 0.5);
  pixel[2] = static_cast<uint8_t>(pixel[2] + (colour.b - pixel[2]) * alpha + 0.5);
}

// Text straight onto the RGB bytes, for the legend.
void paintText(std::vector<uint8_t>& rgb, int width, int height, std::string_view text, int x,
               int y, Rgb colour) {
  for (size_t k = 0; k < text.size(); ++k) {
    const uint8_t* columns = glyph(text[k]);
    for (int column = 0; column < 5; ++column)
      for (int row = 0; row < 7; ++row) {
        const int px = x + static_cast<int>(k) * 6 + column, py = y + row;
        if (!(columns[column] >> row & 1) || px < 0 || py < 0 || px >= width || py >= height)
          continue;
        uint8_t* p = &rgb[(static_cast<size_t>(py) * width + px) * 3];
        p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
      }
  }
}

}  // namespace

const uint8_t* glyph(char c) {
  const int code = static_cast<unsigned char>(c);
  return kFont[code >= 32 && code < 127 ? code - 32 : '?' - 32];
}

LegendLayout LegendLayout::of(size_t entries, size_t longest, int height, int widest) {
  LegendLayout legend;
  legend.columnWidth = kSwatch + 2 * kPad + static_cast<int>(longest) * kCharWidth;
  if (entries == 0 || height < 2 * kLineHeight || widest < legend.columnWidth + 2 * kPad)
    return legend;
  const int fits = std::max(1, (height - 2 * kPad) / kLineHeight);
  const int needed = static_cast<int>((entries + static_cast<size_t>(fits) - 1) / fits);
  legend.columns = std::min(needed, (widest - 2 * kPad) / legend.columnWidth);
  legend.perColumn = std::min<int>(
      fits, static_cast<int>((entries + legend.columns - 1) / static_cast<size_t>(legend.columns)));
  legend.width = legend.columns * legend.columnWidth + 2 * kPad;
  return legend;
}

std::vector<uint8_t> paintCanvas(const Canvas& canvas, const LayerTable& layers, int imageWidth) {
  const int width = imageWidth, height = canvas.height();
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3)
    rgb[i] = kBackground.r, rgb[i + 1] = kBackground.g, rgb[i + 2] = kBackground.b;
  std::vector<uint32_t> drawn;
  for (uint32_t id : layers.drawingOrder()) {
    const LayerPlanes* planes = canvas.planes(id);
    if (!planes) continue;
    drawn.push_back(id);
    const Rgb colour = layerColour(layers.layer(id), layers.datatype(id));
    // The blend of every channel value with the colour, looked up rather than worked out per
    // pixel: a layer may cover most of the picture.
    uint8_t blended[3][256];
    for (int v = 0; v < 256; ++v) {
      uint8_t p[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
      blend(p, colour, kFillAlpha);
      blended[0][v] = p[0], blended[1][v] = p[1], blended[2][v] = p[2];
    }
    for (int row = 0; row < height; ++row) {
      const size_t at = static_cast<size_t>(row) * canvas.rowWords();
      for (size_t w = 0; w < canvas.rowWords(); ++w) {
        uint64_t fill = planes->fill[at + w] & ~planes->outline[at + w];
        uint64_t outline = planes->outline[at + w];
        while (fill) {
          const int bit = std::countr_zero(fill);
          fill &= fill - 1;
          uint8_t* p = &rgb[(static_cast<size_t>(row) * width + w * 64 + bit) * 3];
          p[0] = blended[0][p[0]], p[1] = blended[1][p[1]], p[2] = blended[2][p[2]];
        }
        while (outline) {
          const int bit = std::countr_zero(outline);
          outline &= outline - 1;
          uint8_t* p = &rgb[(static_cast<size_t>(row) * width + w * 64 + bit) * 3];
          p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
        }
      }
    }
  }
  // The legend, beside the picture: a swatch and the layer's label per line, on a panel of its
  // own, so that it hides nothing drawn.
  const int left = canvas.width();
  if (drawn.empty() || width <= left) return rgb;
  size_t longest = 0;
  for (uint32_t id : drawn)
    longest = std::max(longest, layerLabel(layers.layer(id), layers.datatype(id)).size());
  const LegendLayout legend = LegendLayout::of(drawn.size(), longest, height, width - left);
  for (int y = 0; y < height; ++y)
    for (int x = left; x < width; ++x)
      blend(&rgb[(static_cast<size_t>(y) * width + x) * 3], {0, 0, 0}, x == left ? 0.9 : 0.5);
  for (size_t k = 0; k < legend.shown(drawn.size()); ++k) {
    const uint32_t id = drawn[k];
    const int x =
        left + LegendLayout::kPad + static_cast<int>(k) / legend.perColumn * legend.columnWidth;
    const int y =
        LegendLayout::kPad + static_cast<int>(k) % legend.perColumn * LegendLayout::kLineHeight;
    const Rgb colour = layerColour(layers.layer(id), layers.datatype(id));
    for (int dy = 0; dy < 9; ++dy)
      for (int dx = 0; dx < LegendLayout::kSwatch; ++dx) {
        const int px = x + dx, py = y + dy;
        if (px >= width || py >= height) continue;
        uint8_t* p = &rgb[(static_cast<size_t>(py) * width + px) * 3];
        if (dx == 0 || dy == 0 || dx == LegendLayout::kSwatch - 1 || dy == 8)
          p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
        else
          blend(p, colour, kFillAlpha * 1.5);
      }
    paintText(rgb, width, height, layerLabel(layers.layer(id), layers.datatype(id)),
              x + LegendLayout::kSwatch + LegendLayout::kPad, y + 1, {230, 230, 230});
  }
  return rgb;
}

double pathReach(const GdsPath& path) {
  int64_t begin = 0, end = 0;
  pathExtensions(path.pathtype, path.width, path.bgnextn, path.endextn, begin, end);
  return std::max<double>({static_cast<double>(path.width),
                           2.0 * std::fabs(static_cast<double>(begin)),
                           2.0 * std::fabs(static_cast<double>(end))});
}

void pathPolygon(const GdsPath& path, std::vector<double>& xs, std::vector<double>& ys) {
  xs.clear();
  ys.clear();
  // The distinct points in order.
  std::vector<double> px, py;
  const size_t count = std::min(path.xCor.size(), path.yCor.size());
  for (size_t i = 0; i < count; ++i) {
    if (!px.empty() && px.back() == path.xCor[i] && py.back() == path.yCor[i]) continue;
    px.push_back(path.xCor[i]);
    py.push_back(path.yCor[i]);
  }
  if (px.size() < 2) return;
  const double half = static_cast<double>(path.width) / 2;
  int64_t begin = 0, end = 0;
  pathExtensions(path.pathtype, path.width, path.bgnextn, path.endextn, begin, end);
  const bool round = path.pathtype == 1;
  if (round) begin = end = 0;  // the rounded caps below reach as far
  const size_t n = px.size();
  // Directions of the segments.
  std::vector<double> ux(n - 1), uy(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) {
    const double dx = px[i + 1] - px[i], dy = py[i + 1] - py[i], length = std::hypot(dx, dy);
    ux[i] = dx / length;
    uy[i] = dy / length;
  }
  // The ends, moved out by their extensions.
  px[0] -= ux[0] * static_cast<double>(begin);
  py[0] -= uy[0] * static_cast<double>(begin);
  px[n - 1] += ux[n - 2] * static_cast<double>(end);
  py[n - 1] += uy[n - 2] * static_cast<double>(end);
  // One side of the outline: offset by `side` (+1 left, -1 right) along each segment's normal,
  // mitred at the joins.
  const auto offsetSide = [&](double side, std::vector<double>& ox, std::vector<double>& oy) {
    for (size_t i = 0; i < n; ++i) {
      if (i == 0 || i == n - 1) {
        const size_t s = i == 0 ? 0 : n - 2;
        ox.push_back(px[i] - uy[s] * half * side);
        oy.push_back(py[i] + ux[s] * half * side);
        continue;
      }
      const double nx0 = -uy[i - 1], ny0 = ux[i - 1], nx1 = -uy[i], ny1 = ux[i];
      double mx = nx0 + nx1, my = ny0 + ny1;
      const double m = std::hypot(mx, my);
      const double cosHalf = m / 2;
      if (m < 1e-9 || 1 / cosHalf > 2) {
        // A sharp turn: the mitre is cut square at each segment's own offset.
        ox.push_back(px[i] + nx0 * half * side);
        oy.push_back(py[i] + ny0 * half * side);
        ox.push_back(px[i] + nx1 * half * side);
        oy.push_back(py[i] + ny1 * half * side);
        continue;
      }
      mx /= m;
      my /= m;
      ox.push_back(px[i] + mx * half / cosHalf * side);
      oy.push_back(py[i] + my * half / cosHalf * side);
    }
  };
  const auto cap = [&](double cx, double cy, double dx, double dy) {
    // Half a circle from the left side round to the right, ahead of direction (dx, dy).
    constexpr int kSteps = 8;
    for (int k = 1; k < kSteps; ++k) {
      const double t = 3.14159265358979323846 * k / kSteps;
      const double nx = -dy, ny = dx;  // left
      xs.push_back(cx + half * (nx * std::cos(t) + dx * std::sin(t)));
      ys.push_back(cy + half * (ny * std::cos(t) + dy * std::sin(t)));
    }
  };
  std::vector<double> leftX, leftY, rightX, rightY;
  offsetSide(1, leftX, leftY);
  offsetSide(-1, rightX, rightY);
  xs.insert(xs.end(), leftX.begin(), leftX.end());
  ys.insert(ys.end(), leftY.begin(), leftY.end());
  if (round) cap(px[n - 1], py[n - 1], ux[n - 2], uy[n - 2]);
  xs.insert(xs.end(), rightX.rbegin(), rightX.rend());
  ys.insert(ys.end(), rightY.rbegin(), rightY.rend());
  if (round) cap(px[0], py[0], -ux[0], -uy[0]);
}

}  // namespace tessel
