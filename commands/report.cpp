#include "commands/report.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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

namespace {

// One stream file's report, read whole before it is written.
struct ReadReport {
  SummaryImport imported;
  Status status = Status::Ok;
  bool opened = false;

  ReportInput input() const {
    return {imported.header, imported.structures, imported.names, imported.boxes,
            status == Status::Ok};
  }
};

void readReport(const std::string& inputName, ReadReport& report) {
  auto source = openStreamFile(inputName);
  if (!source) {
    report.status = Status::OpenFailed;
    return;
  }
  report.opened = true;
  report.imported.forReport = true;
  report.status = importSummaries(*source, inputName, report.imported) == Status::Ok
                      ? Status::Ok
                      : Status::Damaged;
}

}  // namespace

Status reportStructures(const std::vector<std::string>& inputNames, const std::string& outputName) {
  for (const std::string& inputName : inputNames)
    if (!outputName.empty() && sameFile(inputName, outputName)) {
      // A report written over the layout it reports on would lose the layout.
      sayQuoted(LineKind::Error, "Error: ", outputName,
                " is the file to read, not a report to write.");
      return Status::Refused;
    }
  if (outputName.empty()) {
    Status status = Status::Ok;
    for (const std::string& inputName : inputNames) {
      ReadReport report;
      readReport(inputName, report);
      if (report.opened)
        writeStructureReportTable(report.input(),
                                  [](std::string_view text) { sayText(LineKind::Result, text); });
      status = worse(status, report.status);
    }
    return status;
  }
  // Standard output (-o -) gets what a script reads: the JSON.
  const bool json = outputName == "-" || namesJsonFile(outputName);
  auto writeReport = [json](const ReadReport& report, const TextSink& put) {
    if (json)
      writeStructureReportJson(report.input(), put);
    else
      writeStructureReportTable(report.input(), put);
  };
  Status status = Status::Ok;
  bool written = false;
  if (inputNames.size() == 1) {
    // One file that cannot be opened writes no report.
    ReadReport report;
    readReport(inputNames.front(), report);
    if (!report.opened) return report.status;
    status = report.status;
    written = writeFileInPieces(outputName, [&](const TextSink& put) { writeReport(report, put); });
  } else {
    // Several files make one document, with an entry for each in order, read as it is written.
    written = writeFileInPieces(outputName, [&](const TextSink& put) {
      if (json) put("{\n\"files\": [\n");
      for (size_t i = 0; i < inputNames.size(); ++i) {
        ReadReport report;
        readReport(inputNames[i], report);
        status = worse(status, report.status);
        if (json)
          put(std::string(i > 0 ? ",\n" : "") + "{\"file\": " + jsonString(inputNames[i]) +
              ", \"report\": " + (report.opened ? "\n" : "null"));
        else
          put((i > 0 ? "\n==> " : "==> ") + inputNames[i] + " <==\n");
        if (report.opened) writeReport(report, put);
        if (json) put("}");
      }
      if (json) put("\n]\n}\n");
    });
  }
  if (!written) {
    sayCannotWrite(outputName);
    return Status::WriteFailed;
  }
  sayQuoted(LineKind::Progress, "Creating ", outputName, " done.");
  return status;
}

}  // namespace tessel
