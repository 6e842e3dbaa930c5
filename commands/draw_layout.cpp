#include "commands/draw_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "commands/summary_read.h"
#include "export/png_file.h"
#include "hierarchy/layout_raster.h"
#include "import/structure_cutter.h"
#include "import/structure_parser.h"
#include "stream/byte_source.h"
#include "stream/diagnostics.h"
#include "stream/output_file.h"
#include "stream/record.h"
#include "stream/record_reader.h"

namespace tessel {

namespace {

// A structure placed more than once is drawn once per turn and scale and copied, while its
// drawings take at most this many bytes.
constexpr size_t kCopiesBudget = size_t{32} << 20;
// Structures placed more than once, of at most this many bytes, are kept parsed once read, up to
// the budget; one placed once is read once and let go.
constexpr uint64_t kKeptStructureBytes = uint64_t{4} << 20;
constexpr size_t kKeptBudget = size_t{24} << 20;
// Below this depth of placements a structure is drawn as its box.
constexpr int kDeepestPlacement = 200;
// A text is drawn when a character of it is at least this many pixels tall.
constexpr double kReadableText = 7.0;
// In SVG, a shape or a placement less than this many pixels across is merged into the pixel
// cells of its layers: an element of its own would cost a viewer more than the pixels it shows.
constexpr double kSvgDetail = 3.0;
// The most paths, texts and references an SVG gets drawn in detail; past it, shapes become pixel
// cells too. Renderers refuse or crawl past a million elements (librsvg stops at one million).
constexpr size_t kSvgElementBudget = 200000;

bool sameFile(const std::string& first, const std::string& second) {
  struct stat a, b;
  return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool endsWithSvg(std::string_view name) {
  constexpr std::string_view kEnd = ".svg";
  if (name.size() < kEnd.size()) return false;
  const std::string_view end = name.substr(name.size() - kEnd.size());
  return std::equal(end.begin(), end.end(), kEnd.begin(), [](char given, char lower) {
    return (given >= 'A' && given <= 'Z' ? given - 'A' + 'a' : given) == lower;
  });
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The pixel box of `box` placed by `t`.
struct PixelBox {
  double minX, minY, maxX, maxY;
  double width() const { return maxX - minX; }
  double height() const { return maxY - minY; }
};
PixelBox placedBox(const BoundingBox& box, const Affine& t) {
  PixelBox out{1e300, 1e300, -1e300, -1e300};
  const double xs[2] = {static_cast<double>(box[0]), static_cast<double>(box[2])};
  const double ys[2] = {static_cast<double>(box[1]), static_cast<double>(box[3])};
  for (double x : xs)
    for (double y : ys) {
      const double px = t.x(x, y), py = t.y(x, y);
      out.minX = std::min(out.minX, px);
      out.maxX = std::max(out.maxX, px);
      out.minY = std::min(out.minY, py);
      out.maxY = std::max(out.maxY, py);
    }
  return out;
}

// What the drawing knows of the file after the first reading: every structure's box, children
// and place in the file, and a way to read any one of them again.
class LayoutFile {
 public:
  LayoutFile(ByteSource& source, SummaryImport& imported)
      : source_(source),
        imported_(imported),
        parsers_(kDeepestPlacement + 2),
        uses_(imported.structures.size(), 0) {
    for (size_t i = 0; i < imported.structures.size(); ++i)
      byName_.emplace(imported.names.name(imported.structures[i].name), static_cast<int32_t>(i));
    for (size_t i = 0; i < imported.structures.size(); ++i) {
      if (imported.structures[i].context) continue;
      for (const ChildReferences& child : imported.structures[i].children)
        if (child.target >= 0) {
          uint8_t& uses = uses_[static_cast<size_t>(child.target)];
          uses =
              static_cast<uint8_t>(std::min<uint64_t>(2, uses + child.srefs + child.arefElements));
        }
    }
  }

  // Whether `structure` is placed more than once in the file.
  bool placedAgain(int32_t structure) const { return uses_[static_cast<size_t>(structure)] > 1; }

  size_t size() const { return imported_.structures.size(); }
  const BoundingBox& box(int32_t structure) const {
    return imported_.boxes.boxes[static_cast<size_t>(structure)];
  }
  const std::string& name(int32_t structure) const {
    return imported_.names.name(imported_.structures[static_cast<size_t>(structure)].name);
  }
  int32_t find(std::string_view name) const {
    const auto at = byName_.find(name);
    return at == byName_.end() ? -1 : at->second;
  }
  const StructureSummary& summary(int32_t structure) const {
    return imported_.structures[static_cast<size_t>(structure)];
  }
  const std::vector<uint64_t>& ownLayers(int32_t structure) const {
    return imported_.layers[static_cast<size_t>(structure)];
  }
  double userUnit() const { return imported_.header.userUnit; }

  // Hands the elements of `structure` to `use`, whole or part after part; `depth` tells the
  // readings that are open at once apart (a structure drawn while another is being read).
  void read(int32_t structure, int depth, const std::function<void(const GdsStructure&)>& use) {
    if (const auto kept = kept_.find(structure); kept != kept_.end()) {
      const std::shared_ptr<GdsStructure> held = kept->second;
      use(*held);
      return;
    }
    const StructureSummary& summary = this->summary(structure);
    const std::unique_ptr<ByteSource> again = source_.reopenAt(summary.start.offset, summary.size);
    if (!again) return;
    RecordReader reader(*again, std::min<uint64_t>(summary.size + 1, uint64_t{1} << 20));
    RecordView bgnstr;
    if (reader.next(bgnstr) != ReadStatus::Record || bgnstr.code() != rec::BGNSTR) return;
    std::vector<uint8_t> bytes(bgnstr.bytes, bgnstr.bytes + bgnstr.length);
    StructureCut cut;
    cut.bytes = bgnstr.length;
    if (!parsers_[static_cast<size_t>(depth)])
      parsers_[static_cast<size_t>(depth)] = std::make_unique<StructureParser>();
    StructureParser& parser = *parsers_[static_cast<size_t>(depth)];
    parser.setDamaged(false);
    std::string quiet;  // its lines were printed by the first reading
    MessageSink out(quiet);
    if (summary.size <= kKeptStructureBytes && placedAgain(structure)) {
      auto structureRead = std::make_shared<GdsStructure>();
      readStructureInParts(reader, bytes, summary.start, cut, parser, out, *structureRead, nullptr);
      if (keptBytes_ + summary.size > kKeptBudget) {
        kept_.clear();
        keptBytes_ = 0;
      }
      kept_.emplace(structure, structureRead);
      keptBytes_ += summary.size;
      use(*structureRead);
      return;
    }
    GdsStructure structureRead;
    const StructurePart parts = [&](GdsStructure& part, bool) { use(part); };
    readStructureInParts(reader, bytes, summary.start, cut, parser, out, structureRead, &parts);
    parser.forgetTexts();
  }

 private:
  ByteSource& source_;
  SummaryImport& imported_;
  std::unordered_map<std::string_view, int32_t> byName_;
  std::vector<std::unique_ptr<StructureParser>> parsers_;  // one per depth of reading
  std::vector<uint8_t> uses_;  // placements of each structure, counted up to 2
  std::unordered_map<int32_t, std::shared_ptr<GdsStructure>> kept_;
  size_t keptBytes_ = 0;
};

// The layers drawn by a structure and all it places, by structure, worked out when first asked
// for, without recursion (a chain of structures may be long).
class LayerSets {
 public:
  LayerSets(const LayoutFile& file, LayerTable& table)
      : file_(file), table_(table), sets_(file.size()), state_(file.size(), 0) {}

  const std::vector<uint32_t>& of(int32_t top) {
    if (state_[static_cast<size_t>(top)] == 2) return sets_[static_cast<size_t>(top)];
    std::vector<std::pair<int32_t, size_t>> stack{{top, 0}};
    state_[static_cast<size_t>(top)] = 1;
    while (!stack.empty()) {
      auto& [structure, next] = stack.back();
      const StructureSummary& summary = file_.summary(structure);
      if (next < summary.children.size()) {
        const int32_t child = summary.children[next++].target;
        if (child >= 0 && state_[static_cast<size_t>(child)] == 0) {
          state_[static_cast<size_t>(child)] = 1;
          stack.push_back({child, 0});
        }
        continue;
      }
      std::vector<uint32_t>& set = sets_[static_cast<size_t>(structure)];
      for (uint64_t key : file_.ownLayers(structure))
        set.push_back(
            table_.idOf(static_cast<uint32_t>(key >> 32), static_cast<int32_t>(key & 0xffffffffu)));
      for (const ChildReferences& child : summary.children)
        if (child.target >= 0 && state_[static_cast<size_t>(child.target)] == 2)
          set.insert(set.end(), sets_[static_cast<size_t>(child.target)].begin(),
                     sets_[static_cast<size_t>(child.target)].end());
      std::sort(set.begin(), set.end());
      set.erase(std::unique(set.begin(), set.end()), set.end());
      numbers_[static_cast<size_t>(structure)] =
          numbered_.try_emplace(set, static_cast<uint32_t>(numbered_.size())).first->second;
      state_[static_cast<size_t>(structure)] = 2;
      stack.pop_back();
    }
    return sets_[static_cast<size_t>(top)];
  }

  // The number of the set of `structure`, the same for structures of the same set.
  uint32_t numberOf(int32_t structure) {
    of(structure);
    return numbers_[static_cast<size_t>(structure)];
  }

 private:
  const LayoutFile& file_;
  LayerTable& table_;
  std::vector<std::vector<uint32_t>> sets_;
  std::vector<uint32_t> numbers_ = std::vector<uint32_t>(sets_.size(), 0);
  std::map<std::vector<uint32_t>, uint32_t> numbered_;
  std::vector<uint8_t> state_;  // 0 not asked, 1 being worked out, 2 known
};

// The placement of element (column, row) of an array.
Affine arrayElement(const GdsAref& aref, int32_t column, int32_t row) {
  const double columns = aref.columns, rows = aref.rows;
  const double x = aref.xy[0] + column * (aref.xy[2] - aref.xy[0]) / columns +
                   row * (aref.xy[4] - aref.xy[0]) / rows;
  const double y = aref.xy[1] + column * (aref.xy[3] - aref.xy[1]) / columns +
                   row * (aref.xy[5] - aref.xy[1]) / rows;
  return placement(aref.reflection, aref.scale, aref.angle, x, y);
}

// Draws into pixels. A placement smaller than a pixel sets the pixel in the colours of the
// layers it holds; a small one is drawn once per structure and turn and copied after.
class PixelDrawer {
 public:
  PixelDrawer(LayoutFile& file, LayerTable& layers)
      : file_(file), layers_(layers), sets_(file, layers), onPath_(file.size(), 0) {}

  void drawPlaced(int32_t structure, const Affine& t, Canvas& target, int depth) {
    const BoundingBox& box = file_.box(structure);
    if (isEmptyBox(box)) return;
    const PixelBox pixels = placedBox(box, t);
    if (pixels.maxX < 0 || pixels.maxY < 0 || pixels.minX >= target.width() ||
        pixels.minY >= target.height())
      return;
    if (pixels.width() < 1 && pixels.height() < 1) {
      markSet(structure, (pixels.minX + pixels.maxX) / 2, (pixels.minY + pixels.maxY) / 2, target);
      return;
    }
    if (onPath_[static_cast<size_t>(structure)]) return;  // a structure placing itself
    if (depth >= kDeepestPlacement) {
      const double xs[4] = {pixels.minX, pixels.maxX, pixels.maxX, pixels.minX};
      const double ys[4] = {pixels.minY, pixels.minY, pixels.maxY, pixels.maxY};
      for (uint32_t id : sets_.of(structure))
        target.polygon(id, xs, ys, 4);
      return;
    }
    if (file_.placedAgain(structure)) {
      if (const Copy* copy = copyOf(structure, t, pixels, depth, target)) {
        target.add(copy->canvas, static_cast<int>(std::lround(t.tx + copy->dx)),
                   static_cast<int>(std::lround(t.ty + copy->dy)));
        return;
      }
    }
    drawContents(structure, t, target, depth);
  }

 private:
  struct Copy {
    Canvas canvas;
    double dx, dy;  // where its pixel (0, 0) stands from the placement's origin
  };
  // The structure, its turn and scale, and where its origin falls between pixels: a copy stands
  // for the placements that sample it at the same points.
  using CopyKey = std::tuple<int32_t, double, double, double, double, double, double>;
  struct Marked {
    const Canvas* canvas = nullptr;
    uint32_t pixel = 0, set = 0;
  };
  static constexpr int kMarkedBits = 16;

  // Marks the pixel at (x, y) in the layers of `structure`; the same set at the same pixel of
  // the same canvas, met again (thousands of cells in a row of pixels), costs one look.
  void markSet(int32_t structure, double x, double y, Canvas& target) {
    if (!(x >= 0 && y >= 0 && x < target.width() && y < target.height())) return;
    const uint32_t pixel =
        static_cast<uint32_t>(static_cast<int>(y) * target.width() + static_cast<int>(x));
    const uint32_t set = sets_.numberOf(structure);
    Marked& seen = marked_[(pixel * 0x9E3779B1u ^ set * 0x85EBCA6Bu) >> (32 - kMarkedBits)];
    if (seen.canvas == &target && seen.pixel == pixel && seen.set == set) return;
    seen = {&target, pixel, set};
    for (uint32_t id : sets_.of(structure))
      target.mark(id, x, y);
  }

  const Copy* copyOf(int32_t structure, const Affine& t, const PixelBox& pixels, int depth,
                     const Canvas& target) {
    const CopyKey key{
        structure, t.a, t.b, t.c, t.d, t.tx - std::floor(t.tx), t.ty - std::floor(t.ty)};
    if (const auto found = copies_.find(key); found != copies_.end()) return found->second.get();
    // Only the part that can land on the target is drawn, and only while the budget lasts.
    const double width = std::min(pixels.width(), static_cast<double>(target.width())) + 2;
    const double height = std::min(pixels.height(), static_cast<double>(target.height())) + 2;
    if (pixels.width() > target.width() || pixels.height() > target.height()) return nullptr;
    const double estimate = (width / 8 + 8) * height * 2 * sets_.of(structure).size();
    if (copiesBytes_ + estimate > kCopiesBudget) return nullptr;
    const double left = std::floor(pixels.minX), top = std::floor(pixels.minY);
    auto copy =
        std::make_unique<Copy>(Copy{Canvas(static_cast<int>(std::ceil(pixels.maxX) - left) + 1,
                                           static_cast<int>(std::ceil(pixels.maxY) - top) + 1),
                                    left - t.tx, top - t.ty});
    Affine local = t;
    local.tx -= left;
    local.ty -= top;
    drawContents(structure, local, copy->canvas, depth);
    // The planes' own bookkeeping and the map's node count too: most copies are small.
    copiesBytes_ += copy->canvas.bytes() + sizeof(Copy) + 256 + 128 * sets_.of(structure).size();
    return copies_.emplace(key, std::move(copy)).first->second.get();
  }

  void drawContents(int32_t structure, const Affine& t, Canvas& target, int depth) {
    onPath_[static_cast<size_t>(structure)] = 1;
    file_.read(structure, depth,
               [&](const GdsStructure& part) { drawElements(part, t, target, depth); });
    onPath_[static_cast<size_t>(structure)] = 0;
  }

  void shape(uint32_t id, const Coordinates& xCor, const Coordinates& yCor, const Affine& t,
             Canvas& target) {
    const size_t count = std::min(xCor.size(), yCor.size());
    xs_.resize(count);
    ys_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      xs_[i] = t.x(xCor[i], yCor[i]);
      ys_[i] = t.y(xCor[i], yCor[i]);
    }
    target.polygon(id, xs_.data(), ys_.data(), count);
  }

  // A path narrower than a pixel, its extensions too, is the line through its points: its
  // outline is no more than that line's pixels.
  bool thinPath(const GdsPath& path, uint32_t id, const Affine& t, double spread, Canvas& target) {
    const size_t count = std::min(path.xCor.size(), path.yCor.size());
    if (pathReach(path) * spread >= 1 || count < 2) return false;
    double x0 = t.x(path.xCor[0], path.yCor[0]), y0 = t.y(path.xCor[0], path.yCor[0]);
    double minX = x0, maxX = x0, minY = y0, maxY = y0;
    for (size_t i = 1; i < count; ++i) {
      const double x1 = t.x(path.xCor[i], path.yCor[i]), y1 = t.y(path.xCor[i], path.yCor[i]);
      minX = std::min(minX, x1), maxX = std::max(maxX, x1);
      minY = std::min(minY, y1), maxY = std::max(maxY, y1);
      if (maxX - minX >= 1 || maxY - minY >= 1) target.line(id, x0, y0, x1, y1);
      x0 = x1, y0 = y1;
    }
    if (maxX - minX < 1 && maxY - minY < 1) target.pixel(id, (minX + maxX) / 2, (minY + maxY) / 2);
    return true;
  }

  void drawElements(const GdsStructure& part, const Affine& t, Canvas& target, int depth) {
    for (const GdsBoundary& boundary : part.boundaries)
      shape(layers_.idOf(boundary.layer, boundary.datatype), boundary.xCor, boundary.yCor, t,
            target);
    for (const GdsBox& box : part.boxes)
      shape(layers_.idOf(box.layer, box.boxtype), box.xCor, box.yCor, t, target);
    const double spread = t.spread();
    for (const GdsPath& path : part.paths) {
      const uint32_t id = layers_.idOf(path.layer, path.datatype);
      if (thinPath(path, id, t, spread, target)) continue;
      pathPolygon(path, pathX_, pathY_);
      if (pathX_.empty()) {
        if (!path.xCor.empty() && !path.yCor.empty())
          target.pixel(id, t.x(path.xCor[0], path.yCor[0]), t.y(path.xCor[0], path.yCor[0]));
        continue;
      }
      xs_.resize(pathX_.size());
      ys_.resize(pathX_.size());
      for (size_t i = 0; i < pathX_.size(); ++i) {
        xs_[i] = t.x(pathX_[i], pathY_[i]);
        ys_[i] = t.y(pathX_[i], pathY_[i]);
      }
      target.polygon(id, xs_.data(), ys_.data(), xs_.size());
    }
    for (const GdsText& text : part.texts) {
      const bool sized = (text.records & text_records::kMag) && text.scale > 0;
      const double height = (sized ? text.scale : 1.0) / file_.userUnit() * t.spread();
      if (height < kReadableText || text.textbody.view().empty()) continue;
      const int dot = std::min(16, static_cast<int>(height / kReadableText));
      target.text(layers_.idOf(text.layer, text.texttype), text.textbody.view(),
                  t.x(text.xCor, text.yCor), t.y(text.xCor, text.yCor), dot);
    }
    for (const GdsSref& sref : part.srefs) {
      const int32_t child = file_.find(sref.name.view());
      if (child < 0) continue;
      drawPlaced(child,
                 t.after(placement(sref.reflection, sref.scale, sref.angle, sref.xCor, sref.yCor)),
                 target, depth + 1);
    }
    for (const GdsAref& aref : part.arefs)
      drawArray(aref, t, target, depth);
  }

  void drawArray(const GdsAref& aref, const Affine& t, Canvas& target, int depth) {
    const int32_t child = file_.find(aref.name.view());
    if (child < 0 || aref.columns <= 0 || aref.rows <= 0) return;
    const BoundingBox& box = file_.box(child);
    if (isEmptyBox(box)) return;
    const PixelBox element = placedBox(box, t.after(arrayElement(aref, 0, 0)));
    if (element.width() >= 1 || element.height() >= 1) {
      for (int32_t row = 0; row < aref.rows; ++row)
        for (int32_t column = 0; column < aref.columns; ++column)
          drawPlaced(child, t.after(arrayElement(aref, column, row)), target, depth + 1);
      return;
    }
    // Elements smaller than a pixel: a pixel each, or, where they are denser than the pixels,
    // the array's box in the colours of the layers they hold.
    const PixelBox first = placedBox(box, t.after(arrayElement(aref, 0, 0)));
    const PixelBox last = placedBox(box, t.after(arrayElement(aref, aref.columns - 1, 0)));
    const PixelBox corner =
        placedBox(box, t.after(arrayElement(aref, aref.columns - 1, aref.rows - 1)));
    const PixelBox other = placedBox(box, t.after(arrayElement(aref, 0, aref.rows - 1)));
    const double minX = std::min({first.minX, last.minX, corner.minX, other.minX});
    const double maxX = std::max({first.maxX, last.maxX, corner.maxX, other.maxX});
    const double minY = std::min({first.minY, last.minY, corner.minY, other.minY});
    const double maxY = std::max({first.maxY, last.maxY, corner.maxY, other.maxY});
    const double area = (maxX - minX + 1) * (maxY - minY + 1);
    const std::vector<uint32_t>& ids = sets_.of(child);
    if (static_cast<double>(aref.columns) * aref.rows > area) {
      const double xs[4] = {minX, maxX, maxX, minX};
      const double ys[4] = {minY, minY, maxY, maxY};
      for (uint32_t id : ids)
        target.polygon(id, xs, ys, 4);
      return;
    }
    for (int32_t row = 0; row < aref.rows; ++row)
      for (int32_t column = 0; column < aref.columns; ++column) {
        const PixelBox at = placedBox(box, t.after(arrayElement(aref, column, row)));
        markSet(child, (at.minX + at.maxX) / 2, (at.minY + at.maxY) / 2, target);
      }
  }

  LayoutFile& file_;
  LayerTable& layers_;
  LayerSets sets_;
  std::vector<uint8_t> onPath_;                      // structures being drawn, from the top down
  std::map<CopyKey, std::unique_ptr<Copy>> copies_;  // never let go while drawing
  size_t copiesBytes_ = 0;
  std::vector<Marked> marked_ = std::vector<Marked>(size_t{1} << kMarkedBits);
  std::vector<double> xs_, ys_, pathX_, pathY_;
};

// The transform from the structure's coordinates to the picture's pixels (y down), and the
// picture's size: the box fills the long side, less a small margin.
struct Framing {
  Affine t;
  int width = 0, height = 0;  // of the image
  int pictureWidth = 0;       // of its part left of the legend
};

// The layers and datatypes of the shapes under `top`, as the legend will list them: how many,
// and the longest label.
std::pair<size_t, size_t> legendEntries(const LayoutFile& file, int32_t top) {
  std::vector<bool> seen(file.size(), false);
  std::vector<int32_t> stack{top};
  seen[static_cast<size_t>(top)] = true;
  std::vector<uint64_t> keys;
  while (!stack.empty()) {
    const int32_t structure = stack.back();
    stack.pop_back();
    const std::vector<uint64_t>& own = file.ownLayers(structure);
    keys.insert(keys.end(), own.begin(), own.end());
    for (const ChildReferences& child : file.summary(structure).children)
      if (child.target >= 0 && !seen[static_cast<size_t>(child.target)]) {
        seen[static_cast<size_t>(child.target)] = true;
        stack.push_back(child.target);
      }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  size_t longest = 0;
  for (uint64_t key : keys)
    longest = std::max(longest, layerLabel(static_cast<uint32_t>(key >> 32),
                                           static_cast<int32_t>(static_cast<uint32_t>(key)))
                                    .size());
  return {keys.size(), longest};
}

// Fits `box` and the legend beside it into `longSide` pixels on the image's long side. The
// legend takes at most a third of it.
Framing frame(const BoundingBox& box, int longSide, std::pair<size_t, size_t> legendEntries) {
  Framing out;
  const double w = std::max<double>(1, static_cast<double>(box[2]) - box[0]);
  const double h = std::max<double>(1, static_cast<double>(box[3]) - box[1]);
  const double margin = std::max(1.0, longSide * 0.01);
  const auto strip = [&](int height) {
    return LegendLayout::of(legendEntries.first, legendEntries.second, height, longSide / 3).width;
  };
  // The legend's width follows the picture's height, which follows the legend's width: two
  // rounds settle it.
  int legend = strip(longSide);
  double scale = 0;
  for (int round = 0; round < 2; ++round) {
    scale = std::min((longSide - legend - 2 * margin) / w, (longSide - 2 * margin) / h);
    legend = strip(std::min(longSide, static_cast<int>(std::ceil(h * scale + 2 * margin))));
  }
  scale = std::min((longSide - legend - 2 * margin) / w, (longSide - 2 * margin) / h);
  const bool widthBound = (longSide - legend - 2 * margin) / w <= (longSide - 2 * margin) / h;
  out.pictureWidth = widthBound ? longSide - legend
                                : std::max(1, static_cast<int>(std::ceil(w * scale + 2 * margin)));
  out.height =
      widthBound ? std::max(1, static_cast<int>(std::ceil(h * scale + 2 * margin))) : longSide;
  out.width = out.pictureWidth + legend;
  out.t.a = scale;
  out.t.d = -scale;
  out.t.tx = (out.pictureWidth - w * scale) / 2 - box[0] * scale;
  out.t.ty = (out.height - h * scale) / 2 + box[3] * scale;
  return out;
}

// Writes the SVG: each structure drawn in detail once, as a group placed by reference; what is
// smaller than a pixel where it is drawn is merged into pixel cells of its layers.
class SvgDrawer {
 public:
  SvgDrawer(LayoutFile& file, LayerTable& layers)
      : file_(file), layers_(layers), sets_(file, layers), scale_(file.size(), 0.0) {}

  void write(int32_t top, const Framing& framing, const TextSink& put) {
    plan(top, framing.t.spread());
    std::string out;
    char number[64];
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    std::snprintf(number, sizeof number, " width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
                  framing.width, framing.height, framing.width, framing.height);
    out += number;
    // The body first, then the styles of the layers it met.
    std::string body;
    for (size_t s = 0; s < scale_.size(); ++s) {
      if (scale_[s] <= 0) continue;
      group(static_cast<int32_t>(s), body);
      if (body.size() > (size_t{1} << 20)) {
        defs_ += body;
        body.clear();
      }
    }
    defs_ += body;
    out += "<style>\n";
    for (uint32_t id = 0; id < layers_.size(); ++id) {
      const Rgb c = layerColour(layers_.layer(id), layers_.datatype(id));
      std::snprintf(number, sizeof number, "#%02x%02x%02x", c.r, c.g, c.b);
      out += ".l" + std::to_string(id) + "{fill:" + number + ";stroke:" + number + "}\n";
    }
    out +=
        "path,rect.c{fill-opacity:0.35;stroke-width:1;vector-effect:non-scaling-stroke}\n"
        "path.c,path.k{stroke:none}\npath.k{fill-opacity:1}\n"
        "text{stroke:none;font-family:monospace}\n</style>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#101018\"/>\n<defs>\n";
    put(out);
    put(defs_);
    out = "</defs>\n<use xlink:href=\"#s" + std::to_string(top) + "\" transform=\"" +
          matrix(framing.t) + "\"/>\n";
    // The legend, beside the picture, so that it hides nothing drawn.
    const std::vector<uint32_t> drawn = layers_.drawingOrder();
    size_t longest = 0;
    for (uint32_t id : drawn)
      longest = std::max(longest, layerLabel(layers_.layer(id), layers_.datatype(id)).size());
    const LegendLayout legend = LegendLayout::of(drawn.size(), longest, framing.height,
                                                 framing.width - framing.pictureWidth);
    out += "<g font-family=\"monospace\" font-size=\"11\"><rect x=\"" +
           std::to_string(framing.pictureWidth) + "\" y=\"0\" width=\"" +
           std::to_string(framing.width - framing.pictureWidth) +
           "\" height=\"100%\" fill=\"#000\" fill-opacity=\"0.5\"/>\n";
    for (size_t k = 0; k < legend.shown(drawn.size()); ++k) {
      const uint32_t id = drawn[k];
      const int x = framing.pictureWidth + LegendLayout::kPad +
                    static_cast<int>(k) / legend.perColumn * legend.columnWidth;
      const int y =
          LegendLayout::kPad + static_cast<int>(k) % legend.perColumn * LegendLayout::kLineHeight;
      out += "<rect class=\"c l" + std::to_string(id) + "\" x=\"" + std::to_string(x) + "\" y=\"" +
             std::to_string(y) + "\" width=\"" + std::to_string(LegendLayout::kSwatch) +
             "\" height=\"9\"/><text x=\"" +
             std::to_string(x + LegendLayout::kSwatch + LegendLayout::kPad) + "\" y=\"" +
             std::to_string(y + 9) + "\" fill=\"#e6e6e6\">" +
             layerLabel(layers_.layer(id), layers_.datatype(id)) + "</text>\n";
    }
    out += "</g>\n</svg>\n";
    put(out);
  }

 private:
  static std::string matrix(const Affine& t) {
    char text[200];
    std::snprintf(text, sizeof text, "matrix(%.9g %.9g %.9g %.9g %.9g %.9g)", t.a, t.c, t.b, t.d,
                  t.tx, t.ty);
    return text;
  }

  // The largest number of pixels per unit at which each structure is drawn in detail.
  void plan(int32_t top, double scale) {
    std::vector<std::pair<int32_t, double>> stack{{top, scale}};
    scale_[static_cast<size_t>(top)] = scale;
    while (!stack.empty()) {
      // Named apart, not bound: the lambda below takes `at`, which clang 14 refuses of a binding.
      const int32_t structure = stack.back().first;
      const double at = stack.back().second;
      stack.pop_back();
      if (at < scale_[static_cast<size_t>(structure)]) continue;  // planned at a larger one since
      file_.read(structure, 0, [&](const GdsStructure& part) {
        const auto visit = [&](int32_t child, double magnification) {
          if (child < 0) return;
          const BoundingBox& box = file_.box(child);
          if (isEmptyBox(box)) return;
          const double s = at * std::fabs(magnification);
          const double side = std::max<double>(box[2] - box[0], box[3] - box[1]) * s;
          if (side < kSvgDetail || s <= scale_[static_cast<size_t>(child)]) return;
          scale_[static_cast<size_t>(child)] = s;
          stack.push_back({child, s});
        };
        for (const GdsSref& sref : part.srefs)
          visit(file_.find(sref.name.view()), sref.scale);
        for (const GdsAref& aref : part.arefs)
          visit(file_.find(aref.name.view()), aref.scale);
      });
    }
  }

  // The pixel cells of one structure's group, per layer: (row, column) at its scale; solid
  // where shapes stand, translucent where placements smaller than the detail stand.
  struct Cells {
    std::map<uint32_t, std::vector<std::pair<int64_t, int64_t>>> solid, translucent;
  };

  void points(std::string& out, const Coordinates& xCor, const Coordinates& yCor) {
    const size_t count = std::min(xCor.size(), yCor.size());
    for (size_t i = 0; i < count; ++i) {
      out += i == 0 ? "M" : " ";
      out += std::to_string(xCor[i]);
      out += ' ';
      out += std::to_string(yCor[i]);
    }
    out += "Z";
  }

  void group(int32_t structure, std::string& out) {
    const double scale = scale_[static_cast<size_t>(structure)];
    const double cell = 1 / scale;  // one pixel, in the structure's units
    Cells cells;
    // The cells of a box in the structure's units: a few at most, as it is below the detail.
    const auto cover = [&](std::map<uint32_t, std::vector<std::pair<int64_t, int64_t>>>& into,
                           uint32_t id, double minX, double minY, double maxX, double maxY) {
      std::vector<std::pair<int64_t, int64_t>>& list = into[id];
      const int64_t column0 = static_cast<int64_t>(std::floor(minX / cell));
      const int64_t column1 = static_cast<int64_t>(std::floor(maxX / cell));
      const int64_t row0 = static_cast<int64_t>(std::floor(minY / cell));
      const int64_t row1 = static_cast<int64_t>(std::floor(maxY / cell));
      for (int64_t row = row0; row <= row1; ++row)
        for (int64_t column = column0; column <= column1; ++column)
          list.push_back({row, column});
    };
    const auto small = [&](const Coordinates& xCor, const Coordinates& yCor, uint32_t id) {
      BoundingBox box;
      if (!pointListBox(xCor, yCor, box)) return true;
      if (std::max<double>(box[2] - box[0], box[3] - box[1]) * scale >= kSvgDetail &&
          elements_ < kSvgElementBudget)
        return false;
      cover(cells.solid, id, box[0], box[1], box[2], box[3]);
      return true;
    };
    // A path narrower than a pixel: the cells along the line through its points.
    const auto thin = [&](const GdsPath& path, uint32_t id) {
      const size_t count = std::min(path.xCor.size(), path.yCor.size());
      if (pathReach(path) * scale >= 1 || count == 0) return false;
      std::vector<std::pair<int64_t, int64_t>>& list = cells.solid[id];
      for (size_t i = 0; i < count; ++i) {
        const double x0 = path.xCor[i == 0 ? 0 : i - 1], y0 = path.yCor[i == 0 ? 0 : i - 1];
        const double x1 = path.xCor[i], y1 = path.yCor[i];
        const int steps = 1 + static_cast<int>(std::ceil(
                                  std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)) / cell * 2));
        for (int k = 0; k <= steps; ++k) {
          const double x = x0 + (x1 - x0) * k / steps, y = y0 + (y1 - y0) * k / steps;
          list.push_back({static_cast<int64_t>(std::floor(y / cell)),
                          static_cast<int64_t>(std::floor(x / cell))});
        }
      }
      return true;
    };
    out += "<g id=\"s" + std::to_string(structure) + "\">\n";
    file_.read(structure, 0, [&](const GdsStructure& part) {
      // A boundary or a box: a path of its points, unless it is small enough for pixel cells.
      auto polygon = [&](const Coordinates& xs, const Coordinates& ys, uint32_t id) {
        if (small(xs, ys, id)) return;
        ++elements_;
        out += "<path class=\"l" + std::to_string(id) + "\" d=\"";
        points(out, xs, ys);
        out += "\"/>\n";
      };
      for (const GdsBoundary& boundary : part.boundaries)
        polygon(boundary.xCor, boundary.yCor, layers_.idOf(boundary.layer, boundary.datatype));
      for (const GdsBox& box : part.boxes)
        polygon(box.xCor, box.yCor, layers_.idOf(box.layer, box.boxtype));
      for (const GdsPath& path : part.paths) {
        const uint32_t id = layers_.idOf(path.layer, path.datatype);
        if (thin(path, id)) continue;
        pathPolygon(path, xs_, ys_);
        if (xs_.empty()) continue;
        double minX = xs_[0], maxX = xs_[0], minY = ys_[0], maxY = ys_[0];
        for (size_t i = 0; i < xs_.size(); ++i) {
          minX = std::min(minX, xs_[i]), maxX = std::max(maxX, xs_[i]);
          minY = std::min(minY, ys_[i]), maxY = std::max(maxY, ys_[i]);
        }
        if (std::max(maxX - minX, maxY - minY) * scale < kSvgDetail ||
            elements_ >= kSvgElementBudget) {
          cover(cells.solid, id, minX, minY, maxX, maxY);
          continue;
        }
        ++elements_;
        out += "<path class=\"l" + std::to_string(id) + "\" d=\"";
        char number[64];
        for (size_t i = 0; i < xs_.size(); ++i) {
          std::snprintf(number, sizeof number, "%s%.10g %.10g", i == 0 ? "M" : " ", xs_[i], ys_[i]);
          out += number;
        }
        out += "Z\"/>\n";
      }
      for (const GdsText& text : part.texts) {
        const bool sized = (text.records & text_records::kMag) && text.scale > 0;
        const double height = (sized ? text.scale : 1.0) / file_.userUnit();
        if (height * scale < kReadableText || text.textbody.view().empty() ||
            elements_ >= kSvgElementBudget)
          continue;
        ++elements_;
        std::string escaped;
        for (char c : text.textbody.view()) {
          if (c == '<')
            escaped += "&lt;";
          else if (c == '>')
            escaped += "&gt;";
          else if (c == '&')
            escaped += "&amp;";
          else if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127)
            escaped += c;
          else
            escaped += '?';
        }
        const uint32_t id = layers_.idOf(text.layer, text.texttype);
        char head[200];
        std::snprintf(
            head, sizeof head,
            "<text class=\"l%u\" font-size=\"%.6g\" transform=\"matrix(1 0 0 -1 %d %d)\">", id,
            height, text.xCor, text.yCor);
        out += head;
        out += escaped;
        out += "</text>\n";
      }
      const auto place = [&](int32_t child, const Affine& at) {
        if (child < 0) return;
        const BoundingBox& box = file_.box(child);
        if (isEmptyBox(box)) return;
        const PixelBox placed = placedBox(box, at);
        if (std::max(placed.width(), placed.height()) * scale < kSvgDetail ||
            scale_[static_cast<size_t>(child)] <= 0 || elements_ >= kSvgElementBudget) {
          for (uint32_t id : sets_.of(child)) {
            if (std::max(placed.width(), placed.height()) * scale < 1)
              cover(cells.translucent, id, (placed.minX + placed.maxX) / 2,
                    (placed.minY + placed.maxY) / 2, (placed.minX + placed.maxX) / 2,
                    (placed.minY + placed.maxY) / 2);
            else  // drawn in full, its shapes would be mostly outline at this size
              cover(cells.solid, id, placed.minX, placed.minY, placed.maxX, placed.maxY);
          }
          return;
        }
        ++elements_;
        out += "<use xlink:href=\"#s" + std::to_string(child) + "\" transform=\"" + matrix(at) +
               "\"/>\n";
      };
      for (const GdsSref& sref : part.srefs)
        place(file_.find(sref.name.view()),
              placement(sref.reflection, sref.scale, sref.angle, sref.xCor, sref.yCor));
      for (const GdsAref& aref : part.arefs) {
        if (aref.columns <= 0 || aref.rows <= 0) continue;
        const int32_t child = file_.find(aref.name.view());
        for (int32_t row = 0; row < aref.rows; ++row)
          for (int32_t column = 0; column < aref.columns; ++column)
            place(child, arrayElement(aref, column, row));
      }
    });
    // The cells of a layer, in pixels: one path, a rectangle per run along a row, relative
    // moves from one run to the next so that the numbers stay short.
    const auto runs = [&](uint32_t id, std::vector<std::pair<int64_t, int64_t>>& list,
                          const char* kind) {
      char text[200];
      {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        std::snprintf(text, sizeof text, "<path class=\"%s l%u\" d=\"", kind, id);
        out += text;
        int64_t x = 0, y = 0;
        for (size_t i = 0; i < list.size();) {
          size_t j = i + 1;
          while (j < list.size() && list[j].first == list[i].first &&
                 list[j].second == list[j - 1].second + 1)
            ++j;
          const int64_t width = static_cast<int64_t>(j - i);
          std::snprintf(text, sizeof text, "m%lld %lldh%lldv1h%lldz",
                        static_cast<long long>(list[i].second - x),
                        static_cast<long long>(list[i].first - y), static_cast<long long>(width),
                        static_cast<long long>(-width));
          out += text;
          x = list[i].second, y = list[i].first;
          i = j;
        }
        out += "\"/>\n";
      }
    };
    if (!cells.solid.empty() || !cells.translucent.empty()) {
      char head[100];
      std::snprintf(head, sizeof head, "<g transform=\"scale(%.12g)\">\n", cell);
      out += head;
      // Layer after layer as the PNG paints them: its fill, then what stands solid.
      std::vector<uint32_t> ids;
      for (const auto& [id, list] : cells.solid)
        ids.push_back(id);
      for (const auto& [id, list] : cells.translucent)
        ids.push_back(id);
      std::sort(ids.begin(), ids.end(), [&](uint32_t x, uint32_t y) {
        return std::make_pair(layers_.layer(x), layers_.datatype(x)) <
               std::make_pair(layers_.layer(y), layers_.datatype(y));
      });
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      for (uint32_t id : ids) {
        if (const auto at = cells.translucent.find(id); at != cells.translucent.end())
          runs(id, at->second, "c");
        if (const auto at = cells.solid.find(id); at != cells.solid.end())
          runs(id, at->second, "k");
      }
      out += "</g>\n";
    }
    out += "</g>\n";
  }

  LayoutFile& file_;
  LayerTable& layers_;
  LayerSets sets_;
  std::vector<double> scale_;  // pixels per unit of each structure drawn in detail, else 0
  std::string defs_;
  std::vector<double> xs_, ys_;
  size_t elements_ = 0;  // paths, texts and references drawn in detail so far
};

// The root to draw: the one with the largest box when there are several, said in a line.
int32_t chooseRoot(const LayoutFile& file) {
  std::vector<uint8_t> placed(file.size(), 0);
  for (size_t i = 0; i < file.size(); ++i) {
    const StructureSummary& summary = file.summary(static_cast<int32_t>(i));
    if (summary.context) continue;
    for (const ChildReferences& child : summary.children)
      if (child.target >= 0) placed[static_cast<size_t>(child.target)] = 1;
  }
  int32_t best = -1;
  double bestArea = -1;
  size_t roots = 0;
  for (size_t i = 0; i < file.size(); ++i) {
    const int32_t structure = static_cast<int32_t>(i);
    if (placed[i] || file.summary(structure).context) continue;
    ++roots;
    const BoundingBox& box = file.box(structure);
    const double area = isEmptyBox(box) ? 0
                                        : (static_cast<double>(box[2]) - box[0] + 1) *
                                              (static_cast<double>(box[3]) - box[1] + 1);
    if (area > bestArea) best = structure, bestArea = area;
  }
  if (roots > 1)
    sayQuoted(LineKind::Warning, "Note: " + std::to_string(roots) + " root structures; drawing ",
              file.name(best), ", the one with the largest box.");
  return best;
}

// The structures whose names are nearest to `wanted`: the same but for letter case, or holding
// it, or held by it; at most three.
std::vector<std::string> nearNames(const LayoutFile& file, const std::string& wanted) {
  const std::string want = lowered(wanted);
  std::vector<std::string> near;
  if (want.empty()) return near;
  for (size_t i = 0; i < file.size() && near.size() < 3; ++i) {
    const std::string name = lowered(file.name(static_cast<int32_t>(i)));
    if (name.find(want) != std::string::npos ||
        (!name.empty() && want.find(name) != std::string::npos))
      near.push_back(file.name(static_cast<int32_t>(i)));
  }
  return near;
}

}  // namespace

Status drawLayout(const PictureRequest& request) {
  const std::string& output = request.output.empty() ? kLayoutPictureName : request.output;
  if (sameFile(request.input, output)) {
    sayQuoted(LineKind::Error, "Error: ", output, " is the file to read, not a picture to write.");
    return Status::Refused;
  }
  auto opened = openStreamFile(request.input);
  if (!opened) return Status::OpenFailed;
  // The drawing reads structures again: input that cannot be read twice is kept in a file.
  std::unique_ptr<ByteSource> source = keepingCopy(std::move(opened));
  if (!source) {
    say(LineKind::Error, "Error: Cannot make a temporary file to keep the input in.");
    sayWriteFailureReason();
    return Status::WriteFailed;
  }
  SummaryImport imported;
  imported.exactBoxes = true;
  imported.gatherLayers = true;
  const Status read = importSummaries(*source, request.input, imported);
  if (read != Status::Ok) {
    sayQuoted(LineKind::Error, "Error: No picture drawn: the input was read only in part; ", output,
              " is left as it was.");
    return Status::Damaged;
  }
  LayoutFile file(*source, imported);
  int32_t top = -1;
  if (!request.structure.empty()) {
    top = file.find(request.structure);
    if (top < 0) {
      std::string line = "Error: No structure \"" + request.structure + "\" in the file.";
      const std::vector<std::string> near = nearNames(file, request.structure);
      for (size_t i = 0; i < near.size(); ++i)
        line += (i == 0 ? " Near names: \"" : ", \"") + near[i] + "\"";
      if (!near.empty()) line += ".";
      say(LineKind::Warning, line);
      return Status::Refused;
    }
  } else {
    top = chooseRoot(file);
    if (top < 0) {
      say(LineKind::Error, "Error: The file holds no structure to draw.");
      return Status::Refused;
    }
  }
  BoundingBox box = file.box(top);
  if (isEmptyBox(box)) box = {-1, -1, 1, 1};
  const Framing framing = frame(box, request.longSide, legendEntries(file, top));
  LayerTable layers;
  bool written;
  if (endsWithSvg(output)) {
    SvgDrawer drawer(file, layers);
    written =
        writeFileInPieces(output, [&](const TextSink& put) { drawer.write(top, framing, put); });
  } else {
    Canvas canvas(framing.pictureWidth, framing.height);
    PixelDrawer drawer(file, layers);
    drawer.drawPlaced(top, framing.t, canvas, 0);
    written =
        writePng(output, framing.width, framing.height, paintCanvas(canvas, layers, framing.width));
  }
  if (!written) {
    sayCannotWrite(output);
    return Status::WriteFailed;
  }
  sayQuoted(LineKind::Progress, "Drawing ", file.name(top), " into \"" + output + "\" done.");
  return Status::Ok;
}

}  // namespace tessel
