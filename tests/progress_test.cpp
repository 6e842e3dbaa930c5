// The progress line: its text, and the built binary run on a pseudo-terminal, reading standard
// input from a pipe that the test feeds slowly, so the read takes a few seconds on any machine.
#include "stream/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "stream/gzip.h"
#include "support/support.h"

namespace tessel::testing {
namespace {

TEST(ProgressText, TellsShareRateAndTimeLeftOrTheBytesReadWhenTheSizeIsUnknown) {
  struct Case {
    uint64_t read, total;
    double rate;
    const char* text;
  };
  const Case cases[] = {
      {1'260'000'000, 3'000'000'000, 310e6, "Read 42% of 3.00 GB, 310 MB/s, 0:06 left"},
      {0, 301'015'916, 0, "Read 0% of 301 MB, 0 B/s"},
      {301'015'915, 301'015'916, 150e6, "Read 99% of 301 MB, 150 MB/s, 0:01 left"},
      {301'015'916, 301'015'916, 150e6, "Read 100% of 301 MB, 150 MB/s"},
      {400, 300, 12.4, "Read 100% of 300 B, 12 B/s"},  // a file that grew while read
      {5'000'000, 30'000'000'000, 1e6, "Read 0% of 30.0 GB, 1.00 MB/s, 8:19:55 left"},
      {5'000'000, 600'000'000, 1e6, "Read 0% of 600 MB, 1.00 MB/s, 9:55 left"},
      {1'264'999, 0, 9'994, "Read 1.26 MB, 9.99 kB/s"},
      {999'499, 0, 99'950, "Read 999 kB, 100 kB/s"},
      {999'500, 0, 1e15, "Read 1.00 MB, 1.00 PB/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(progressText(c.read, c.total, c.rate), c.text) << c.read << " of " << c.total;
}

// A terminal as a person sees it: what is left on the screen once `bytes` are drawn, each row
// without its trailing blanks.
std::vector<std::string> screen(const std::string& bytes) {
  std::vector<std::string> rows(1);
  size_t column = 0;
  for (char c : bytes) {
    if (c == '\n') {
      rows.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      std::string& row = rows.back();
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column++] = c;
    }
  }
  for (std::string& row : rows)
    row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

// The progress texts drawn, in order: what stands between two carriage returns (a line of
// standard output after an erased one ends with a newline instead), without trailing blanks.
std::vector<std::string> drawnLines(const std::string& bytes) {
  std::vector<std::string> drawn;
  for (size_t at = bytes.find('\r'); at != std::string::npos; at = bytes.find('\r', at + 1)) {
    const size_t end = bytes.find_first_of("\r\n", at + 1);
    if (end == std::string::npos || bytes[end] != '\r') continue;
    std::string text = bytes.substr(at + 1, end - at - 1);
    text.erase(text.find_last_not_of(' ') + 1);
    if (!text.empty()) drawn.push_back(text);
  }
  return drawn;
}

struct TerminalRun {
  int exitCode = -1;
  std::string terminal;         // every byte the terminal received
  double firstDrawSeconds = 0;  // from the start of the run to the first carriage return
};

// Where the standard output and standard error of a run go: the terminal, or the named file.
struct Streams {
  std::string output;  // empty: the terminal
  std::string error;   // empty: the terminal
};

// Runs tessel with `arguments` on a pseudo-terminal in raw mode (so the bytes arrive as written),
// feeding `input` to its standard input through a pipe in pieces over about 2.5 seconds.
TerminalRun runOnTerminal(const std::vector<std::string>& arguments, const Bytes& input,
                          const Streams& streams) {
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
  const std::string slaveName = ::ptsname(master);
  int feed[2];
  if (::pipe2(feed, O_CLOEXEC) != 0) return run;
  std::vector<std::string> words{TESSEL_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);  // the controlling terminal
    termios mode;
    if (slave < 0 || ::tcgetattr(slave, &mode) != 0) ::_exit(126);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    auto target = [&](const std::string& file) {
      return file.empty() ? slave : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    };
    if (::dup2(feed[0], 0) < 0 || ::dup2(target(streams.output), 1) < 0 ||
        ::dup2(target(streams.error), 2) < 0)
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(feed[0]);
  std::thread feeder([&] {
    // A run that ends early closes the pipe: the write then fails instead of stopping the test.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    constexpr size_t kPieces = 25;
    const size_t piece = (input.size() + kPieces - 1) / kPieces;
    for (size_t from = 0; from < input.size(); from += piece) {
      const size_t count = std::min(piece, input.size() - from);
      if (::write(feed[1], input.data() + from, count) != static_cast<ssize_t>(count)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(feed[1]);
  });
  char buffer[4096];
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 60'000) <= 0) break;  // a hang ends the test, not the suite
    const ssize_t count = ::read(master, buffer, sizeof buffer);
    if (count <= 0) break;  // EIO once the run is over and the terminal closed
    if (run.firstDrawSeconds == 0 && std::find(buffer, buffer + count, '\r') != buffer + count)
      run.firstDrawSeconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.terminal.append(buffer, static_cast<size_t>(count));
  }
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  feeder.join();
  ::close(master);
  return run;
}

// Some 200 kB of boundaries in a few structures: one read of it takes as long as the feeding.
Bytes slowLibrary() {
  StreamBuilder builder;
  builder.libraryHeader();
  for (int structure = 0; structure < 4; ++structure) {
    builder.beginStructure("cell" + std::to_string(structure));
    for (int32_t i = 0; i < 1000; ++i)
      builder.boundary(static_cast<uint32_t>(i % 7),
                       {i, 0, i + 10, 0, i + 10, 10 * i, i, 10 * i, i, 0});
    if (structure > 0) builder.sref("cell" + std::to_string(structure - 1), 0, 0);
    builder.endStructure();
  }
  return builder.endLibrary().bytes();
}

// True for "Read AMOUNT, RATE/s", each as "12.3 kB": the line when the size is not known.
bool showsBytesAndRate(const std::string& line) {
  double amount, rate;
  char amountUnit[4], rateUnit[4];
  int end = -1;
  return std::sscanf(line.c_str(), "Read %lf %3[kMGB], %lf %3[kMGB]/s%n", &amount, amountUnit,
                     &rate, rateUnit, &end) == 4 &&
         end == static_cast<int>(line.size());
}

void expectUpdatedLines(const TerminalRun& run) {
  const std::vector<std::string> drawn = drawnLines(run.terminal);
  ASSERT_FALSE(drawn.empty()) << "no progress line was drawn";
  for (const std::string& line : drawn)
    EXPECT_TRUE(showsBytesAndRate(line)) << line;
  EXPECT_GE(std::set<std::string>(drawn.begin(), drawn.end()).size(), 2u)
      << "the line was never updated";
  EXPECT_GE(run.firstDrawSeconds, 1.0) << "the line showed before the run took a second";
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> arguments;  // "OUT" stands for a file in the test's folder
  bool compressed;                     // the input is fed gzip-compressed
  bool outputToFile;                   // standard output goes to a file, not to the terminal
  bool drawn;                          // a progress line is expected
};

void PrintTo(const TerminalCase& c, std::ostream* out) {
  *out << c.name;
}

class ProgressOnTerminal : public ::testing::TestWithParam<TerminalCase> {};

// Under a terminal the line is drawn, updated and erased, and the terminal shows exactly what it
// shows without one; with standard error sent to a file the bytes are exactly today's.
TEST_P(ProgressOnTerminal, IsDrawnUpdatedAndErasedAndLeavesTheOutputAsItWas) {
  const TerminalCase& c = GetParam();
  TempDir dir;
  Bytes input = slowLibrary();
  if (c.compressed) {
    GzipSink sink;
    ASSERT_TRUE(sink.write(input.data(), input.size()) && sink.finish());
    input.assign(sink.bytes().begin(), sink.bytes().end());
  }
  writeBytes(dir.file("in.gds"), input);
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments)
    arguments.push_back(argument == "OUT" ? dir.file("out.gds") : argument);
  const RunResult today = runTessel(arguments, dir.path().string(), "", "", dir.file("in.gds"));
  ASSERT_EQ(today.exitCode, 0) << today.output;

  const std::string outputFile = c.outputToFile ? dir.file("stdout.txt") : "";
  const TerminalRun watched = runOnTerminal(arguments, input, {outputFile, ""});
  EXPECT_EQ(watched.exitCode, 0);
  const std::string shown = c.outputToFile ? "" : today.output;
  if (c.drawn) {
    expectUpdatedLines(watched);
    // Nothing of the line is left on the screen, neither among the lines nor after them.
    EXPECT_EQ(screen(watched.terminal), screen(shown));
    if (c.compressed) {
      // The compressed bytes are counted, not the inflated ones.
      for (const std::string& line : drawnLines(watched.terminal)) {
        const double amount = std::atof(line.c_str() + 5);
        const double bytes = amount * (line.find(" kB,") != std::string::npos ? 1e3 : 1);
        EXPECT_LE(bytes, static_cast<double>(input.size()) * 1.01) << line;
      }
    }
  } else {
    EXPECT_EQ(watched.terminal, shown);
  }
  const Bytes todayBytes(today.output.begin(), today.output.end());
  if (c.outputToFile) {
    EXPECT_EQ(readBytes(outputFile), todayBytes);
  }

  const std::string errorFile = dir.file("stderr.txt");
  const TerminalRun unwatched = runOnTerminal(arguments, input, {outputFile, errorFile});
  EXPECT_EQ(unwatched.exitCode, 0);
  EXPECT_EQ(unwatched.terminal, shown);
  if (c.outputToFile) {
    EXPECT_EQ(readBytes(outputFile), todayBytes);
  }
  EXPECT_TRUE(readBytes(errorFile).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ProgressOnTerminal,
    ::testing::Values(TerminalCase{"ImportToTheSameTerminal", {"-r", "-"}, false, false, true},
                      TerminalCase{
                          "CompressedRewrite", {"-rw", "-", "-o", "OUT"}, true, false, true},
                      TerminalCase{"DumpToAFile", {"-i", "-"}, false, true, true},
                      TerminalCase{"DumpToTheSameTerminal", {"-i", "-"}, false, false, false}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tessel::testing
