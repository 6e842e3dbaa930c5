#include "stream/console.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stream/progress.h"

namespace tessel {

namespace {

bool quiet = false;
bool carriesOutput = false;

// A warning or an error met this often is printed in full; its further repeats are counted and
// said once at the end.
constexpr size_t kRepeatsShown = 3;
struct Repeats {
  std::unordered_map<std::string, size_t> index;      // of each line met, in `lines`
  std::vector<std::pair<std::string, size_t>> lines;  // in the order met, with their counts
};
Repeats& repeats() {
  static Repeats seen;
  return seen;
}

// Warnings and errors on standard error, each line at most kRepeatsShown times.
void writeFolded(std::string_view lines) {
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    end = end == std::string_view::npos ? lines.size() : end + 1;
    const std::string_view line = lines.substr(at, end - at);
    // Position lines differ every time and belong to the line before them.
    const bool position = line.starts_with("  at byte ");
    size_t count = 0;
    if (!position) {
      Repeats& seen = repeats();
      const auto [it, added] = seen.index.try_emplace(std::string(line), seen.lines.size());
      if (added) seen.lines.emplace_back(line, 0);
      count = ++seen.lines[it->second].second;
    }
    if (count <= kRepeatsShown) std::fwrite(line.data(), 1, line.size(), stderr);
    at = end;
  }
}

}  // namespace

void setQuietConsole(bool value) {
  quiet = value;
}

void setConsoleCarriesOutput(bool value) {
  carriesOutput = value;
}

bool consoleIsQuiet() {
  return quiet;
}

void writeConsole(LineKind kind, std::string_view lines) {
  if (lines.empty()) return;  // the messages of most batches: no reason to erase the line
  if (kind != LineKind::Result && (quiet || carriesOutput)) {
    if (quiet && kind == LineKind::Progress) return;
    hideProgressLine();  // it stands on standard error
    if (quiet)
      writeFolded(lines);
    else
      std::fwrite(lines.data(), 1, lines.size(), stderr);
    return;
  }
  const ProgressPause pause(lines);
  std::fwrite(lines.data(), 1, lines.size(), stdout);
}

void finishConsole() {
  for (const auto& [line, count] : repeats().lines) {
    if (count <= kRepeatsShown) continue;
    std::string text = line.substr(0, line.size() - 1);
    std::fprintf(stderr, "Note: %zu more lines like \"%s\".\n", count - kRepeatsShown,
                 text.c_str());
  }
  repeats() = Repeats();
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
