#include "cli/dispatcher.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console_texts.h"
#include "cli/version.h"
#include "commands/compare.h"
#include "commands/draw_hierarchy.h"
#include "commands/draw_layout.h"
#include "commands/examples.h"
#include "commands/interpret.h"
#include "commands/list_roots.h"
#include "commands/report.h"
#include "commands/rewrite.h"
#include "stream/diagnostics.h"
#include "stream/progress.h"
#include "stream/status.h"

namespace tessel {

namespace {

// What a command takes from the command line.
struct Operands {
  std::string input;      // the stream file, or "-" for standard input
  std::string second;     // the second stream file, for a command that reads two
  std::string output;     // the -o operand, empty when not given
  std::string structure;  // the -s operand, empty when not given
  std::string pixels;     // the -px operand
  bool pixelsGiven = false;
};

// What a command does with the -o operand.
enum class OutputUse {
  None,      // takes none; a given one is passed over
  Optional,  // written when given
  Required,  // the command cannot run without it
  Ignored,   // takes none, and says so when one is given
};

struct Command {
  std::string_view option;
  int inputs;  // the stream files it reads: none, one or two
  OutputUse output;
  Status (*run)(const Operands&);
};

Status printVersion(const Operands&) {
  say(LineKind::Result, std::string("Version: ") + kVersion);
  return Status::Ok;
}

Status drawPicture(const Operands& given) {
  PictureRequest request{given.input, given.output, given.structure, kDefaultPictureSide};
  if (given.pixelsGiven) {
    // A whole number within the bounds, nothing else.
    long side = 0;
    bool number = !given.pixels.empty() && given.pixels.size() <= 6;
    for (char c : given.pixels) {
      if (c < '0' || c > '9') number = false;
      side = side * 10 + (c - '0');
    }
    if (!number || side < kSmallestPictureSide || side > kLargestPictureSide) {
      say(LineKind::Error,
          "Error: -px takes the picture's long side in pixels, a whole number from " +
              std::to_string(kSmallestPictureSide) + " to " + std::to_string(kLargestPictureSide) +
              ".");
      return Status::Refused;
    }
    request.longSide = static_cast<int>(side);
  }
  return drawLayout(request);
}

Status showHelp(const Operands&) {
  printHelp();
  return Status::Ok;
}

// Every option, as the command line knows it. A new command adds its line here and its text to
// the help screen.
constexpr Command kCommands[] = {
    {"-g", 0, OutputUse::None, [](const Operands&) { return writeExamples(); }},
    {"-i", 1, OutputUse::None, [](const Operands& given) { return interpretFile(given.input); }},
    {"-r", 1, OutputUse::None, [](const Operands& given) { return listRoots(given.input); }},
    {"-rw", 1, OutputUse::Required,
     [](const Operands& given) { return rewriteFile(given.input, given.output); }},
    {"-rs", 1, OutputUse::Ignored,
     [](const Operands& given) { return drawHierarchy(given.input, kDiagramFileName); }},
    {"-rt", 1, OutputUse::Optional,
     [](const Operands& given) { return reportStructures(given.input, given.output); }},
    {"-rp", 1, OutputUse::Optional, drawPicture},
    {"-rc", 2, OutputUse::Optional,
     [](const Operands& given) { return compareFiles(given.input, given.second, given.output); }},
    {"-v", 0, OutputUse::None, printVersion},
    {"-h", 0, OutputUse::None, showHelp},
};

const Command* findCommand(std::string_view argument) {
  for (const Command& command : kCommands)
    if (argument == command.option) return &command;
  return nullptr;
}

// True when the argument holds ".gds" in any letter case ("CHIP.GDS", "a.Gds2").
bool namesStreamFile(std::string_view argument) {
  constexpr std::string_view kName = ".gds";
  auto sameLetter = [](char given, char lower) {
    return (given >= 'A' && given <= 'Z' ? given - 'A' + 'a' : given) == lower;
  };
  return std::search(argument.begin(), argument.end(), kName.begin(), kName.end(), sameLetter) !=
         argument.end();
}

// The argument "-", standard input, or -1.
int standardInputIndex(std::span<const char* const> arguments) {
  for (size_t i = 0; i < arguments.size(); ++i)
    if (std::string_view(arguments[i]) == "-") return static_cast<int>(i);
  return -1;
}

// True when the argument is the operand of -s or -px (a structure's name, a number).
bool isNamedOperand(size_t index, std::span<const char* const> arguments) {
  if (index == 0) return false;
  const std::string_view before = arguments[index - 1];
  return before == "-s" || before == "-px";
}

// Where the stream file stands among the arguments: the first argument (the program's path
// included) that names one, or, when none does, standard input given as "-"; -1 when neither.
// The operand of -s or -px is never the stream file.
int fileArgumentIndex(std::span<const char* const> arguments) {
  for (size_t i = 0; i < arguments.size(); ++i)
    if (namesStreamFile(arguments[i]) && !isNamedOperand(i, arguments)) return static_cast<int>(i);
  return standardInputIndex(arguments);
}

bool followsOutputFlag(int index, std::span<const char* const> arguments) {
  return index > 0 && std::string_view(arguments[index - 1]) == "-o";
}

// The two stream files of a command that compares: the first two arguments that name one or
// stand for standard input, the -o operand left out. Refused when fewer than two are given or
// standard input is named twice.
Status pickTwoInputs(std::span<const char* const> arguments, Operands& operands) {
  std::vector<std::string_view> inputs;
  for (size_t i = 1; i < arguments.size() && inputs.size() < 2; ++i) {
    const std::string_view argument = arguments[i];
    if (followsOutputFlag(static_cast<int>(i), arguments)) continue;
    if (argument == "-" || namesStreamFile(argument)) inputs.push_back(argument);
  }
  if (inputs.size() < 2) {
    say(LineKind::Error, "Input argument error.");
    return Status::Refused;
  }
  if (inputs[0] == "-" && inputs[1] == "-") {
    say(LineKind::Error, "Error: Standard input can be read once only; compare it with a file.");
    return Status::Refused;
  }
  operands.input = inputs[0];
  operands.second = inputs[1];
  return Status::Ok;
}

Status argumentError() {
  say(LineKind::Error, "Input argument error.");
  return Status::Refused;
}

Status dispatch(std::span<const char* const> arguments) {
  // Where the lines go is settled before the first one.
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "-q") setQuietConsole(true);
    if (argument == "-o" && i + 1 < arguments.size() && std::string_view(arguments[i + 1]) == "-")
      setConsoleCarriesOutput(true);
  }
  printBanner();
  if (arguments.size() <= 1) return Status::Ok;

  // If several options are given, the last one wins.
  const Command* command = nullptr;
  for (const char* argument : arguments)
    if (const Command* named = findCommand(argument)) command = named;
  if (!command) {
    say(LineKind::Error, "Invalid.");
    return Status::Refused;
  }
  if (command->option == "-v" && arguments.size() != 2) return argumentError();

  Operands operands;
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    const std::string_view flag = arguments[i];
    if (flag == "-o") operands.output = arguments[i + 1];
    if (flag == "-s") operands.structure = arguments[i + 1];
    if (flag == "-px") {
      operands.pixels = arguments[i + 1];
      operands.pixelsGiven = true;
    }
  }
  if (command->inputs == 2) {
    const Status picked = pickTwoInputs(arguments, operands);
    return picked != Status::Ok ? picked : command->run(operands);
  }
  int fileIndex = fileArgumentIndex(arguments);
  // The input is never the output: an -o operand that stands first among the stream files
  // gives way to standard input, or the run is refused.
  const bool writesOutput =
      command->output == OutputUse::Required || command->output == OutputUse::Optional;
  if (writesOutput && followsOutputFlag(fileIndex, arguments)) {
    const int standardInput = standardInputIndex(arguments);
    if (standardInput < 0) {
      sayQuoted(LineKind::Error, "Error: ", arguments[fileIndex],
                " is the output file, not a file to read.");
      return Status::Refused;
    }
    fileIndex = standardInput;
  }
  if (fileIndex >= 0) operands.input = arguments[fileIndex];
  // For a person watching a long read: a line on standard error that says how far it got.
  const ProgressLine progress(command->option == "-i");

  if (command->inputs > 0 && operands.input.empty()) return argumentError();
  if (command->output == OutputUse::Required && operands.output.empty()) return argumentError();
  if (command->output == OutputUse::Ignored && !operands.output.empty())
    sayQuoted(LineKind::Warning, "Note: -o ", operands.output,
              std::string(" is ignored: ") + std::string(command->option) + " always draws \"" +
                  kDiagramFileName + "\".");
  return command->run(operands);
}

int exitStatus(Status status) {
  switch (status) {
    case Status::Ok:
      return kExitOk;
    case Status::Different:
      return kExitDifferent;
    case Status::Refused:
      return kExitUsage;
    default:
      return kExitFailed;
  }
}

}  // namespace

int runCommand(int argc, const char* const* argv) {
  const int status = exitStatus(dispatch({argv, static_cast<size_t>(argc)}));
  finishConsole();
  flushConsole();
  if (consoleFailed()) {
    // The one message that cannot go to standard output.
    std::fputs("Error: Cannot write standard output.\n", stderr);
    return kExitFailed;
  }
  return status;
}

}  // namespace tessel
