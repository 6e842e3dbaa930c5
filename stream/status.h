// How a read, a write or a whole command ended: one type for every layer, turned into the
// process's exit status in one place, by the command line.
#pragma once

#include <cstdint>

namespace tessel {

// In order of severity: a run that meets several outcomes ends with the worst (worse()).
enum class Status : uint8_t {
  Ok,           // done as asked
  Different,    // a comparison was done, and found the inputs to differ
  Damaged,      // the input was read only in part (damaged, cut short, no stream file)
  OpenFailed,   // the input could not be opened
  WriteFailed,  // an output could not be written, or was not, after a partial read
  Refused,      // the command line asks for what cannot be done
};

constexpr Status worse(Status a, Status b) {
  return a > b ? a : b;
}

}  // namespace tessel
