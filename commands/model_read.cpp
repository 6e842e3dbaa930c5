/*
 * Imports a stream file into a GdsLibrary: each parsed structure is added in turn, a repeated name
 * is reported and marks the import as partial, and bounding boxes are then computed over the whole
 * library.
 */
#include "commands/model_read.h"

#include <string>
#include <utility>
#include <variant>

#include "hierarchy/bounding_box.h"
#include "import/library_reader.h"
#include "stream/diagnostics.h"
#include "stream/record_reader.h"

namespace tessel {

Status importStream(GdsLibrary& library, ByteSource& source, const std::string& fileName) {
  sayQuoted(LineKind::Progress, "Importing ", fileName, " into Tessel.");
  RecordReader reader(source);
  ReadPlan<std::monostate> plan;  // the structures themselves are the result
  plan.keepStructures = true;
  bool redefined = false;
  const bool read =
      readLibrary(reader, plan, library, [&](ParsedStructure<std::monostate>& parsed) {
        // A nonzero result from addStructure marks a redefined name; the structure is reported at
        // its start.
        if (library.addStructure(std::move(parsed.structure)) != 0) {
          reportRedefinition(parsed.structure.name, parsed.start);
          redefined = true;
        }
      });
  const bool whole = read && !redefined;
  // Maps the empty name before the boxes are computed; try_emplace leaves any existing entry
  // alone.
  library.structureIndex.try_emplace(std::string(), kUnnamedStructurePosition);
  computeBoundingBoxes(library);
  say(whole ? LineKind::Progress : LineKind::Error,
      whole ? "GDS file successfully imported." : "GDS file partly imported.");
  return whole ? Status::Ok : Status::Damaged;
}

Status importStream(GdsLibrary& library, const std::string& fileName) {
  auto source = openStreamFile(fileName);
  return source ? importStream(library, *source, fileName) : Status::OpenFailed;
}

}  // namespace tessel
