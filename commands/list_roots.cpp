/*
 * Imports a stream file's structure summaries and names and lists its root structures; a damaged
 * import still lists what was read, but reports Damaged.
 */
#include "commands/list_roots.h"

#include "commands/summary_read.h"
#include "hierarchy/roots.h"
#include "stream/byte_source.h"
#include "stream/status.h"

namespace tessel {

Status listRoots(const std::string& inputName) {
  auto source = openStreamFile(inputName);
  if (!source) {
    // When the file cannot be opened, the root search still runs, over empty lists.
    findRootStructures(SummaryList(), NameTable());
    return Status::OpenFailed;
  }
  SummaryImport imported;
  const Status status = importSummaries(*source, inputName, imported);
  findRootStructures(imported.structures, imported.names);
  return status == Status::Ok ? Status::Ok : Status::Damaged;
}

}  // namespace tessel
