// Copying whole structures, byte for byte, from other stream files into the output.
#include <cerrno>
#include <string>

#include "export/writer.h"
#include "stream/byte_source.h"
#include "stream/decode.h"
#include "stream/diagnostics.h"
#include "stream/record_reader.h"

namespace tessel {

Status GdsWriter::copyStructures(const std::string& sourceFile) {
  sayQuoted(LineKind::Progress, "Copying GDS binaries from ", sourceFile, "");
  auto source = openInput(sourceFile);
  if (!source) {
    const int reason = errno;
    sayQuoted(LineKind::Error, "FAILED to open GDS file ", sourceFile, "");
    sayReason(reason);
    return Status::OpenFailed;
  }
  auto& copied = copiedStructureNames();
  RecordReader reader(*source);
  RecordView record;
  // Structures and elements open and close where the parser has them, so a copy holds what
  // reading the source would have given, damaged or not.
  StructureNameTracker reading;
  enum class Copy { Between, Unnamed, Copying, Skipping } copy = Copy::Between;
  for (;;) {
    const ReadStatus status = reader.next(record);
    if (status != ReadStatus::Record) {
      MessageSink().report(readStatusMessage(status), reader.nextPosition(), reading.name());
      // Close the structure being copied, so the output stays a well-formed stream.
      if (copy == Copy::Copying) {
        if (reading.inElement()) out.putHeader(kRecordHeaderSize, rec::ENDEL);
        out.putHeader(kRecordHeaderSize, rec::ENDSTR);
      }
      return Status::Damaged;
    }
    const StructureNameTracker::Step step = reading.see(record);
    switch (copy) {
      case Copy::Between:
        if (step == StructureNameTracker::Step::OpensStructure) {
          copy = Copy::Unnamed;
        } else if (record.code() == rec::ENDLIB) {
          if (const ReadStatus rest = reader.checkRest(); rest != ReadStatus::End) {
            MessageSink().report(readStatusMessage(rest), reader.nextPosition(), std::nullopt);
            return Status::Damaged;
          }
          sayQuoted(LineKind::Progress, "Copying GDS binaries of ", sourceFile, " done.");
          return Status::Ok;
        }
        break;
      case Copy::Unnamed:  // nothing is written until the structure's name is known
        if (step == StructureNameTracker::Step::ClosesStructure) {
          copy = Copy::Between;
        } else if (step == StructureNameTracker::Step::NamesStructure) {
          const std::string& name = *reading.name();
          if (copied.count(name)) {
            sayQuoted(LineKind::Progress, "Structure: ", name, " already copied.");
            copy = Copy::Skipping;
          } else {
            sayQuoted(LineKind::Progress, "Structure: ", name, " copying");
            copied.insert(name);
            writeTimestampRecord(out, rec::BGNSTR);
            out.put(record.span());
            copy = Copy::Copying;
          }
        }
        break;
      case Copy::Copying:
        out.put(record.span());
        [[fallthrough]];
      case Copy::Skipping:
        if (step == StructureNameTracker::Step::ClosesStructure) copy = Copy::Between;
        break;
    }
  }
}

}  // namespace tessel
