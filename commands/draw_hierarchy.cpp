#include "commands/draw_hierarchy.h"

#include "commands/summary_read.h"
#include "hierarchy/diagram.h"
#include "stream/byte_source.h"
#include "stream/diagnostics.h"
#include "stream/status.h"

namespace tessel {

Status drawHierarchy(const std::string& inputName, const std::string& imageName) {
  // A file that cannot be opened must not replace an existing diagram with an empty one.
  auto source = openStreamFile(inputName);
  if (!source) return Status::OpenFailed;
  SummaryImport imported;
  const Status status = importSummaries(*source, inputName, imported);
  const HierarchyGraph graph = collectGraph(imported.structures, imported.names);
  // The summaries go before the picture is made; the names stay for its text.
  imported.structures = SummaryList();
  imported.boxes = HierarchyBoxes();
  if (status != Status::Ok) {
    // A picture of part of the library is not passed off as the file's: an existing diagram
    // stays as it was.
    sayQuoted(LineKind::Error, "Error: Nothing written to ", imageName, ".");
    return Status::Damaged;
  }
  return writeHierarchyDiagram(graph, imageName);
}

}  // namespace tessel
