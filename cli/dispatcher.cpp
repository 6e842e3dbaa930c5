#include "cli/dispatcher.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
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
#include "stream/console.h"
#include "stream/diagnostics.h"
#include "stream/progress.h"
#include "stream/status.h"

namespace tessel {

namespace {

// The operands that follow a flag, one bit each, so that a command can say which it takes.
enum Flag : unsigned {
  kOutputFlag = 1u << 0,     // -o NAME
  kStructureFlag = 1u << 1,  // -s NAME, may be given several times
  kPixelsFlag = 1u << 2,     // -px N
  kKeepFlag = 1u << 3,       // -keep LAYERS
  kDropFlag = 1u << 4,       // -drop LAYERS
  kPrefixFlag = 1u << 5,     // -prefix P1,P2,...
  kSuffixFlag = 1u << 6,     // -suffix S
};

struct FlagName {
  std::string_view name;
  Flag flag;
};

constexpr FlagName kFlagNames[] = {
    {"-o", kOutputFlag},  {"-s", kStructureFlag},   {"-px", kPixelsFlag},     {"-keep", kKeepFlag},
    {"-drop", kDropFlag}, {"-prefix", kPrefixFlag}, {"-suffix", kSuffixFlag},
};

// What a command takes from the command line.
struct Operands {
  std::vector<std::string> inputs;      // the stream files, "-" for standard input, in order
  std::string output;                   // the last -o operand, empty when not given
  std::vector<std::string> structures;  // every -s operand, in order
  std::string pixels;                   // the last -px operand
  std::string keep;                     // the last -keep operand
  std::string drop;                     // the last -drop operand
  std::string prefixes;                 // the last -prefix operand
  std::string suffix;                   // the last -suffix operand
  unsigned given = 0;                   // the flags given, operand or not
};

// The stream files a command reads.
enum class Inputs {
  None,
  One,
  Two,
  EachInTurn,  // one or more, each read on its own
  Together,    // one or more, read into one result
};

// What a command does with the -o operand.
enum class OutputUse {
  None,      // takes none
  Optional,  // written when given
  Required,  // the command cannot run without it
  Ignored,   // writes files of its own names, and says so when given one
};

struct Command {
  std::string_view option;
  Inputs inputs;
  OutputUse output;
  unsigned flags;  // the flags it takes besides -o
  Status (*run)(const Operands&);
  std::string_view writes = {};  // for OutputUse::Ignored: what it writes instead
};

Status printVersion(const Operands&) {
  say(LineKind::Result, std::string("Version: ") + kVersion);
  return Status::Ok;
}

Status drawPicture(const Operands& given) {
  PictureRequest request{given.inputs.front(), given.output,
                         given.structures.empty() ? std::string() : given.structures.back(),
                         kDefaultPictureSide};
  if (given.given & kPixelsFlag) {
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

// Runs `run` on each stream file in turn and ends with the worst outcome. When a script reads
// the results of several files, a line names the file before each one's results.
template <typename Run>
Status eachInTurn(const std::vector<std::string>& inputs, Run run) {
  Status status = Status::Ok;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs.size() > 1 && consoleIsQuiet())
      say(LineKind::Result, (i > 0 ? "\n==> " : "==> ") + inputs[i] + " <==");
    status = worse(status, run(inputs[i]));
  }
  return status;
}

Status reportEach(const Operands& given) {
  // Written to a file (or -o -), the reports of several files make one document.
  if (!given.output.empty()) return reportStructures(given.inputs, given.output);
  return eachInTurn(given.inputs, [](const std::string& input) {
    return reportStructures({input}, std::string());
  });
}

// -rw: the stream files written as one library, with the structures, layers and names asked for.
Status rewriteFiles(const Operands& given) {
  RewriteRequest request;
  request.inputs = given.inputs;
  request.output = given.output;
  request.structures = given.structures;
  if ((given.given & kKeepFlag) && (given.given & kDropFlag)) {
    say(LineKind::Error, "Error: -keep and -drop cannot be given together.");
    return Status::Refused;
  }
  for (const auto& [flag, name, list, mode] :
       {std::tuple{kKeepFlag, "-keep", &given.keep, LayerFilter::Mode::Keep},
        std::tuple{kDropFlag, "-drop", &given.drop, LayerFilter::Mode::Drop}}) {
    if (!(given.given & flag)) continue;
    if (!parseLayerList(*list, request.layers.pairs)) {
      say(LineKind::Error, std::string("Error: ") + name +
                               " takes layers as a comma list of layer/datatype pairs, the "
                               "datatype a number or * for any (1/0,2/*); \"" +
                               *list + "\" is not one.");
      return Status::Refused;
    }
    request.layers.mode = mode;
  }
  if (given.given & kPrefixFlag) {
    // One a file, in the files' order; an empty one leaves a file's names as they are.
    size_t from = 0;
    for (;;) {
      const size_t comma = given.prefixes.find(',', from);
      request.prefixes.push_back(given.prefixes.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  if (given.given & kSuffixFlag) {
    if (given.suffix.empty()) {
      say(LineKind::Error,
          "Error: -suffix takes the text to put after a renamed structure's name.");
      return Status::Refused;
    }
    request.suffix = given.suffix;
  }
  return rewrite(request);
}

// Every option, as the command line knows it. A new command adds its line here and its text to
// the help screen.
constexpr Command kCommands[] = {
    {"-g", Inputs::None, OutputUse::Ignored, 0, [](const Operands&) { return writeExamples(); },
     "always writes \"example1.gds\" and \"example2.gds\""},
    {"-i", Inputs::EachInTurn, OutputUse::None, 0,
     [](const Operands& given) { return eachInTurn(given.inputs, interpretFile); }},
    {"-r", Inputs::EachInTurn, OutputUse::None, 0,
     [](const Operands& given) { return eachInTurn(given.inputs, listRoots); }},
    {"-rw", Inputs::Together, OutputUse::Required,
     kStructureFlag | kKeepFlag | kDropFlag | kPrefixFlag | kSuffixFlag, rewriteFiles},
    {"-rs", Inputs::One, OutputUse::Ignored, 0,
     [](const Operands& given) { return drawHierarchy(given.inputs.front(), kDiagramFileName); },
     "always draws \"diagram.jpg\""},
    {"-rt", Inputs::EachInTurn, OutputUse::Optional, 0, reportEach},
    {"-rp", Inputs::One, OutputUse::Optional, kStructureFlag | kPixelsFlag, drawPicture},
    {"-rc", Inputs::Two, OutputUse::Optional, 0,
     [](const Operands& given) {
       return compareFiles(given.inputs[0], given.inputs[1], given.output);
     }},
    {"-v", Inputs::None, OutputUse::None, 0, printVersion},
    {"-h", Inputs::None, OutputUse::None, 0, showHelp},
};

const Command* findCommand(std::string_view argument) {
  for (const Command& command : kCommands)
    if (argument == command.option) return &command;
  return nullptr;
}

const FlagName* findFlag(std::string_view argument) {
  for (const FlagName& flag : kFlagNames)
    if (argument == flag.name) return &flag;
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

// "Input argument error.", and, when there is one, the reason on the line after it.
Status argumentError(const std::string& reason = std::string()) {
  say(LineKind::Error, "Input argument error.");
  if (!reason.empty()) say(LineKind::Error, "  " + reason);
  return Status::Refused;
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Sorts the arguments into operands: stream files, flags with what follows them, and the options
// themselves. An argument that is none of these is refused with the reason.
Status readOperands(std::span<const char* const> arguments, Operands& operands) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (findCommand(argument) || argument == "-q") continue;
    if (const FlagName* flag = findFlag(argument)) {
      operands.given |= flag->flag;
      if (i + 1 == arguments.size()) continue;  // a flag last of all has nothing to give
      const std::string operand = arguments[++i];
      if (flag->flag == kOutputFlag) operands.output = operand;
      if (flag->flag == kStructureFlag) operands.structures.push_back(operand);
      if (flag->flag == kPixelsFlag) operands.pixels = operand;
      if (flag->flag == kKeepFlag) operands.keep = operand;
      if (flag->flag == kDropFlag) operands.drop = operand;
      if (flag->flag == kPrefixFlag) operands.prefixes = operand;
      if (flag->flag == kSuffixFlag) operands.suffix = operand;
      continue;
    }
    if (argument == "-" || namesStreamFile(argument)) {
      operands.inputs.emplace_back(argument);
      continue;
    }
    if (argument.size() > 1 && argument.front() == '-')
      return argumentError(quoted(argument) + " is not an option; tessel -h lists them.");
    return argumentError(quoted(argument) +
                         " is not a stream file: a stream file's name contains \".gds\".");
  }
  return Status::Ok;
}

// Refuses what the command does not take: a flag, too many or too few stream files.
Status checkOperands(const Command& command, const Operands& operands) {
  const std::string option(command.option);
  unsigned takes = command.flags;
  if (command.output != OutputUse::None) takes |= kOutputFlag;
  for (const FlagName& flag : kFlagNames)
    if ((operands.given & flag.flag) && !(takes & flag.flag))
      return argumentError(option + " takes no " + std::string(flag.name) + ".");

  const size_t count = operands.inputs.size();
  if (command.inputs == Inputs::None && count > 0)
    return argumentError(option + " reads no stream file; " + quoted(operands.inputs.front()) +
                         " is one.");
  const bool needsOne = command.inputs == Inputs::One || command.inputs == Inputs::EachInTurn ||
                        command.inputs == Inputs::Together;
  if ((needsOne && count == 0) || (command.inputs == Inputs::Two && count < 2))
    return argumentError();
  if (command.inputs == Inputs::One && count > 1)
    return argumentError(option + " reads one stream file; " + quoted(operands.inputs[1]) +
                         " is a second.");
  if (command.inputs == Inputs::Two && count > 2)
    return argumentError(option + " reads two stream files; " + quoted(operands.inputs[2]) +
                         " is a third.");
  if (std::count(operands.inputs.begin(), operands.inputs.end(), "-") > 1) {
    say(LineKind::Error, command.inputs == Inputs::Two
                             ? "Error: Standard input can be read once only; compare it with a "
                               "file."
                             : "Error: Standard input can be read once only.");
    return Status::Refused;
  }
  if (command.output == OutputUse::Required && operands.output.empty()) return argumentError();
  return Status::Ok;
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
  if (command->option == "-h") return showHelp({});
  if (command->option == "-v") {
    const auto quietFlags = std::count_if(arguments.begin() + 1, arguments.end(),
                                          [](std::string_view given) { return given == "-q"; });
    if (arguments.size() - static_cast<size_t>(quietFlags) != 2) return argumentError();
    return printVersion({});
  }

  Operands operands;
  if (const Status read = readOperands(arguments, operands); read != Status::Ok) return read;
  if (const Status checked = checkOperands(*command, operands); checked != Status::Ok)
    return checked;

  // For a person watching a long read: a line on standard error that says how far it got.
  const ProgressLine progress(command->option == "-i");
  if (command->output == OutputUse::Ignored && !operands.output.empty())
    sayQuoted(
        LineKind::Warning, "Note: -o ", operands.output,
        " is ignored: " + std::string(command->option) + " " + std::string(command->writes) + ".");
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
