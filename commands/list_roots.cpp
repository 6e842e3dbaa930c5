#include "commands/list_roots.h"

#include "commands/summary_read.h"
#include "hierarchy/roots.h"
#include "import/import_result.h"
#include "stream/byte_source.h"

namespace tessel {

Status listRoots(const std::string& inputName) {
  auto source = openStreamFile(inputName);
  if (!source) {
    findRootStructures(SummaryList(), NameTable());
    return Status::OpenFailed;
  }
  SummaryImport imported;
  const int status = importSummaries(*source, inputName, imported);
  findRootStructures(imported.structures, imported.names);
  return status == kImported ? Status::Ok : Status::Damaged;
}

}  // namespace tessel
