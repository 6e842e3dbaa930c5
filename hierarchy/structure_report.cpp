/*
 * Builds the structure report, as aligned text tables or as JSON, from per-structure summaries.
 * StatisticsCollector, driven by gatherStatistics over the parts of one structure in order, counts
 * elements and points and boxes the shapes per layer; the first part begins a structure and the
 * last stores the result on its summary. findingsOf then works out, for the whole library, how
 * often each structure is placed directly and through the hierarchy, its level, the roots, and the
 * layer totals. Both writers print from those findings and from the boxes handed in, passing the
 * text to the sink through Pieces a piece at a time.
 */
#include "hierarchy/structure_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "model/path_outline.h"

namespace tessel {

namespace {

uint64_t layerKey(uint32_t layer, int32_t type) {
  // The layer goes in the high 32 bits and the type's bits in the low 32, so sorting by the key
  // orders by layer, then by type as unsigned. (1, -1) gives 0x1ffffffff, which sorts after (1, 5)
  // at 0x100000005.
  return (uint64_t{layer} << 32) | static_cast<uint32_t>(type);
}

void widen(LayerUse& use, const BoundingBox& box) {
  // An element count of 0 marks the box as unset, so the first box is taken as it is rather than
  // merged.
  if (use.elements == 0) {
    use.box = box;
  } else {
    use.box = {std::min(use.box[0], box[0]), std::min(use.box[1], box[1]),
               std::max(use.box[2], box[2]), std::max(use.box[3], box[3])};
  }
  ++use.elements;
}

int32_t clampToInt32(int64_t value) {
  // A value out of range pins to the nearest end: INT32_MAX + 10 gives INT32_MAX.
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  // The test is made before adding, so nothing wraps: UINT64_MAX - 1 plus 5 gives UINT64_MAX.
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  // The test uses division so the product is never formed when it would overflow. A zero a always
  // gives 0.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
    return std::numeric_limits<uint64_t>::max();
  return a * b;
}

// What the report says of the library as a whole, worked out from the summaries.
struct Findings {
  std::vector<uint64_t> placed;     // per structure: the SREFs and AREF elements naming it
  std::vector<uint64_t> instances;  // per structure: its placements through the hierarchy
  // Per structure: 0 for a root, else the longest chain of placements from a root down to it.
  std::vector<uint32_t> levels;
  std::vector<uint32_t> roots;
  std::vector<uint32_t> listed;  // the structures of the table: all but the context structure
  // Only the first context structure met is kept here; every context structure is left out of
  // listed.
  const StructureSummary* context = nullptr;
  std::vector<LayerUse> layers;  // of the whole library, in ascending order
};

Findings findingsOf(const ReportInput& input) {
  const SummaryList& structures = input.structures;
  const size_t count = structures.size();
  Findings found;
  found.placed.assign(count, 0);
  found.instances.assign(count, 0);
  found.levels.assign(count, 0);
  std::vector<uint32_t> parents(count, 0);  // distinct parents not yet counted through
  for (const StructureSummary& structure : structures)
    for (const ChildReferences& child : structure.children) {
      // A negative target is no index into the list, so it is skipped here and again in the walk
      // below.
      if (child.target < 0) continue;
      const auto target = static_cast<size_t>(child.target);
      found.placed[target] =
          saturatingAdd(found.placed[target], saturatingAdd(child.srefs, child.arefElements));
      ++parents[target];
    }
  // Placements through the hierarchy, from the roots down: a structure is counted through once
  // every parent has been. Structures in a reference cycle keep what reached them from outside.
  std::vector<uint32_t> ready;
  for (size_t i = 0; i < count; ++i) {
    // A context structure is kept out of the table, and so out of the roots and out of the walk
    // from them.
    if (structures[i].context) {
      if (!found.context) found.context = &structures[i];
      continue;
    }
    found.listed.push_back(static_cast<uint32_t>(i));
  }
  for (const uint32_t i : found.listed)
    if (parents[i] == 0) {
      found.roots.push_back(i);
      found.instances[i] = 1;
      ready.push_back(static_cast<uint32_t>(i));
    }
  // A structure is pushed only when its last parent has been popped, so its instances are final
  // before it passes them on. For example, root A places B twice and C once, and B places C three
  // times: C gets 1 + 1·2·3 = 7 instances and level max(1, 2) = 2.
  while (!ready.empty()) {
    const uint32_t parent = ready.back();
    ready.pop_back();
    for (const ChildReferences& child : structures[parent].children) {
      if (child.target < 0) continue;
      const auto target = static_cast<size_t>(child.target);
      const uint64_t times = saturatingAdd(child.srefs, child.arefElements);
      found.instances[target] =
          saturatingAdd(found.instances[target], saturatingProduct(found.instances[parent], times));
      found.levels[target] = std::max(found.levels[target], found.levels[parent] + 1);
      if (--parents[target] == 0) ready.push_back(static_cast<uint32_t>(target));
    }
  }
  std::map<uint64_t, LayerUse> layers;
  for (const StructureSummary& structure : structures) {
    // Structures without gathered statistics, and the context structure, add nothing to the layer
    // totals.
    if (!structure.statistics || structure.context) continue;
    for (const LayerUse& use : structure.statistics->layers) {
      // The std::map keyed by layerKey gives the ascending order that found.layers promises.
      LayerUse& total = layers[layerKey(use.layer, use.type)];
      const uint64_t before = total.elements;
      widen(total, use.box);
      total.layer = use.layer;
      total.type = use.type;
      // widen adds one to the count, so the count saved before it is restored with the structure's
      // own element count added. The total then counts elements, not structures.
      total.elements = saturatingAdd(before, use.elements);
    }
  }
  for (const auto& [key, use] : layers)
    found.layers.push_back(use);
  return found;
}

std::string number(double value) {
  // A non-finite value prints as null so that the JSON stays valid. Others get 12 significant
  // digits in general form: 1e-9 prints as "1e-09" and 0.001 as "0.001".
  if (!std::isfinite(value)) return "null";
  char text[32];
  return std::string(
      text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 12).ptr);
}

std::string boxText(const BoundingBox& box) {
  if (isEmptyBox(box)) return "null";
  return "[" + std::to_string(box[0]) + ", " + std::to_string(box[1]) + ", " +
         std::to_string(box[2]) + ", " + std::to_string(box[3]) + "]";
}

std::string userBoxText(const BoundingBox& box, double userUnit) {
  if (isEmptyBox(box)) return "null";
  // Each coordinate is scaled by the user unit as a double before it is printed.
  return "[" + number(box[0] * userUnit) + ", " + number(box[1] * userUnit) + ", " +
         number(box[2] * userUnit) + ", " + number(box[3] * userUnit) + "]";
}

// The report's text, handed on a megabyte at a time, so that the report of a million
// structures is never held whole.
class Pieces {
 public:
  // Only a reference to the sink is held, so the sink must outlive the Pieces.
  explicit Pieces(const TextSink& put) : put_(put) {}
  std::string& text() { return text_; }
  void handOnWhenFull() {
    // One append can pass the 1 MiB mark, so a piece is at least that size once full but has no
    // upper bound.
    if (text_.size() >= kPiece) handOn();
  }
  void handOn() {
    // Empty text is never passed to the sink.
    if (!text_.empty()) put_(text_);
    text_.clear();
  }

 private:
  static constexpr size_t kPiece = size_t{1} << 20;
  const TextSink& put_;
  std::string text_;
};

// Rows of cells printed in columns two spaces apart, indented by two: numbers right-aligned,
// a first column of names left-aligned. `row(i, cells)` makes row i (the heading is row 0) into
// `cells`; it is asked twice for each row, once to measure the columns and once to print them,
// so that a table of a million rows is never held whole.
template <class Row>
void printTable(bool namesFirst, size_t rows, Row&& row, Pieces& out) {
  std::vector<std::string> cells;
  std::vector<size_t> widths;
  // The first pass only measures. widths grows to the widest row's cell count.
  for (size_t i = 0; i < rows; ++i) {
    row(i, cells);
    if (widths.size() < cells.size()) widths.resize(cells.size(), 0);
    for (size_t c = 0; c < cells.size(); ++c)
      widths[c] = std::max(widths[c], cells[c].size());
  }
  std::string line;
  for (size_t i = 0; i < rows; ++i) {
    row(i, cells);
    line.clear();
    for (size_t c = 0; c < cells.size(); ++c) {
      // widths[c] is at least the cell's size only because row gives the same cells in both
      // passes; a row that changed between passes would make this subtraction wrap.
      const size_t padding = widths[c] - cells[c].size();
      line += "  ";
      if (c == 0 && namesFirst) {
        line += cells[c];
        line.append(padding, ' ');
      } else {
        line.append(padding, ' ');
        line += cells[c];
      }
    }
    // Padding after a left-aligned last cell, or an empty last cell, would leave trailing spaces,
    // so they are cut.
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    out.text() += line;
    out.text() += '\n';
    out.handOnWhenFull();
  }
}

// Sets `cells` to `texts`, each moved or copied into the cell's own storage: a row made twice
// for each of a million structures then costs no list of temporary copies.
template <class... Texts>
void setCells(std::vector<std::string>& cells, Texts&&... texts) {
  // The comma fold assigns the cells left to right, so c counts from 0 in the argument order.
  cells.resize(sizeof...(texts));
  size_t c = 0;
  ((cells[c++] = std::forward<Texts>(texts)), ...);
}

std::string counted(size_t count, const std::string& one, const std::string& many) {
  // One item is singular and every other count is plural: "1 root", "0 roots".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// A JSON string: quotes, backslashes and control characters escaped, and every byte above 127
// taken as the Latin-1 character of that code, so that any name gives valid JSON.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte >= 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

void StatisticsCollector::begin() {
  // Both the statistics and the layer index are reset, so nothing from the previous structure
  // carries over.
  current_ = StructureStatistics();
  layerIndex_.clear();
}

LayerUse& StatisticsCollector::layerOf(uint32_t layer, int32_t type) {
  // layerIndex_ maps each layer key to its position in current_.layers; a new key appends a
  // LayerUse with that layer and type set.
  auto [at, inserted] = layerIndex_.try_emplace(layerKey(layer, type), current_.layers.size());
  if (inserted) {
    current_.layers.emplace_back();
    current_.layers.back().layer = layer;
    current_.layers.back().type = type;
  }
  return current_.layers[at->second];
}

void StatisticsCollector::add(const GdsStructure& part, const PartOutline& outline) {
  // box is the output of each pointListBox and pathOutlineBox call below.
  BoundingBox box;
  auto points = [&](const Coordinates& xCor, const Coordinates& yCor) {
    current_.points += std::min(xCor.size(), yCor.size());
  };
  // A shape's box counts in its layer's and in the structure's own.
  auto shape = [&](uint32_t layer, int32_t type, const BoundingBox& shapeBox) {
    widen(layerOf(layer, type), shapeBox);
    BoundingBox& own = current_.shapesBox;
    own = isEmptyBox(own)
              ? shapeBox
              : BoundingBox{std::min(own[0], shapeBox[0]), std::min(own[1], shapeBox[1]),
                            std::max(own[2], shapeBox[2]), std::max(own[3], shapeBox[3])};
  };

  for (const GdsBoundary& boundary : part.boundaries) {
    points(boundary.xCor, boundary.yCor);
    // Only a shape whose box could be made widens its layer; every boundary is still counted
    // further down from the list sizes.
    if (pointListBox(boundary.xCor, boundary.yCor, box))
      shape(boundary.layer, boundary.datatype, box);
  }
  for (const GdsPath& path : part.paths) {
    points(path.xCor, path.yCor);
    if (pathOutlineBox(path, box)) shape(path.layer, path.datatype, box);
  }
  // An outline's path is boxed by its outline from its kept points; without them, by the box of
  // its points widened by half its width.
  for (const ShapeOutline& outlined : outline.shapes) {
    current_.points += outlined.points;
    // Outline shapes are not in the part's lists, so they are counted here as paths or boundaries.
    ++(outlined.path ? current_.paths : current_.boundaries);
    // A shape with no points is counted but adds no box.
    if (outlined.points == 0) continue;
    // The kept points must lie within outline.points, at two values a point: a firstPoint of 10
    // with 5 points needs at least 30 values.
    if (outlined.path && 2 * (outlined.firstPoint + outlined.points) <= outline.points.size()) {
      int64_t begin = 0, end = 0;
      // pathExtensions fills begin and end from the path type, width and stored extensions.
      pathExtensions(outlined.pathtype, outlined.width, outlined.bgnextn, outlined.endextn, begin,
                     end);
      const int32_t* xy = outline.points.data() + 2 * outlined.firstPoint;
      // x and y are interleaved, so both start pointers step by 2.
      if (pathOutlineBox(xy, xy + 1, outlined.points, 2, outlined.width, begin, end, box))
        shape(outlined.layer, outlined.datatype, box);
    } else if (outlined.path) {
      const BoundingBox& p = outlined.box;
      // The half width is rounded half away from zero (a width of 5 gives 3), and each side is
      // clamped so the widened box stays within int32_t.
      const int64_t half = std::llround(static_cast<double>(outlined.width) * 0.5);
      shape(outlined.layer, outlined.datatype,
            {clampToInt32(p[0] - half), clampToInt32(p[1] - half), clampToInt32(p[2] + half),
             clampToInt32(p[3] + half)});
    } else {
      shape(outlined.layer, outlined.datatype, outlined.box);
    }
  }
  for (const GdsText& text : part.texts)
    shape(text.layer, text.texttype, {text.xCor, text.yCor, text.xCor, text.yCor});
  for (const GdsNode& node : part.nodes) {
    points(node.xCor, node.yCor);
    if (pointListBox(node.xCor, node.yCor, box))
      widen(layerOf(node.layer, static_cast<int32_t>(node.nodetype)), box);
  }
  for (const GdsBox& element : part.boxes) {
    points(element.xCor, element.yCor);
    if (pointListBox(element.xCor, element.yCor, box))
      shape(element.layer, static_cast<int32_t>(element.boxtype), box);
  }
  current_.boundaries += part.boundaries.size();
  current_.paths += part.paths.size();
  current_.texts += part.texts.size();
  // SREFs held in the outline count along with those of the part.
  current_.srefs += part.srefs.size() + outline.srefs.size();
  current_.arefs += part.arefs.size();
  current_.nodes += part.nodes.size();
  current_.boxes += part.boxes.size();
}

void StatisticsCollector::finish(StructureStatistics& statistics) {
  // Layers are sorted by layerKey, the same order as the library totals.
  std::sort(current_.layers.begin(), current_.layers.end(),
            [](const LayerUse& a, const LayerUse& b) {
              return layerKey(a.layer, a.type) < layerKey(b.layer, b.type);
            });
  // The statistics are moved out and begin() leaves the collector ready for the next structure.
  statistics = std::move(current_);
  begin();
}

void gatherStatistics(StatisticsCollector& collector, const GdsStructure& part,
                      const PartOutline& outline, bool first, bool last,
                      StructureSummary& summary) {
  // The collector keeps state across parts, so the parts of one structure must come in order with
  // no other structure between them; a structure given whole passes first and last both true.
  if (first) collector.begin();
  collector.add(part, outline);
  if (!last) return;
  summary.statistics = std::make_unique<StructureStatistics>();
  collector.finish(*summary.statistics);
  // The report boxes a structure by its shapes as KLayout takes them.
  summary.ownBox = summary.statistics->shapesBox;
  // hasGeometry follows from the shapes' box alone.
  summary.hasGeometry = !isEmptyBox(summary.ownBox);
}

void writeStructureReportTable(const ReportInput& input, const TextSink& put) {
  // Each writer works out the findings afresh from the input.
  const Findings found = findingsOf(input);
  const double unit = input.header.userUnit;
  // A structure with nothing in it has no box.
  auto boxText = [](const BoundingBox& box) {
    return isEmptyBox(box) ? std::string("none") : tessel::boxText(box);
  };
  auto userBoxText = [](const BoundingBox& box, double userUnit) {
    return isEmptyBox(box) ? std::string("none") : tessel::userBoxText(box, userUnit);
  };
  Pieces pieces(put);
  std::string& out = pieces.text();
  out += "Library \"" + input.header.name + "\": user unit " + number(unit) + ", database unit " +
         number(input.header.meterUnit) + " m; " +
         counted(found.listed.size(), "structure", "structures") + ", " +
         counted(found.layers.size(), "layer", "layers") + ", " +
         counted(found.roots.size(), "root", "roots") + ".\n";
  if (found.context)
    out += "Context structure \"" + input.names.name(found.context->name) +
           "\": " + counted(found.context->contextReferences, "reference", "references") +
           " recording library and cell origins, placing nothing.\n";
  // input.complete false marks a library read only in part.
  if (!input.complete) out += "The library was read only in part: this is what was read.\n";

  out += "Structures:\n";
  printTable(
      true, found.listed.size() + 1,
      [&](size_t row, std::vector<std::string>& cells) {
        if (row == 0) {
          setCells(cells, "Name", "Level", "Placed", "Instances", "Boundaries", "Paths", "Texts",
                   "SREFs", "AREFs", "Nodes", "Boxes", "Points", "Box (database units)",
                   "Box (user units)");
          return;
        }
        const size_t i = found.listed[row - 1];
        const StructureSummary& structure = input.structures[i];
        // A structure without statistics shows zeros from a default StructureStatistics.
        const StructureStatistics none;
        const StructureStatistics& s = structure.statistics ? *structure.statistics : none;
        // input.boxes.boxes is indexed like input.structures.
        const BoundingBox& box = input.boxes.boxes[i];
        setCells(cells, input.names.name(structure.name), std::to_string(found.levels[i]),
                 std::to_string(found.placed[i]), std::to_string(found.instances[i]),
                 std::to_string(s.boundaries), std::to_string(s.paths), std::to_string(s.texts),
                 std::to_string(s.srefs), std::to_string(s.arefs), std::to_string(s.nodes),
                 std::to_string(s.boxes), std::to_string(s.points), boxText(box),
                 userBoxText(box, unit));
      },
      pieces);

  out += "Layers:\n";
  printTable(
      false, found.layers.size() + 1,
      [&](size_t row, std::vector<std::string>& cells) {
        if (row == 0) {
          setCells(cells, "Layer", "Type", "Elements", "Box (database units)", "Box (user units)");
          return;
        }
        const LayerUse& use = found.layers[row - 1];
        setCells(cells, std::to_string(use.layer), std::to_string(use.type),
                 std::to_string(use.elements), boxText(use.box), userBoxText(use.box, unit));
      },
      pieces);

  out += "Roots:\n";
  printTable(
      true, found.roots.size() + 1,
      [&](size_t row, std::vector<std::string>& cells) {
        if (row == 0) {
          setCells(cells, "Name", "Box (database units)", "Box (user units)");
          return;
        }
        const uint32_t root = found.roots[row - 1];
        setCells(cells, input.names.name(input.structures[root].name),
                 boxText(input.boxes.boxes[root]), userBoxText(input.boxes.boxes[root], unit));
      },
      pieces);
  // The last handOn passes on what is left below the piece size.
  pieces.handOn();
}

void writeStructureReportJson(const ReportInput& input, const TextSink& put) {
  const Findings found = findingsOf(input);
  const double unit = input.header.userUnit;
  // Both box fields come together, each one null when the box is empty.
  auto boxes = [&](const BoundingBox& box) {
    return "\"box\": " + boxText(box) + ", \"boxUser\": " + userBoxText(box, unit);
  };
  Pieces pieces(put);
  std::string& out = pieces.text();
  out += "{\n  \"library\": {\"name\": " + jsonString(input.header.name) +
         ", \"userUnit\": " + number(unit) + ", \"meterUnit\": " + number(input.header.meterUnit) +
         ", \"complete\": " + (input.complete ? "true" : "false") + "},\n";
  if (found.context)
    out += "  \"context\": {\"name\": " + jsonString(input.names.name(found.context->name)) +
           ", \"references\": " + std::to_string(found.context->contextReferences) + "},\n";
  out += "  \"structures\": [";
  for (size_t row = 0; row < found.listed.size(); ++row) {
    const size_t i = found.listed[row];
    const StructureSummary& structure = input.structures[i];
    const StructureStatistics none;
    const StructureStatistics& s = structure.statistics ? *structure.statistics : none;
    // Every object but the first is preceded by a comma, so the array has no trailing comma.
    out += row == 0 ? "\n" : ",\n";
    out += "    {\"name\": " + jsonString(input.names.name(structure.name)) +
           ", \"level\": " + std::to_string(found.levels[i]) +
           ", \"placed\": " + std::to_string(found.placed[i]) +
           ", \"instances\": " + std::to_string(found.instances[i]) +
           ", \"boundaries\": " + std::to_string(s.boundaries) +
           ", \"paths\": " + std::to_string(s.paths) + ", \"texts\": " + std::to_string(s.texts) +
           ", \"srefs\": " + std::to_string(s.srefs) + ", \"arefs\": " + std::to_string(s.arefs) +
           ", \"nodes\": " + std::to_string(s.nodes) + ", \"boxes\": " + std::to_string(s.boxes) +
           ", \"points\": " + std::to_string(s.points) + ", " + boxes(input.boxes.boxes[i]) +
           ", \"children\": [";
    // Children are listed by name whether or not their target names a structure in the list.
    for (size_t c = 0; c < structure.children.size(); ++c) {
      const ChildReferences& child = structure.children[c];
      out += (c == 0 ? "" : ", ");
      out += "{\"name\": " + jsonString(input.names.name(child.name)) +
             ", \"placed\": " + std::to_string(saturatingAdd(child.srefs, child.arefElements)) +
             "}";
    }
    out += "]}";
    // Pieces are passed on between objects, so an object is never split across a handOn made here.
    pieces.handOnWhenFull();
  }
  // An empty array closes on the same line as its bracket, as in "structures": [],.
  out += found.listed.empty() ? "],\n" : "\n  ],\n";
  out += "  \"layers\": [";
  for (size_t i = 0; i < found.layers.size(); ++i) {
    const LayerUse& use = found.layers[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"layer\": " + std::to_string(use.layer) +
           ", \"type\": " + std::to_string(use.type) +
           ", \"elements\": " + std::to_string(use.elements) + ", " + boxes(use.box) + "}";
    pieces.handOnWhenFull();
  }
  out += found.layers.empty() ? "],\n" : "\n  ],\n";
  out += "  \"roots\": [";
  for (size_t i = 0; i < found.roots.size(); ++i) {
    const uint32_t root = found.roots[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"name\": " + jsonString(input.names.name(input.structures[root].name)) + ", " +
           boxes(input.boxes.boxes[root]) + "}";
    pieces.handOnWhenFull();
  }
  // Roots come last, so no comma follows their array.
  out += found.roots.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  pieces.handOn();
}

}  // namespace tessel
