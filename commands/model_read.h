// Reading a stream file into the library model, its boxes computed through its summaries.
#pragma once

#include <string>

#include "import/import_result.h"
#include "model/library.h"
#include "stream/byte_source.h"

namespace tessel {

// Adds the file's header values and structures to `library` and computes the bounding boxes.
int importStream(GdsLibrary& library, const std::string& fileName);
// The same over an open source; `fileName` is only used in the message lines.
int importStream(GdsLibrary& library, ByteSource& source, const std::string& fileName);

}  // namespace tessel
