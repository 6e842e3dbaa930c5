// -i: the record-by-record text dump of a stream file.
#pragma once

#include <string>

#include "stream/byte_source.h"
#include "stream/status.h"

namespace tessel {

// Dumps `source` on standard output, one line per record up to ENDLIB: Ok when the dump reached
// ENDLIB, Damaged when a record or the input's end stopped it, WriteFailed when standard output
// did. `fileName` is only used in the message lines.
Status interpretStream(ByteSource& source, const std::string& fileName);

// The dump of the file `inputName` names ("-" for standard input).
Status interpretFile(const std::string& inputName);

}  // namespace tessel
