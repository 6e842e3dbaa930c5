// The command line end to end: banner, help, version, option and file-argument selection, exit
// statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/written.h"

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

// Pairs each expected output line with a length counted by hand, so that texts() catches a literal
// whose trailing spaces or tabs were lost in editing; a tab counts as one character, so "-r(ead)
// \t\t   Reads in specified file." is 7 + 2 + 2 + 3 + 24 = 38.
struct TextLine {
  const char* text;
  size_t length;
};

// The exact lines printed before anything else on standard output, in the order they appear; there
// are 17 entries, and the whole-output comparisons below depend on that count.
const TextLine kBanner[] = {
    {"              ___     ___", 25},
    {"             |   |   |   |", 26},
    {"             |___|   |___|", 26},
    {" __            |       |            __", 38},
    {"|  |___        |       |        ___|  |", 39},
    {"|__|   |     __|_______|__     |   |__|", 39},
    {"       |____|             |____|", 32},
    {" __         |             |         __", 38},
    {"|  |________|   Tessel    |________|  |", 39},
    {"|__|        |             |        |__|", 39},
    {"        ____|             |____", 31},
    {" __    |    |_____________|    |    __", 38},
    {"|  |___|       |       |       |___|  |", 39},
    {"|__|           |       |           |__|", 39},
    {"              _|_     _|_", 25},
    {"             |   |   |   |", 26},
    {"             |___|   |___|", 26},
};

// The 23 help lines that follow the banner after -h, kept byte for byte, including the tabs in the
// -r line and the wider indent of the -v and -h lines.
const TextLine kHelp[] = {
    {"===============================================================================", 79},
    {"Usage: Tessel [ OPTION ] [ filenames ]", 38},
    {"-g(DS)          Does stuffs.", 28},
    {"                  [.gds/.gds2/ file] -o [.gds2 file]", 52},
    {"-i(nterpret)    Translates a GDS file directly to ASCII.", 56},
    {"                  [.gds/.gds2/ file]", 36},
    {"-r(ead)  \t\t   Reads in specified file.", 38},
    {"                  [.gds/.gds2/ file]", 36},
    {"-rw(read/write) Reads in a GDS file and writes out what is stored.", 66},
    {"                  [.gds/.gds2/ file] -o [.gds2 file]", 52},
    {"                  [more .gds files] [-s name ...] [-keep 1/0,2/* | -drop 63/*]", 78},
    {"                  [-prefix a_,b_ | -suffix _b]", 46},
    {"-rt(able)       Reports the structures, layers and roots of a GDS file.", 71},
    {"                  [.gds/.gds2/ file ...] [-o report.json/.txt]", 62},
    {"-rp(icture)     Draws a structure and all it places as a PNG or SVG picture.", 76},
    {"                  [.gds/.gds2/ file] [-s name] [-o layout.png/.svg] [-px 2048]", 78},
    {"-rc(ompare)     Compares two GDS files structure by structure.", 62},
    {"                  [first .gds] [second .gds] [-o result.json]", 61},
    {"-q(uiet)        With any option: the result alone on standard output.", 69},
    {"                  warnings and errors on standard error; -o - is standard output", 80},
    {"-v(ersion)    Displays the version number.", 42},
    {"-h(elp)       Help screen.", 26},
    {"===============================================================================", 79},
};

// Turns a range of TextLine entries into strings. For each entry it records a non-fatal failure
// naming the text when the literal's size differs from its stored length, and it still returns
// every line, so one bad entry is reported without hiding the rest of the comparison.
std::vector<std::string> texts(const TextLine* begin, const TextLine* end) {
  std::vector<std::string> lines;
  for (const TextLine* line = begin; line != end; ++line) {
    EXPECT_EQ(std::string(line->text).size(), line->length) << line->text;
    lines.push_back(line->text);
  }
  return lines;
}

// The expected banner as strings, each line length-checked on the way through texts().
std::vector<std::string> bannerLines() {
  return texts(std::begin(kBanner), std::end(kBanner));
}

// Builds a whole expected output: the banner first, then the given lines. Tests compare it with
// run.lines() as a whole vector, so any extra, missing or reordered line fails.
std::vector<std::string> withBanner(const std::vector<std::string>& rest) {
  std::vector<std::string> lines = bannerLines();
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

// A small well-formed library with one structure.
Bytes smallLibrary() {
  // A minimal stream: header, one structure "TOP" holding a single boundary whose ten numbers form
  // five points ending back at (0, 0), then the end records. Each call builds the same bytes,
  // which lets later tests check that an input file was left unchanged.
  return StreamBuilder()
      .libraryHeader()
      .beginStructure("TOP")
      .boundary(1, {0, 0, 10, 0, 10, 10, 0, 10, 0, 0})
      .endStructure()
      .endLibrary()
      .bytes();
}

// The four lines a successful -rw prints after the banner, with the input and output names in
// quotes.
std::vector<std::string> rewriteLines(const std::string& input, const std::string& output) {
  return {"Importing \"" + input + "\" into Tessel.", "Reached end of library.",
          "GDS file successfully imported.", "Creating \"" + output + "\" done."};
}

// No arguments is not an error: the exit status is 0 and the banner is the whole output.
TEST(CommandLine, NoArgumentsPrintsOnlyTheBanner) {
  RunResult run = runTessel({});
  EXPECT_EQ(run.exitCode, 0);
  // Checks the last byte on its own so that a missing final newline fails even where the line
  // split would look the same.
  EXPECT_EQ(run.output.back(), '\n');
  EXPECT_EQ(run.lines(), bannerLines());
}

// -h wins over extra words, file names, -o and an earlier -v. By contrast, {"-h", "-v"} in
// ArgumentSelection is refused, so the order of -h and -v matters.
TEST(CommandLine, HelpPrintsBannerAndHelpScreen) {
  const std::vector<std::string> help = texts(std::begin(kHelp), std::end(kHelp));
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"-h"}, {"-h", "extra"}, {"-h", "a.gds", "-o", "b.gds"}, {"-v", "-h"}}) {
    // Labels each failure with the last argument; the first and fourth cases both show "-h".
    SCOPED_TRACE(arguments.back());
    RunResult run = runTessel(arguments);
    EXPECT_EQ(run.exitCode, 0);
    // 17 banner lines plus 23 help lines make 40. The size check gives a short message before the
    // full comparison when a line is added or lost.
    EXPECT_EQ(run.lines().size(), 40u);
    EXPECT_EQ(run.lines(), withBanner(help));
  }
}

// -v alone prints the banner and one version line and exits with 0; -v followed by anything is
// refused in ArgumentSelection.
TEST(CommandLine, VersionAlone) {
  RunResult run = runTessel({"-v"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines(), withBanner({"Version: 0.9"}));
}

// One row of the selection table: the arguments, the lines expected after the banner, and the exit
// status.
struct ArgumentCase {
  std::vector<std::string> arguments;
  std::vector<std::string> lines;  // after the banner
  int exitCode;
};

// Runs in an empty folder: every named stream file is missing.
TEST(CommandLine, ArgumentSelection) {
  // The first line of every refusal; a case may add one indented line after it that gives the
  // reason.
  const std::string argumentError = "Input argument error.";
  // The first of the two lines printed for a stream file that cannot be opened; the second gives
  // the system's reason.
  auto failedToOpen = [](const std::string& name) {
    return "Error: GDS file \"" + name + "\" FAILED to be opened.";
  };
  // Exit status 2 marks arguments refused before any file is tried, and 1 marks accepted arguments
  // whose file then fails to open. With -r, the failed open still goes on to print the root search
  // and an empty root list. With -rs, the note about -o comes before the open error.
  const ArgumentCase cases[] = {
      {{"foo"}, {"Invalid."}, 2},
      {{"a.gds"}, {"Invalid."}, 2},
      {{"-I", "a.gds"}, {"Invalid."}, 2},
      {{"-ix", "a.gds"}, {"Invalid."}, 2},
      {{"-rws", "a.gds"}, {"Invalid."}, 2},
      {{"-o", "a.gds"}, {"Invalid."}, 2},
      {{"-v", "x"}, {argumentError}, 2},
      {{"x", "-v"}, {argumentError}, 2},
      {{"-h", "-v"}, {argumentError}, 2},
      {{"-i"}, {argumentError}, 2},
      {{"-i", "file.txt"},
       {argumentError,
        "  \"file.txt\" is not a stream file: a stream file's name contains \".gds\"."},
       2},
      {{"-r"}, {argumentError}, 2},
      {{"-rs", "a.gd"},
       {argumentError, "  \"a.gd\" is not a stream file: a stream file's name contains \".gds\"."},
       2},
      {{"-rw"}, {argumentError}, 2},
      {{"-rw", "a.gds"}, {argumentError}, 2},
      {{"-rw", "a.gds", "-o"}, {argumentError}, 2},
      {{"-o", "out", "-rw"}, {argumentError}, 2},
      // The last option wins.
      {{"-r", "-i", "a.gds"}, {failedToOpen("a.gds"), "  No such file or directory."}, 1},
      {{"-v", "a.gds", "-i"}, {failedToOpen("a.gds"), "  No such file or directory."}, 1},
      // The first argument containing ".gds" anywhere is the file.
      {{"-i", "a.gds2"}, {failedToOpen("a.gds2"), "  No such file or directory."}, 1},
      // Each stream file in turn.
      {{"-i", "one.gds", "two.gds"},
       {failedToOpen("one.gds"), "  No such file or directory.", failedToOpen("two.gds"),
        "  No such file or directory."},
       1},
      {{"-i", "x.gdsfile"}, {failedToOpen("x.gdsfile"), "  No such file or directory."}, 1},
      // In any letter case.
      {{"-i", "FILE.GDS"}, {failedToOpen("FILE.GDS"), "  No such file or directory."}, 1},
      {{"-i", "a.Gds2"}, {failedToOpen("a.Gds2"), "  No such file or directory."}, 1},
      {{"-i", "dir/.gds.bak"}, {failedToOpen("dir/.gds.bak"), "  No such file or directory."}, 1},
      // Every argument is used or refused, with the reason.
      {{"notes.txt", "-i", "a.gds"},
       {argumentError,
        "  \"notes.txt\" is not a stream file: a stream file's name contains \".gds\"."},
       2},
      {{"-i", "--"}, {argumentError, "  \"--\" is not an option; tessel -h lists them."}, 2},
      {{"-r", "a.gds", "-x"},
       {argumentError, "  \"-x\" is not an option; tessel -h lists them."},
       2},
      {{"-i", "./-"},
       {argumentError, "  \"./-\" is not a stream file: a stream file's name contains \".gds\"."},
       2},
      {{"-i", "-", "-"}, {"Error: Standard input can be read once only."}, 2},
      {{"-r", "a.gds", "-o", "x.txt"}, {argumentError, "  -r takes no -o."}, 2},
      {{"-i", "a.gds", "-s", "TOP"}, {argumentError, "  -i takes no -s."}, 2},
      {{"-rt", "a.gds", "-px", "100"}, {argumentError, "  -rt takes no -px."}, 2},
      {{"-rs", "a.gds", "b.gds"},
       {argumentError, "  -rs reads one stream file; \"b.gds\" is a second."},
       2},
      {{"-rp", "a.gds", "b.gds"},
       {argumentError, "  -rp reads one stream file; \"b.gds\" is a second."},
       2},
      {{"-rc", "a.gds", "b.gds", "c.gds"},
       {argumentError, "  -rc reads two stream files; \"c.gds\" is a third."},
       2},
      {{"-g", "a.gds"}, {argumentError, "  -g reads no stream file; \"a.gds\" is one."}, 2},
      {{"-r", "a.gds"},
       {failedToOpen("a.gds"), "  No such file or directory.", "Finding the root structures.",
        "Root GDS structures: "},
       1},
      {{"-rs", "a.gds"}, {failedToOpen("a.gds"), "  No such file or directory."}, 1},
      // -rs draws into "diagram.jpg" only, and says so when given an output.
      {{"-rs", "a.gds", "-o", "x.png"},
       {"Note: -o \"x.png\" is ignored: -rs always draws \"diagram.jpg\".", failedToOpen("a.gds"),
        "  No such file or directory."},
       1},
      // The -o operand is never read, wherever it stands.
      {{"-rw", "-o", "out.gds", "in.gds"},
       {failedToOpen("in.gds"), "  No such file or directory."},
       1},
      {{"-rw", "-o", "out.gds"}, {argumentError}, 2},
  };
  // Each case gets a fresh empty folder, so a file written by one case cannot satisfy or spoil
  // another, and the emptiness check at the end sees only this case's effects.
  for (const ArgumentCase& c : cases) {
    TempDir dir;
    // Joins the arguments with a trailing space after each one, so the trace for {"-i", "a.gds"}
    // reads "-i a.gds ".
    std::string trace;
    for (const auto& argument : c.arguments)
      trace += argument + " ";
    SCOPED_TRACE(trace);
    // Runs the program with the temporary folder as its working directory, so relative names like
    // "a.gds" are looked up there and are missing.
    RunResult run = runTessel(c.arguments, dir.path().string());
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.lines(), withBanner(c.lines));
    // Neither a refusal nor a failed open may leave anything behind, not even an empty output
    // file.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "no file may be written";
  }
}

// With -o given twice, only the second operand is written, and the first is never created.
TEST(CommandLine, ReadWriteWritesTheLastOutput) {
  TempDir dir;
  // The input exists here, unlike in the selection table, so the run goes through to the end.
  writeBytes(dir.file("in.gds"), smallLibrary());
  RunResult run = runTessel({"-rw", "in.gds", "-o", "x.gds", "-o", "y.gds"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.linesAfterBanner(), rewriteLines("in.gds", "y.gds"));
  EXPECT_TRUE(fs::exists(dir.file("y.gds")));
  EXPECT_FALSE(fs::exists(dir.file("x.gds")));
}

// The operand of -o is the output, even where it stands before the input.
TEST(CommandLine, OutputOperandBeforeTheInputIsTheOutput) {
  // first.gds holds three bytes that are not a stream. Exit status 0 therefore shows that it was
  // taken as the output and overwritten, not read as the input.
  TempDir dir;
  writeBytes(dir.file("first.gds"), Bytes{'o', 'l', 'd'});
  writeBytes(dir.file("second.gds"), smallLibrary());
  RunResult run = runTessel({"-rw", "-o", "first.gds", "second.gds"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.linesAfterBanner(), rewriteLines("second.gds", "first.gds"));
  // A second rewrite with the usual argument order gives a reference copy to compare against.
  ASSERT_EQ(runTessel({"-rw", "second.gds", "-o", "copy.gds"}, dir.path().string()).exitCode, 0);
  // Masks the timestamps because each write stamps its own time, so only the other bytes must
  // match.
  EXPECT_EQ(maskTimestamps(readBytes(dir.file("first.gds"))),
            maskTimestamps(readBytes(dir.file("copy.gds"))));
  // The input is read and never written: its bytes are still exactly what smallLibrary() built.
  EXPECT_EQ(readBytes(dir.file("second.gds")), smallLibrary());
}

// Runs `command` with the shell in `folder`; its exit status and what it wrote to standard error.
struct ShellRun {
  // Starts at -1 and stays -1 when the shell does not exit normally, for example when a signal
  // kills it, so such a run never matches an expected 0, 1 or 2.
  int status = -1;
  std::string errors;
};
// Runs a shell command from inside folder and collects its exit status and its standard error.
// errors.txt is created in that folder, so callers must not expect the folder to stay empty.
ShellRun runShell(const std::string& folder, const std::string& command) {
  // The braces group the whole command, so 2> catches the standard error of every part of it,
  // pipelines included. The redirection is opened before the group runs, so a "cd" inside the
  // command still leaves errors.txt in folder.
  const std::string line = "cd " + shellQuote(folder) + " && { " + command + "; } 2> errors.txt";
  ShellRun run;
  // The built line is quoted again as a single argument to sh -c, so that the shell run by
  // std::system passes the cd, the braces and the redirection through unchanged.
  const int status = std::system(("sh -c " + shellQuote(line)).c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // An empty errors.txt gives an empty string, which the last check of the next test expects.
  const Bytes errors = readBytes(folder + "/errors.txt");
  run.errors.assign(errors.begin(), errors.end());
  return run;
}

TEST(CommandLine, StandardOutputThatCannotBeWritten) {
  TempDir dir;
  // A dump far larger than a pipe holds.
  StreamBuilder big;
  big.libraryHeader();
  // 100000 records of two four-byte values each come to 800000 data bytes, so the dump is much
  // longer than anything a reader can take in without reading.
  for (int i = 0; i < 100000; ++i)
    big.int4(rec::XY, {i, -i});
  writeBytes(dir.file("big.gds"), big.endLibrary().bytes());
  writeBytes(dir.file("in.gds"), smallLibrary());
  // The binary path is quoted because it is pasted into a shell line.
  const std::string tessel = shellQuote(TESSEL_BINARY);
  const std::string failed = "Error: Cannot write standard output.\n";
  // The list mixes runs that would exit with 0 ("-h", "-v", no arguments) and runs that would exit
  // with 2 ("nothing", "-i"). Since even the banner cannot be written to /dev/full, every one of
  // them must end with 1 and the single error line.
  for (const std::string arguments :
       {"-i big.gds", "-i in.gds", "-r in.gds", "-h", "-v", "", "nothing", "-i"}) {
    SCOPED_TRACE(arguments);
    const ShellRun full = runShell(dir.path().string(), tessel + " " + arguments + " > /dev/full");
    EXPECT_EQ(full.status, 1);  // also where the run would have ended with 2
    EXPECT_EQ(full.errors, failed);
  }
  // A reader that goes away while SIGPIPE is ignored.
  const ShellRun pipe = runShell(
      dir.path().string(),
      "trap '' PIPE; (" + tessel + " -i big.gds; echo $? > status.txt) | head -c 100 > /dev/null");
  EXPECT_EQ(pipe.errors, failed);
  EXPECT_EQ(readBytes(dir.file("status.txt")), (Bytes{'1', '\n'}));
  // Nothing goes to standard error when the output can be written.
  const ShellRun fine = runShell(dir.path().string(), tessel + " -i big.gds > /dev/null");
  EXPECT_EQ(fine.status, 0);
  EXPECT_EQ(fine.errors, "");
}

// -g ignores -o: it prints a note first, writes its two example files into the working directory,
// and creates nothing at the -o path, not even inside the existing "other" folder.
TEST(CommandLine, GenerateWritesIntoTheWorkingDirectoryWhateverTheOutputOperand) {
  TempDir dir;
  fs::create_directory(dir.path() / "other");
  RunResult run = runTessel({"-g", "-o", "other/elsewhere.gds"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.linesAfterBanner().front(),
            "Note: -o \"other/elsewhere.gds\" is ignored: -g always writes \"example1.gds\" and "
            "\"example2.gds\".");
  EXPECT_TRUE(fs::exists(dir.file("example1.gds")));
  EXPECT_TRUE(fs::exists(dir.file("example2.gds")));
  EXPECT_FALSE(fs::exists(dir.file("other/elsewhere.gds")));
  EXPECT_TRUE(fs::is_empty(dir.path() / "other"));
  EXPECT_EQ(run.linesAfterBanner().back(), "Creating \"example2.gds\" done.");
}

}  // namespace
}  // namespace tessel::testing

namespace tessel::testing {
namespace {

// Quiet runs for scripts: the result alone on standard output, warnings and errors on standard
// error with repeats folded; -o - puts a written file on standard output.
TEST(CommandLine, QuietRunsAndStandardOutputAsTheOutputFile) {
  // In quiet runs the results go to a file through the shell while standard error goes to
  // errors.txt, so both streams are checked separately.
  TempDir dir;
  const std::string tessel = shellQuote(TESSEL_BINARY);
  StreamBuilder library;
  // The name "top cell" contains a space, which shows that names are printed exactly as stored,
  // one per line.
  library.libraryHeader().beginStructure("top cell");
  // Six placements of EMPTY, at x = 0, 10, ..., 50. EMPTY has no elements, so each placement
  // produces the same warning.
  for (int i = 0; i < 6; ++i)
    library.sref("EMPTY", 10 * i, 0);
  library.endStructure().beginStructure("EMPTY").endStructure();
  // "other" is never placed, so together with "top cell" it is a root; EMPTY is placed and
  // therefore is not.
  library.beginStructure("other").boundary(1, {0, 0, 5, 0, 5, 5, 0, 0}).endStructure();
  writeBytes(dir.file("in.gds"), library.endLibrary().bytes());
  const std::string folder = dir.path().string();

  const ShellRun roots = runShell(folder, tessel + " -q -r in.gds > roots.txt");
  EXPECT_EQ(roots.status, 0);
  const Bytes rootLines = readBytes(dir.file("roots.txt"));
  EXPECT_EQ(std::string(rootLines.begin(), rootLines.end()), "top cell\nother\n");
  // Each warning names what it is about, and repeats are counted by their words.
  const std::string warning =
      "Warning: Inaccuracy due to structures not being initialized. (\"EMPTY\" placed in \"top "
      "cell\")\n";
  // Six identical warnings: three are printed, and the note counts the remaining 6 - 3 = 3,
  // showing the names as "..." because folding compares only the words.
  EXPECT_EQ(roots.errors, warning + warning + warning +
                              "Note: 3 more lines like \"Warning: Inaccuracy due to structures "
                              "not being initialized. (\"...\" placed in \"...\")\".\n");

  // The report as JSON on standard output, as -o report.json writes it.
  ASSERT_EQ(runShell(folder, tessel + " -q -rt in.gds -o report.json").status, 0);
  // "-o -" must give exactly the bytes that -o report.json wrote to a file.
  EXPECT_EQ(runShell(folder, tessel + " -q -rt in.gds -o - > piped.json").status, 0);
  EXPECT_EQ(readBytes(dir.file("piped.json")), readBytes(dir.file("report.json")));
  // Without -q the other lines go to standard error, so standard output is the file alone.
  EXPECT_EQ(runShell(folder, tessel + " -rt in.gds -o - > loud.json").status, 0);
  EXPECT_EQ(readBytes(dir.file("loud.json")), readBytes(dir.file("report.json")));

  // A rewrite to standard output is the bytes the file would hold (dates aside).
  ASSERT_EQ(runShell(folder, tessel + " -q -rw in.gds -o copy.gds").status, 0);
  // The bytes piped to standard output must match the file written by -o copy.gds apart from the
  // masked timestamps, and no file named "-" may appear.
  const ShellRun piped = runShell(folder, tessel + " -q -rw in.gds -o - > piped.gds");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(maskTimestamps(readBytes(dir.file("piped.gds"))),
            maskTimestamps(readBytes(dir.file("copy.gds"))));
  EXPECT_FALSE(std::filesystem::exists(dir.file("-")));

  // Errors keep their words and their exit status.
  const ShellRun missing = runShell(folder, tessel + " -q -r missing.gds > nothing.txt");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.errors,
            "Error: GDS file \"missing.gds\" FAILED to be opened.\n  No such file or directory.\n");
  EXPECT_TRUE(readBytes(dir.file("nothing.txt")).empty());
}

// Reads a whole file as text; a missing file is left to readBytes to handle.
std::string fileText(const std::string& path) {
  const Bytes bytes = readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Several stream files: -i, -r and -rt read each in turn and end with the worst outcome; a
// written report is one document with an entry for each file.
TEST(CommandLine, SeveralStreamFilesAreReadInTurn) {
  TempDir dir;
  const std::string tessel = shellQuote(TESSEL_BINARY);
  StreamBuilder first;
  // a.gds has one unplaced structure "A", so "A" is its only root.
  first.libraryHeader().beginStructure("A").boundary(1, {0, 0, 5, 0, 5, 5, 0, 0}).endStructure();
  writeBytes(dir.file("a.gds"), first.endLibrary().bytes());
  StreamBuilder second;
  // In b.gds, "TOP" places "B", so only "TOP" is a root.
  second.libraryHeader().beginStructure("TOP").sref("B", 0, 0).endStructure();
  second.beginStructure("B").boundary(2, {0, 0, 5, 0, 5, 5, 0, 0}).endStructure();
  writeBytes(dir.file("b.gds"), second.endLibrary().bytes());
  const std::string folder = dir.path().string();

  // Each file's output is headed by "==> name <==", and a blank line separates one file from the
  // next.
  const ShellRun roots = runShell(folder, tessel + " -q -r a.gds b.gds > roots.txt");
  EXPECT_EQ(roots.status, 0);
  EXPECT_EQ(fileText(dir.file("roots.txt")), "==> a.gds <==\nA\n\n==> b.gds <==\nTOP\n");

  // Each file's lines as a run on it alone would print them.
  ASSERT_EQ(
      runShell(folder, tessel + " -q -i a.gds > a.txt && " + tessel + " -q -i b.gds > b.txt && " +
                           tessel + " -q -i a.gds b.gds > both.txt")
          .status,
      0);
  // The combined output is each single-file output under its header, with a blank line before the
  // second header and nothing else added.
  EXPECT_EQ(fileText(dir.file("both.txt")), "==> a.gds <==\n" + fileText(dir.file("a.txt")) +
                                                "\n==> b.gds <==\n" + fileText(dir.file("b.txt")));

  // A missing file among them: the others are read, and the run fails.
  const ShellRun report =
      runShell(folder, tessel + " -q -rt a.gds missing.gds b.gds -o - > report.json");
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.errors,
            "Error: GDS file \"missing.gds\" FAILED to be opened.\n  No such file or directory.\n");
  ASSERT_EQ(
      runShell(folder, tessel + " -q -rt a.gds -o a.json && " + tessel + " -q -rt b.gds -o b.json")
          .status,
      0);
  // The written report is one JSON object with a "files" array. Each readable file's entry embeds
  // that file's own single-file report, and the missing file's entry has a null report.
  EXPECT_EQ(fileText(dir.file("report.json")),
            "{\n\"files\": [\n{\"file\": \"a.gds\", \"report\": \n" + fileText(dir.file("a.json")) +
                "},\n{\"file\": \"missing.gds\", \"report\": null},\n{\"file\": \"b.gds\", "
                "\"report\": \n" +
                fileText(dir.file("b.json")) + "}\n]\n}\n");
}

// In a quiet run every warning about a reference names the structure placed and the one that
// places it; repeats are counted by their words, and a message's further lines (the rest of the
// AREF warning, where a record stands) are shown with it or left out with it.
TEST(CommandLine, QuietWarningsNameTheirStructuresAndFoldByTheirWords) {
  TempDir dir;
  const std::string tessel = shellQuote(TESSEL_BINARY);
  // Adds one AREF to child in a 2 by 2 grid: three points (an origin and two corner points) and
  // then an element end record.
  auto array = [](StreamBuilder& file, const std::string& child) {
    file.none(rec::AREF)
        .text(rec::SNAME, child)
        .int2(rec::COLROW, {2, 2})
        .int4(rec::XY, {0, 0, 20, 0, 0, 20})
        .none(rec::ENDEL);
  };
  StreamBuilder library;
  // A places EMPTY1 twice. B places EMPTY2 three times and EMPTY1 through two AREFs. That makes
  // five plain warnings (2 in A, 3 in B) and two array warnings.
  library.libraryHeader().beginStructure("A").sref("EMPTY1", 0, 0).sref("EMPTY1", 5, 0);
  library.endStructure().beginStructure("B").sref("EMPTY2", 0, 0).sref("EMPTY2", 1, 0);
  library.sref("EMPTY2", 2, 0);
  array(library, "EMPTY1");
  array(library, "EMPTY1");
  library.endStructure().beginStructure("EMPTY1").endStructure();
  library.beginStructure("EMPTY2").endStructure();
  writeBytes(dir.file("in.gds"), library.endLibrary().bytes());
  const std::string inaccuracy = "Warning: Inaccuracy due to structures not being initialized.";
  // The array warning spans three lines. The names are attached to its second line, and the third
  // line goes with it wherever the warning is printed or folded.
  const std::string arrayWarning =
      "Warning: Structure being referenced for AREF does not have an initialized\n"
      "bounding box. Therefore, bounding boxes of references will be inaccurate. (\"EMPTY1\" "
      "placed in \"B\")\n"
      "Calculate bounding boxes from the lowest level (unreferenced) upwards.\n";
  const ShellRun quiet = runShell(dir.path().string(), tessel + " -q -r in.gds > /dev/null");
  EXPECT_EQ(quiet.status, 0);
  // Three of the five plain warnings are printed (both A lines and the first B line), and both
  // array warnings are printed whole. The note counts 5 - 3 = 2, because lines naming different
  // structures fold together by their words.
  EXPECT_EQ(quiet.errors, inaccuracy + " (\"EMPTY1\" placed in \"A\")\n" + inaccuracy +
                              " (\"EMPTY1\" placed in \"A\")\n" + inaccuracy +
                              " (\"EMPTY2\" placed in \"B\")\n" + arrayWarning + arrayWarning +
                              "Note: 2 more lines like \"" + inaccuracy +
                              " (\"...\" placed in \"...\")\".\n");
  // The default output keeps its lines as they were.
  const RunResult loud = runTessel({"-r", "in.gds"}, dir.path().string());
  const std::vector<std::string> lines = loud.linesAfterBanner();
  // Without -q the warning lines carry no names, so they match the bare text: five plain warnings
  // and two array warnings.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), inaccuracy), 5);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "bounding box. Therefore, bounding boxes of references will be inaccurate."),
            2);

  // Five records where none may stand: three reported with where they stand, two counted.
  StreamBuilder damaged;
  damaged.libraryHeader().beginStructure("TOP");
  // Five LAYER records stand straight inside "TOP", outside any element. Each one is a four-byte
  // record header plus one two-byte value.
  for (int i = 0; i < 5; ++i)
    damaged.int2(rec::LAYER, {i});
  writeBytes(dir.file("damaged.gds"), damaged.endStructure().endLibrary().bytes());
  const ShellRun flood = runShell(dir.path().string(), tessel + " -q -r damaged.gds > /dev/null");
  EXPECT_EQ(flood.status, 1);
  std::string expected;
  // Each record is 6 bytes, so the reported byte offset steps by 6 while the record number steps
  // by 1. Each error's location line is printed with it and never counted on its own.
  for (int i = 0; i < 3; ++i)
    expected += "Error: Unrecognized record.\n  at byte " + std::to_string(100 + 6 * i) +
                ", record " + std::to_string(7 + i) + ", in structure \"TOP\".\n";
  // "GDS file partly imported." is printed before the note, and the two remaining errors are
  // folded into the note; the status is 1.
  EXPECT_EQ(flood.errors, expected +
                              "GDS file partly imported.\n"
                              "Note: 2 more lines like \"Error: Unrecognized record.\".\n");
}

// Every output that cannot be written says why, on the line after the one that says so: the
// files of every command, standard output as the output file, the diagram's temporary file.
TEST(CommandLine, OutputsThatCannotBeWrittenSayWhy) {
  TempDir dir;
  const std::string tessel = shellQuote(TESSEL_BINARY);
  writeBytes(dir.file("in.gds"), smallLibrary());
  writeBytes(dir.file("other.gds"), smallLibrary());
  // Directories named diagram.jpg and example1.gds make writing those names fail with "Is a
  // directory".
  std::filesystem::create_directories(dir.path() / "drawn" / "diagram.jpg");
  std::filesystem::create_directories(dir.path() / "examples" / "example1.gds");
  const std::string folder = dir.path().string();
  auto cannotWrite = [](const std::string& name, const std::string& reason) {
    return "Error: Cannot write \"" + name + "\".\n  " + reason + "\n";
  };
  const std::string missing = "No such file or directory.";
  const std::string full = "No space left on device.";
  const std::pair<std::string, std::string> cases[] = {
      {"-rw in.gds -o missing/out.gds", cannotWrite("missing/out.gds", missing)},
      {"-rw in.gds -o missing/out.gds.gz", cannotWrite("missing/out.gds.gz", missing)},
      {"-rt in.gds -o missing/report.json", cannotWrite("missing/report.json", missing)},
      {"-rt in.gds -o missing/report.txt", cannotWrite("missing/report.txt", missing)},
      {"-rc in.gds other.gds -o missing/diff.json", cannotWrite("missing/diff.json", missing)},
      {"-rp in.gds -o missing/layout.png", cannotWrite("missing/layout.png", missing)},
      {"-rp in.gds -o missing/layout.svg", cannotWrite("missing/layout.svg", missing)},
      {"-rt in.gds -o - > /dev/full", cannotWrite("-", full)},
      {"-rw in.gds -o - > /dev/full", cannotWrite("-", full)},
      {"-rw in.gds -o /dev/full", cannotWrite("/dev/full", full)},
      {"-rs ../in.gds",
       "Error: Diagram \"diagram.jpg\" could not be rendered.\n  Is a directory.\n"},
      {"-g", cannotWrite("example1.gds", "Is a directory.") +
                 "FAILED to open GDS file \"example1.gds\"\n  Is a directory.\n"},
  };
  // Each case pairs the arguments with the exact standard error expected, and every case must end
  // with exit status 1.
  for (const auto& [arguments, errors] : cases) {
    SCOPED_TRACE(arguments);
    // -rs runs inside drawn, reading ../in.gds, and -g runs inside examples, so each writes onto a
    // directory. The cd happens inside the braces, so errors.txt still lands in folder.
    const std::string where = arguments.starts_with("-rs") ? "cd drawn && "
                              : arguments == "-g"          ? "cd examples && "
                                                           : "";
    // Standard output is thrown away unless the case redirects it itself, as the /dev/full cases
    // do.
    const std::string output = arguments.find('>') == std::string::npos ? " > /dev/null" : "";
    const ShellRun run = runShell(folder, where + tessel + " -q " + arguments + output);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, errors);
  }
  // TMPDIR points at a folder that does not exist, so -rs cannot create its temporary file. It
  // must say so and must not leave a diagram.jpg in folder.
  const ShellRun noTemporary = runShell(
      folder, "TMPDIR=" + shellQuote(dir.file("missing")) + " " + tessel + " -q -rs in.gds");
  EXPECT_EQ(noTemporary.status, 1);
  EXPECT_EQ(noTemporary.errors,
            "Error: Cannot write the diagram's temporary file.\n  " + missing + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("diagram.jpg")));
}

TEST(CommandLine, ReadOnlyDirectorySaysPermissionDenied) {
  // Checked first because, when the effective user is root, writes succeed into the locked folder
  // and the expected errors would not appear.
  if (::geteuid() == 0)
    GTEST_SKIP() << "Running as root (as CI does): permission bits do not stop root's writes; "
                    "a read-only mount is tried by the rewrite's own test.";
  TempDir dir;
  writeBytes(dir.file("in.gds"), smallLibrary());
  const std::filesystem::path locked = dir.path() / "locked";
  std::filesystem::create_directory(locked);
  // Read and execute only: the folder can be listed and entered, but no entry can be created in
  // it.
  std::filesystem::permissions(
      locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  for (const std::string target : {"locked/report.json", "locked/layout.png"}) {
    SCOPED_TRACE(target);
    // A .json target is written by -rt and a .png target by -rp, so the report path and the
    // picture path are both covered.
    const std::string option = target.ends_with(".json") ? " -rt" : " -rp";
    const ShellRun run = runShell(
        dir.path().string(), shellQuote(TESSEL_BINARY) + " -q" + option + " in.gds -o " + target);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "Error: Cannot write \"" + target + "\".\n  Permission denied.\n");
  }
  // Owner permissions are restored after the loop. EXPECT failures do not return early, so this
  // line runs even when a check above fails.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace tessel::testing
