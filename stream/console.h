// Where the message channel (stream/diagnostics.h) puts its lines: standard output, which is
// line-buffered on a terminal and block-buffered otherwise; flushConsole() runs before any child
// process and before exit. Text for a terminal that also shows the progress line
// (stream/progress.h) erases that line first. Only the channel writes here.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessel {

// What a printed line is to the person or the script reading it.
enum class LineKind : uint8_t {
  Progress,  // what the run is doing: the banner, "Importing ...", "... done."
  Result,    // what was asked for: the roots, the report, the dump, the help screen, the version
  Warning,   // input that was read all the same, but not as it should be
  Error,     // what failed, and where
};

// Whole lines (each ending in '\n') of one kind.
void writeConsole(LineKind kind, std::string_view lines);
void flushConsole();

// Where the kinds of line go. By default every line goes to standard output. Quiet (for
// scripts): progress lines are left out, warnings and errors go to standard error with the
// repeats of a line folded, and only results stay on standard output. With standard output
// carrying a written file (-o -), every line but the results goes to standard error.
void setQuietConsole(bool quiet);
void setConsoleCarriesOutput(bool carries);
bool consoleIsQuiet();
// Ends the folding of repeated lines: the line that says how many were left out.
void finishConsole();

// Makes standard output block-buffered with a large buffer when it is not a terminal.
void setUpConsole();

// True once a write to standard output has failed (a full disk, a closed pipe).
bool consoleFailed();

}  // namespace tessel
