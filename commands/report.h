// -rt: imports the hierarchy of a stream file and reports every structure, layer and root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stream/status.h"

namespace tessel {

// Prints the report of each stream file as a table, or writes them to `outputName` when one is
// given (as JSON for a ".json" name, before an optional ".gz"); the reports of several files
// make one document with an entry for each.
Status reportStructures(const std::vector<std::string>& inputNames, const std::string& outputName);

// True when both names lead to one existing file (through links too).
bool sameFile(const std::string& first, const std::string& second);
// True for a name that ends in ".json" (any letter case), before an optional ".gz".
bool namesJsonFile(std::string_view name);

}  // namespace tessel
