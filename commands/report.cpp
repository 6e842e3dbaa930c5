#include "commands/report.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "commands/summary_read.h"
#include "hierarchy/structure_report.h"
#include "stream/byte_source.h"
#include "stream/diagnostics.h"
#include "stream/output_file.h"
#include "stream/status.h"

namespace tessel {

// True when both names lead to one existing file (through links too).
bool sameFile(const std::string& first, const std::string& second) {
  struct stat a, b;
  return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True for a name that ends in ".json" (any letter case), before an optional ".gz".
bool namesJsonFile(std::string_view name) {
  if (namesGzipFile(name)) name.remove_suffix(3);
  constexpr std::string_view kEnd = ".json";
  if (name.size() < kEnd.size()) return false;
  const std::string_view end = name.substr(name.size() - kEnd.size());
  return std::equal(end.begin(), end.end(), kEnd.begin(), [](char given, char lower) {
    return (given >= 'A' && given <= 'Z' ? given - 'A' + 'a' : given) == lower;
  });
}

Status reportStructures(const std::string& inputName, const std::string& outputName) {
  if (!outputName.empty() && sameFile(inputName, outputName)) {
    // A report written over the layout it reports on would lose the layout.
    sayQuoted(LineKind::Error, "Error: ", outputName,
              " is the file to read, not a report to write.");
    return Status::Refused;
  }
  auto source = openStreamFile(inputName);
  if (!source) return Status::OpenFailed;
  SummaryImport imported;
  imported.forReport = true;
  const Status status = importSummaries(*source, inputName, imported);
  const Status read = status == Status::Ok ? Status::Ok : Status::Damaged;
  const ReportInput input{imported.header, imported.structures, imported.names, imported.boxes,
                          status == Status::Ok};
  if (outputName.empty()) {
    writeStructureReportTable(input,
                              [](std::string_view text) { sayText(LineKind::Result, text); });
    return read;
  }
  // Standard output (-o -) gets what a script reads: the JSON.
  const bool json = outputName == "-" || namesJsonFile(outputName);
  if (!writeFileInPieces(outputName, [&](const TextSink& put) {
        if (json)
          writeStructureReportJson(input, put);
        else
          writeStructureReportTable(input, put);
      })) {
    sayCannotWrite(outputName);
    return Status::WriteFailed;
  }
  sayQuoted(LineKind::Progress, "Creating ", outputName, " done.");
  return read;
}

}  // namespace tessel
