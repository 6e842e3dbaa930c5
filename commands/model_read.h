// Reading a stream file into the library model, its boxes computed through its summaries.
#pragma once

#include <string>

#include "model/library.h"
#include "stream/byte_source.h"
#include "stream/status.h"

namespace tessel {

// Adds the file's header values and structures to `library` and computes the bounding boxes.
Status importStream(GdsLibrary& library, const std::string& fileName);
// The same over an open source; `fileName` is only used in the message lines.
Status importStream(GdsLibrary& library, ByteSource& source, const std::string& fileName);

}  // namespace tessel
