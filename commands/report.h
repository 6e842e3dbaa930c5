// -rt: imports the hierarchy of a stream file and reports every structure, layer and root.
#pragma once

#include <string>

#include "stream/status.h"

namespace tessel {

// Prints the report as a table, or writes it to `outputName` when one is given (as JSON for a
// ".json" name, before an optional ".gz").
Status reportStructures(const std::string& inputName, const std::string& outputName);

}  // namespace tessel
