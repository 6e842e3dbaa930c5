// -r: imports the hierarchy of a stream file and lists its root structures.
#pragma once

#include <string>

#include "stream/status.h"

namespace tessel {

Status listRoots(const std::string& inputName);

}  // namespace tessel
