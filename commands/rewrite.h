// -rw without holding the model: every structure is encoded on the thread that parsed it and
// written in file order while the file is still being read, so the memory grows with the
// hierarchy and the largest structure, not with the file.
#pragma once

#include <string>

#include "stream/byte_source.h"
#include "stream/status.h"

namespace tessel {

// Reads `source` and writes what an import into the model and writeLibrary would write, with the
// same lines. Damaged when the import was partial (nothing is written then), WriteFailed when
// the output could not be written.
Status rewriteStream(ByteSource& source, const std::string& inputName,
                     const std::string& outputName);

// -rw: reads `inputName` and writes its library to `outputName`.
Status rewriteFile(const std::string& inputName, const std::string& outputName);

}  // namespace tessel
