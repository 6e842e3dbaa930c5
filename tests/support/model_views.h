// What the streaming commands compute from summaries, worked out for a library held in memory,
// for checks that build their libraries in code.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hierarchy/bounding_box.h"
#include "hierarchy/diagram.h"
#include "hierarchy/roots.h"
#include "model/library.h"

namespace tessel {

// Prints the root names as -r does and returns their positions.
std::vector<uint32_t> findRootStructures(const GdsLibrary& library);
// The hierarchy as the diagram sees it, with the names it numbers.
struct LibraryGraph {
  std::unique_ptr<NameTable> names;
  HierarchyGraph graph;
  operator const HierarchyGraph&() const { return graph; }
};
LibraryGraph collectGraph(const GdsLibrary& library);
// The box of structure `index` from its own geometry and the current boxes of the structures
// it references. A reference to a missing structure counts nothing; it is reported once per
// name, in this structure or, when `reported` is given, in all that share it.
void computeStructureBox(const GdsLibrary& library, int32_t index, BoundingBox& box,
                         ReportedNames* reported = nullptr);

}  // namespace tessel
