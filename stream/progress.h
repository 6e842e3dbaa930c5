// The progress line: while a command reads its stream file and standard error is a terminal,
// one line there tells how much of the file has been read, how fast, and how long the rest will
// take. It is drawn a few times a second by a thread of its own, from a count that the thread
// reading the file keeps, and only after the run has taken a second, so short runs look as they
// always did. When standard error is no terminal nothing of it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessel {

// The bytes read from the stream file: added to by the one thread that reads the file, read by
// the thread that draws the line.
struct ReadCount {
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> ended{false};  // the file was read to its end, or reading it failed
};

// Keeps the line for one command, from construction to destruction, which erases it.
class ProgressLine {
 public:
  // `outputIsResult`: standard output carries the command's result (the dump of -i), which the
  // line must not break into, so there is none when standard output is the same terminal.
  explicit ProgressLine(bool outputIsResult);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  bool kept_ = false;
};

// The count the stream file being opened adds its bytes to, holding `size` bytes (0 when that is
// not known): the command's, while a line is kept for it and no file counts yet; null otherwise.
ReadCount* countStreamFile(uint64_t size);

// Held while text goes to standard output: when standard output is the terminal the line is on,
// the line is erased first and not drawn again until the text is out.
class ProgressPause {
 public:
  // `text` is what goes out: the line is not drawn after a line of it left unfinished.
  explicit ProgressPause(std::string_view text);
  ~ProgressPause();
  ProgressPause(const ProgressPause&) = delete;
  ProgressPause& operator=(const ProgressPause&) = delete;

 private:
  bool held_;
};

// Erases the line now, whatever standard output is, before a child process that may write to the
// terminal itself; it comes back at the next tick only while the file is still being read.
void hideProgressLine();

// The line's text for `read` bytes of `total` (0 when not known) at `rate` bytes a second (0
// when not known yet), e.g. "Read 42% of 3.00 GB, 310 MB/s, 0:05 left".
std::string progressText(uint64_t read, uint64_t total, double rate);

}  // namespace tessel
