#include "stream/console.h"

#include <unistd.h>

#include <cstdio>

#include "stream/progress.h"

namespace tessel {

void writeConsole(LineKind, std::string_view lines) {
  if (lines.empty()) return;  // the messages of most batches: no reason to erase the line
  const ProgressPause pause(lines);
  std::fwrite(lines.data(), 1, lines.size(), stdout);
}

void flushConsole() {
  hideProgressLine();
  std::fflush(stdout);
}

bool consoleFailed() {
  return std::ferror(stdout) != 0;
}

void setUpConsole() {
  if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

}  // namespace tessel
