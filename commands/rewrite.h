// -rw without holding the model: every structure is encoded on the thread that parsed it and
// written in file order while the file is still being read, so the memory grows with the
// hierarchy and the largest structure, not with the file. The same road cuts structures out of
// a file (with everything they place), keeps or drops layers, and puts several files together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stream/byte_source.h"
#include "stream/status.h"

namespace tessel {

// One layer with one type (datatype, texttype, nodetype or boxtype), or with any.
struct LayerPair {
  uint32_t layer = 0;
  uint32_t type = 0;
  bool anyType = false;
};

// Which shapes a rewrite writes: all of them, only those on the listed layers, or all but those.
// References are always written.
struct LayerFilter {
  enum class Mode { All, Keep, Drop };
  Mode mode = Mode::All;
  std::vector<LayerPair> pairs;

  bool filters() const { return mode != Mode::All; }
  // True when a shape on `layer` with `type` is written. Both are compared as the 16 bits a
  // stream file holds.
  bool writes(uint32_t layer, uint32_t type) const;
};

// Reads "L/T,L/T,..." (T a number or "*", each from 0 to 65535) into `pairs`; false when the
// text is not such a list.
bool parseLayerList(std::string_view text, std::vector<LayerPair>& pairs);

struct RewriteRequest {
  std::vector<std::string> inputs;  // stream files, "-" for standard input; written in order
  std::string output;
  // Only these structures are written, with every structure they place, directly or not.
  std::vector<std::string> structures;
  LayerFilter layers;
  // When given, one per input: put before every structure name of that input, in its
  // references too.
  std::vector<std::string> prefixes;
  // When not empty: put after the name of every structure of a later input that an earlier
  // input wrote with other contents, and after that name in the references of its own input.
  std::string suffix;
};

// Reads the inputs and writes what the request asks for to its output, with the lines of an
// import of each input. Refused for a request that cannot be met (a structure that is in no
// input, files of different units, a structure met again with other contents and no renaming
// asked for), Damaged when an input was read only in part, WriteFailed when the output could
// not be written; the output is written only when whole.
Status rewrite(const RewriteRequest& request);

// Reads `source` and writes what an import into the model and writeLibrary would write, with the
// same lines. Damaged when the import was partial (nothing is written then), WriteFailed when
// the output could not be written.
Status rewriteStream(ByteSource& source, const std::string& inputName,
                     const std::string& outputName);

// -rw: reads `inputName` and writes its library to `outputName`.
Status rewriteFile(const std::string& inputName, const std::string& outputName);

}  // namespace tessel
