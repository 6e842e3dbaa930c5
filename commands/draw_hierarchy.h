// -rs: imports the hierarchy of a stream file and draws it into an image with graphviz.
#pragma once

#include <string>

#include "stream/status.h"

namespace tessel {

// The image every -rs run draws.
inline constexpr const char* kDiagramFileName = "diagram.jpg";

Status drawHierarchy(const std::string& inputName, const std::string& imageName);

}  // namespace tessel
