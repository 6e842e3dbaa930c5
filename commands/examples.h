// The two example libraries of -g.
#pragma once

#include <string>

#include "model/library.h"
#include "stream/status.h"

namespace tessel {

// The library name the example files carry.
inline constexpr const char* kExampleLibraryName = "Fernwall.db";

// The library of "arrow_box": two paths drawing an arrow and a boundary.
GdsLibrary buildExample1();
// The library of "example2": two references to "arrow_box", which comes from `sourceFile`.
GdsLibrary buildExample2(const std::string& sourceFile);

// Build and write.
Status writeExample1(const std::string& fileName);
Status writeExample2(const std::string& sourceFile, const std::string& fileName);

// -g: writes example1.gds and example2.gds in the working directory.
Status writeExamples();

}  // namespace tessel
