// -rt: imports the hierarchy of a stream file and reports every structure, layer and root.
#pragma once

#include <string>
#include <string_view>

#include "stream/status.h"

namespace tessel {

// Prints the report as a table, or writes it to `outputName` when one is given (as JSON for a
// ".json" name, before an optional ".gz").
Status reportStructures(const std::string& inputName, const std::string& outputName);

// True when both names lead to one existing file (through links too).
bool sameFile(const std::string& first, const std::string& second);
// True for a name that ends in ".json" (any letter case), before an optional ".gz".
bool namesJsonFile(std::string_view name);

}  // namespace tessel
