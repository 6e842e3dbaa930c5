// How far a read of a stream file got, as every import reports it.
#pragma once

namespace tessel {

enum ImportResult : int {
  kImported = 0,          // read from the first record to ENDLIB
  kImportOpenFailed = 1,  // the file could not be opened; the library is unchanged
  kImportDamaged = 2,     // opened, but a record could not be read or the file ended early;
                          // what was read is in the library
};

}  // namespace tessel
