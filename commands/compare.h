// -rc: compares two stream files structure by structure, by the values of their elements in any
// order, and says what differs: a summary on standard output, the whole result as JSON on request.
#pragma once

#include <string>

#include "stream/status.h"

namespace tessel {

// Status::Ok when the two libraries are the same, Status::Different when they differ; when
// either could not be read whole, the status of reading it, and no verdict.
Status compareFiles(const std::string& firstName, const std::string& secondName,
                    const std::string& outputName);

}  // namespace tessel
