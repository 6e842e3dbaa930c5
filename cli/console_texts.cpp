/*
 * Prints the two fixed texts of the command line through say(): the banner that opens every run,
 * and the help screen listed by -h. The banner lines are given as progress lines and the help
 * lines as result lines, so how say() routes each kind decides where each text ends up. The help
 * text is separate from the dispatcher's command table, so the table and the help screen each have
 * to be updated when a command is added.
 */
#include "cli/console_texts.h"

#include "stream/diagnostics.h"

namespace tessel {

// Called by the dispatcher before anything else is printed, after the quiet and standard-output
// settings are made.
void printBanner() {
  // A static array of string literals, so nothing is built or copied per call; the lines are
  // printed in array order.
  static const char* const kBanner[] = {
      "              ___     ___",
      "             |   |   |   |",
      "             |___|   |___|",
      " __            |       |            __",
      "|  |___        |       |        ___|  |",
      "|__|   |     __|_______|__     |   |__|",
      "       |____|             |____|",
      " __         |             |         __",
      "|  |________|   Tessel    |________|  |",
      "|__|        |             |        |__|",
      "        ____|             |____",
      " __    |    |_____________|    |    __",
      "|  |___|       |       |       |___|  |",
      "|__|           |       |           |__|",
      "              _|_     _|_",
      "             |   |   |   |",
      "             |___|   |___|",
  };
  // Each line is said as Progress, one say() call per line, so the banner is treated like the
  // other progress lines and not like a command's result.
  for (const char* line : kBanner)
    say(LineKind::Progress, line);
}

// Shared by -h and by the showHelp command entry; it prints the same text either way.
void printHelp() {
  // The column layout is done with spaces inside the literals, so a new entry has to be padded by
  // hand to line up with the others.
  static const char* const kHelp[] = {
      "===============================================================================",
      "Usage: Tessel [ OPTION ] [ filenames ]",
      "-g(DS)          Does stuffs.",
      "                  [.gds/.gds2/ file] -o [.gds2 file]",
      "-i(nterpret)    Translates a GDS file directly to ASCII.",
      "                  [.gds/.gds2/ file]",
      "-r(ead)  \t\t   Reads in specified file.",
      "                  [.gds/.gds2/ file]",
      "-rw(read/write) Reads in a GDS file and writes out what is stored.",
      "                  [.gds/.gds2/ file] -o [.gds2 file]",
      "                  [more .gds files] [-s name ...] [-keep 1/0,2/* | -drop 63/*]",
      "                  [-prefix a_,b_ | -suffix _b]",
      "-rt(able)       Reports the structures, layers and roots of a GDS file.",
      "                  [.gds/.gds2/ file ...] [-o report.json/.txt]",
      "-rp(icture)     Draws a structure and all it places as a PNG or SVG picture.",
      "                  [.gds/.gds2/ file] [-s name] [-o layout.png/.svg] [-px 2048]",
      "-rc(ompare)     Compares two GDS files structure by structure.",
      "                  [first .gds] [second .gds] [-o result.json]",
      "-q(uiet)        With any option: the result alone on standard output.",
      "                  warnings and errors on standard error; -o - is standard output",
      "-v(ersion)    Displays the version number.",
      "-h(elp)       Help screen.",
      "===============================================================================",
  };
  // Said as Result lines, so the help screen counts as the command's output.
  for (const char* line : kHelp)
    say(LineKind::Result, line);
}

}  // namespace tessel
