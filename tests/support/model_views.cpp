/*
 * Computes hierarchy results for a library built in memory by first turning it into a name table
 * and per-structure summaries with summarizeLibrary. It then hands those to the summary-based
 * functions of the same name. computeStructureBox summarizes a single structure and points its
 * references at the stored boxes of the structures they name.
 */
#include "support/model_views.h"

namespace tessel {

std::vector<uint32_t> findRootStructures(const GdsLibrary& library) {
  NameTable names;
  SummaryList structures;
  summarizeLibrary(library, names, structures);
  return findRootStructures(structures, names);
}

LibraryGraph collectGraph(const GdsLibrary& library) {
  LibraryGraph out;
  // The table is on the heap so its address stays the same when `out` is moved on return.
  out.names = std::make_unique<NameTable>();
  SummaryList structures;
  summarizeLibrary(library, *out.names, structures);
  out.graph = collectGraph(structures, *out.names);
  return out;
}

void computeStructureBox(const GdsLibrary& library, int32_t index, BoundingBox& box,
                         ReportedNames* reported) {
  const GdsStructure& structure = library.structures[static_cast<size_t>(index)];
  NameTable names;
  StructureSummarizer summarizer(names);
  summarizer.begin(true);
  summarizer.add(structure);
  StructureSummary summary;
  summarizer.finish(structure, summary);
  // The children's current boxes, each child pointing at its own.
  std::vector<BoundingBox> childBoxes;
  // target is used twice: first as a library index from resolveReference, then rewritten as an
  // index into childBoxes. With children naming structures 3, a missing one and 1, they become 0,
  // negative and 1, and the negative one is skipped.
  for (ChildReferences& child : summary.children) {
    child.target = resolveReference(library, names.name(child.name));
    if (child.target < 0) continue;
    childBoxes.push_back(library.structures[static_cast<size_t>(child.target)].bbox);
    child.target = static_cast<int32_t>(childBoxes.size() - 1);
  }
  // When no shared set is given, this local one keeps each missing name to one report within this
  // call.
  ReportedNames once;
  summaryLines(summary, summary.details.get(), childBoxes, names, reported ? *reported : once);
  box = summaryBox(summary, *summary.details, childBoxes, false);
}

}  // namespace tessel
