/*
 * Prints a library as indented labelled lines, each sent through say as a Result line. The library
 * overload prints each structure, and each structure prints its name and box and then its
 * references, boundaries, paths, nodes and texts, in that fixed order. Elements print their own
 * fields, and the ones with point lists share one two-column printer. The bounding-box pair prints
 * one summary line per structure instead of the full tree.
 */
#include "support/model_dump.h"

#include <cstdio>
#include <string>

#include "stream/diagnostics.h"

namespace tessel {

namespace {

// Doubles print as an output stream prints them by default: 6 significant digits.
std::string number(double value) {
  // The 40-byte buffer is wider than any %g rendering of a double; for example 123456789.0 prints
  // as 1.23457e+08 and 90.0 as 90.
  char text[40];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string boxText(const BoundingBox& box) {
  // The four values print as two comma-joined pairs separated by a semicolon, in the order box[0],
  // box[1]; box[2], box[3].
  return std::to_string(box[0]) + ", " + std::to_string(box[1]) + "; " + std::to_string(box[2]) +
         ", " + std::to_string(box[3]);
}

void printPoints(const Coordinates& xCor, const Coordinates& yCor) {
  say(LineKind::Result, "  xCor:\tyCor:");
  // Only as many rows as the shorter list holds are printed, so lists of unequal length never
  // index past either end; 5 x values and 4 y values give 4 rows.
  const size_t count = xCor.size() < yCor.size() ? xCor.size() : yCor.size();
  for (size_t i = 0; i < count; ++i)
    say(LineKind::Result, std::to_string(xCor[i]) + "\t" + std::to_string(yCor[i]));
}

}  // namespace

void print(const GdsLibrary& library) {
  say(LineKind::Result, "Tessel class:");
  for (const auto& structure : library.structures)
    print(structure);
}

void print(const GdsStructure& structure) {
  say(LineKind::Result, "GDS STR class:");
  say(LineKind::Result, "  Name: " + structure.name);
  say(LineKind::Result, "  BBox: " + boxText(structure.bbox));
  // Each kind is printed as its own group, so elements of different kinds stored interleaved come
  // out grouped by kind, each group in its stored order.
  for (const auto& sref : structure.srefs)
    print(sref);
  for (const auto& boundary : structure.boundaries)
    print(boundary);
  for (const auto& path : structure.paths)
    print(path);
  for (const auto& node : structure.nodes)
    print(node);
  for (const auto& text : structure.texts)
    print(text);
}

void print(const GdsSref& sref) {
  say(LineKind::Result, "GDS REF class:");
  say(LineKind::Result, "  Name: " + sref.name);
  say(LineKind::Result, std::string("  reflection: ") + (sref.reflection ? "1" : "0"));
  say(LineKind::Result, "  angle: " + number(sref.angle));
  say(LineKind::Result, "  scale: " + number(sref.scale));
  say(LineKind::Result, "  xCor: " + std::to_string(sref.xCor));
  say(LineKind::Result, "  yCor: " + std::to_string(sref.yCor));
}

void print(const GdsBoundary& boundary) {
  say(LineKind::Result, "GDS BOUNDARY class:");
  say(LineKind::Result, "  layer: " + std::to_string(boundary.layer));
  printPoints(boundary.xCor, boundary.yCor);
}

void print(const GdsPath& path) {
  say(LineKind::Result, "GDS PATH class:");
  say(LineKind::Result, "  layer: " + std::to_string(path.layer));
  say(LineKind::Result, "  width: " + std::to_string(path.width));
  printPoints(path.xCor, path.yCor);
}

void print(const GdsNode& node) {
  say(LineKind::Result, "GDS NODE class:");
  say(LineKind::Result, "  layer: " + std::to_string(node.layer));
  say(LineKind::Result, "  nodetype: " + std::to_string(node.nodetype));
  // One pair of lines per property; a node without any shows the empty property.
  if (node.properties.empty()) {
    say(LineKind::Result, "  propattr: 0");
    say(LineKind::Result, "  propvalue: ");
  }
  for (const GdsProperty& property : node.properties) {
    say(LineKind::Result, "  propattr: " + std::to_string(property.propattr));
    say(LineKind::Result, "  propvalue: " + property.propvalue);
  }
  printPoints(node.xCor, node.yCor);
}

void print(const GdsText& text) {
  say(LineKind::Result, "GDS TEXT class:");
  say(LineKind::Result, "  layer: " + std::to_string(text.layer));
  say(LineKind::Result, "  textbody: " + text.textbody);
  say(LineKind::Result, "  scale: " + number(text.scale));
  say(LineKind::Result, "  xCor: " + std::to_string(text.xCor));
  say(LineKind::Result, "  yCor: " + std::to_string(text.yCor));
}

void printBoundingBoxes(const GdsLibrary& library) {
  // Gives one line per structure, in library order, with no element detail.
  for (const auto& structure : library.structures)
    printBoundingBox(structure);
}

void printBoundingBox(const GdsStructure& structure) {
  say(LineKind::Result, structure.name + " BBox: " + boxText(structure.bbox));
}

}  // namespace tessel
