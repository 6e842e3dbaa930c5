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
  std::unordered_map<std::string, size_t> index;      // of each message met, in `lines`
  std::vector<std::pair<std::string, size_t>> lines;  // in the order met, with their counts
  bool shown = true;                                  // the last message, for its further lines
};
Repeats& repeats() {
  static Repeats seen;
  return seen;
}

// The further lines of a message: where a record stands and what the system said (indented),
// and the lines that finish the sentences of a few messages of old.
bool continuesMessage(std::string_view line) {
  return line.starts_with("  ") || line.starts_with("bounding box. Therefore") ||
         line.starts_with("Calculate bounding boxes from") || line.starts_with("Terminating ");
}

// What makes two warnings repeats of one: their words, whatever names they hold, so that a
// warning about every structure of a kind is counted as one. Errors repeat only word for word.
std::string repeatKey(LineKind kind, std::string_view line) {
  if (kind != LineKind::Warning) return std::string(line);
  std::string key;
  key.reserve(line.size());
  for (size_t at = 0; at < line.size();) {
    const size_t open = line.find('"', at);
    const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close == std::string_view::npos) {
      key.append(line.substr(at));
      break;
    }
    key.append(line.substr(at, open - at)).append("\"...\"");
    at = close + 1;
  }
  return key;
}

// Warnings and errors on standard error, each message at most kRepeatsShown times, with its
// further lines.
void writeFolded(LineKind kind, std::string_view lines) {
  Repeats& seen = repeats();
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    end = end == std::string_view::npos ? lines.size() : end + 1;
    const std::string_view line = lines.substr(at, end - at);
    at = end;
    if (!continuesMessage(line)) {
      const std::string_view words = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
      const auto [it, added] = seen.index.try_emplace(repeatKey(kind, words), seen.lines.size());
      if (added) seen.lines.emplace_back(it->first, 0);
      seen.shown = ++seen.lines[it->second].second <= kRepeatsShown;
    }
    if (seen.shown) std::fwrite(line.data(), 1, line.size(), stderr);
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
      writeFolded(kind, lines);
    else
      std::fwrite(lines.data(), 1, lines.size(), stderr);
    return;
  }
  const ProgressPause pause(lines);
  std::fwrite(lines.data(), 1, lines.size(), stdout);
}

void finishConsole() {
  for (const auto& [words, count] : repeats().lines) {
    if (count <= kRepeatsShown) continue;
    std::fprintf(stderr, "Note: %zu more lines like \"%s\".\n", count - kRepeatsShown,
                 words.c_str());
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
