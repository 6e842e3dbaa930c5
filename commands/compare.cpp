/*
 * Compares two stream files structure by structure and reports the result as printed lines, as
 * JSON, or both. Each file is read the way -r reads it, and each structure is digested on the
 * thread that parsed it; the second file is read on a thread of its own when one can be started.
 * Structures are matched by name. When a matched pair's digests differ, the differing buckets are
 * read again from each file's byte range so the changed elements can be listed; if that cannot be
 * done, the digest counts are used instead. The result is Different or Ok, so callers can tell the
 * two apart.
 */
#include "commands/compare.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/report.h"
#include "commands/summary_read.h"
#include "hierarchy/structure_digest.h"
#include "hierarchy/structure_report.h"
#include "import/library_reader.h"
#include "import/structure_cutter.h"
#include "import/structure_parser.h"
#include "stream/byte_source.h"
#include "stream/diagnostics.h"
#include "stream/output_file.h"
#include "stream/record_reader.h"

namespace tessel {

namespace {

// The references listed one by one per bucket and direction; the counts are always whole.
constexpr size_t kListedInText = 10;
// The JSON lists up to 1000 references per list and the text lists 10; beyond that,
// printReferences prints only how many more there are, and referencesJson simply stops listing.
constexpr size_t kListedInJson = 1000;

// In the order of ElementKind.
constexpr std::string_view kKindNames[kElementKinds] = {"boundary", "path", "sref", "aref",
                                                        "text",     "node", "box"};
// Ties kKindNames to the ElementKind values, so reordering either one fails to compile instead of
// quietly mislabelling buckets.
static_assert(kBoundaryKind == 0 && kPathKind == 1 && kSrefKind == 2 && kArefKind == 3 &&
              kTextKind == 4 && kNodeKind == 5 && kBoxKind == 6);

// Reference buckets (sref and aref) are named without a layer/datatype, and only their elements
// are listed one by one.
bool isReference(const DigestKey& key) {
  return key.kind == kSrefKind || key.kind == kArefKind;
}

// One file as its reading left it: the hierarchy, and a digest per structure.
struct DigestedFile {
  std::string fileName;
  // Kept open after the first read so that noteStructure can later reopen a structure's byte range
  // from it.
  std::unique_ptr<ByteSource> source;
  SummaryImport imported;
  std::vector<StructureDigest> digests;  // in the order of imported.structures
  // Set by a trial reopenAt(0): the returned source is discarded at once, and only whether it was
  // non-null is kept.
  bool readAgain = false;                // its structures can be read again for details

  // Structure names are stored as handles into imported.names; this turns one into its text.
  const std::string& structureName(size_t structure) const {
    return imported.names.name(imported.structures[structure].name);
  }
};

// Reads a file the way -r does, with its lines, and sums up each structure's elements on the
// thread that parsed it.
Status readDigests(DigestedFile& file) {
  file.source = openStreamFile(file.fileName);
  if (!file.source) return Status::OpenFailed;
  // The trial reopen happens before reading, so the first read is not disturbed by it.
  file.readAgain = file.source->reopenAt(0) != nullptr;
  struct Digested {
    StructureSummary summary;
    StructureDigest digest;
  };
  SummaryBuilder builder(*file.source, file.fileName, file.imported);
  // One digester per builder thread, indexed by thread number, so parallel parsing never shares a
  // running digest.
  std::vector<StructureDigester> digesters(builder.threads());
  ReadPlan<Digested> plan;
  plan.threads = builder.threads();
  // A structure may arrive in several parts: the calling thread's digester is reset at the first
  // part, each part is added to it, and the digest is written out at the last part.
  plan.work = [&](unsigned thread, GdsStructure& part, const PartOutline& outline, bool first,
                  bool last, Digested& digested) {
    builder.summarize(thread, part, outline, first, last, digested.summary);
    StructureDigester& digester = digesters[thread];
    if (first) digester.begin();
    digester.add(part);
    if (last) digester.finish(digested.digest);
  };
  RecordReader reader(*file.source);
  // readLibrary reports whether the library was read to its end; the callback runs once per parsed
  // structure, and a digest is kept only when builder.take returns true.
  const bool whole =
      readLibrary(reader, plan, file.imported.header, [&](ParsedStructure<Digested>& parsed) {
        if (builder.take(parsed, std::move(parsed.result.summary)))
          file.digests.push_back(std::move(parsed.result.digest));
      });
  // builder.finish turns the whole-or-not result into the file's status, which decides whether the
  // comparison runs at all.
  return builder.finish(whole);
}

// Reads one structure again and notes its elements in the buckets `keys`; false when it cannot
// be read again as it was.
bool noteStructure(DigestedFile& file, size_t structure, const std::vector<DigestKey>& keys,
                   std::vector<ElementNote>& notes) {
  const StructureSummary& summary = file.imported.structures[structure];
  const std::unique_ptr<ByteSource> again =
      file.source->reopenAt(summary.start.offset, summary.size);
  if (!again) return false;
  // The buffer is the structure's size plus one, capped at 1 MiB (1048576): a 300-byte structure
  // gets 301 bytes, and a 5 MB one gets 1 MiB.
  RecordReader reader(*again, std::min<uint64_t>(summary.size + 1, uint64_t{1} << 20));
  RecordView bgnstr;
  // The range has to begin with BGNSTR; otherwise the file changed or the offsets are off, and
  // details are abandoned.
  if (reader.next(bgnstr) != ReadStatus::Record || bgnstr.code() != rec::BGNSTR) return false;
  // The BGNSTR record is already consumed here, so its bytes and length are handed to the parser
  // as the start of the cut.
  std::vector<uint8_t> bytes(bgnstr.bytes, bgnstr.bytes + bgnstr.length);
  StructureCut cut;
  cut.bytes = bgnstr.length;
  StructureParser parser;
  // Warnings printed during the first read would repeat, so this pass writes its lines into a
  // string that is thrown away.
  std::string quiet;  // its lines were printed the first time
  MessageSink out(quiet);
  GdsStructure read;
  // Each parsed part is noted only into the buckets in `keys`; the part's flag is ignored.
  const StructurePart parts = [&](GdsStructure& part, bool) { noteElements(part, keys, notes); };
  // Details count only when the read ends on a record and the parser found no damage; a false
  // result makes the caller fall back to digest counts.
  return readStructureInParts(reader, bytes, summary.start, cut, parser, out, read, &parts) ==
             ReadStatus::Record &&
         !parser.damaged();
}

enum class Presence { OnlyInFirst, OnlyInSecond, Changed };

struct StructureDifference {
  Presence presence = Presence::Changed;
  std::string name;
  // Empty unless presence is Changed.
  std::vector<BucketChange> changes;  // of a changed structure
};

struct Comparison {
  bool unitsDiffer = false;
  bool nameDiffers = false;
  // The date flag and the name flag are reported, but they do not make the files count as
  // different.
  bool datesDiffer = false;
  std::vector<StructureDifference> differences;  // the first file's order, then the second's
  size_t same = 0;
  size_t onlyInFirst = 0;
  size_t onlyInSecond = 0;
  size_t changed = 0;

  // Only a unit mismatch or a structure difference makes the verdict "different"; a differing
  // library name or date alone still leaves the files the same.
  bool different() const { return unitsDiffer || !differences.empty(); }
};

Comparison compareLibraries(DigestedFile& first, DigestedFile& second) {
  Comparison result;
  const GdsLibrary& a = first.imported.header;
  const GdsLibrary& b = second.imported.header;
  // Units are compared with sameReal, not with ==.
  result.unitsDiffer = !sameReal(a.userUnit, b.userUnit) || !sameReal(a.meterUnit, b.meterUnit);
  result.nameDiffers = a.name != b.name;
  result.datesDiffer = a.bgnlib != b.bgnlib;

  // The keys are views into second's name storage, which outlives this map. emplace keeps the
  // first of two structures with the same name, so a later duplicate in the second file is never
  // matched and is reported as only in the second.
  std::unordered_map<std::string_view, size_t> inSecond;
  for (size_t i = 0; i < second.imported.structures.size(); ++i)
    inSecond.emplace(second.structureName(i), i);
  std::vector<bool> matched(second.imported.structures.size(), false);
  for (size_t i = 0; i < first.imported.structures.size(); ++i) {
    const std::string& name = first.structureName(i);
    const auto found = inSecond.find(name);
    if (found == inSecond.end()) {
      result.differences.push_back({Presence::OnlyInFirst, name, {}});
      ++result.onlyInFirst;
      continue;
    }
    const size_t j = found->second;
    matched[j] = true;
    // These are the buckets whose digests differ; when there are none, the structures count as the
    // same without being read again.
    const std::vector<DigestKey> keys = differingKeys(first.digests[i], second.digests[j]);
    if (keys.empty()) {
      ++result.same;
      continue;
    }
    ++result.changed;
    StructureDifference difference{Presence::Changed, name, {}};
    std::vector<ElementNote> before, after;
    // Details need both files to be reopenable; the second is re-read only if the first re-read
    // succeeded. Otherwise compareDigests gives the differences from the digests alone.
    if (first.readAgain && second.readAgain && noteStructure(first, i, keys, before) &&
        noteStructure(second, j, keys, after))
      difference.changes = compareNotes(std::move(before), std::move(after));
    else
      difference.changes = compareDigests(first.digests[i], second.digests[j]);
    result.differences.push_back(std::move(difference));
  }
  // Unmatched structures of the second file come after all of the first file's entries, in the
  // second file's order.
  for (size_t j = 0; j < second.imported.structures.size(); ++j)
    if (!matched[j]) {
      result.differences.push_back({Presence::OnlyInSecond, second.structureName(j), {}});
      ++result.onlyInSecond;
    }
  return result;
}

// To 12 significant digits: a value read from an 8-byte real shows as it was meant (1e-09, not
// 9.999999999999999e-10).
std::string number(double value) {
  // 32 bytes is enough for any double at 12 significant digits. The string is built from the range
  // that to_chars returns, so no terminating null is needed.
  char text[32];
  return std::string(
      text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 12).ptr);
}

// A BGNLIB date (six values from `from`) as "2024-01-31 12:00:00", or "none".
std::string dateText(const std::vector<int32_t>& values, size_t from) {
  // The accessed date starts at index 6, so it needs 12 values; a shorter list gives "none".
  if (values.size() < from + 6) return "none";
  // 96 bytes holds six full-width int32 values with their separators, so snprintf cannot truncate
  // even on odd dates.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", values[from], values[from + 1],
                values[from + 2], values[from + 3], values[from + 4], values[from + 5]);
  return text;
}

std::string bucketName(const DigestKey& key) {
  // For example, "boundary 1/0" for a geometry bucket, and just "sref" or "aref" for a reference
  // bucket.
  std::string name(kKindNames[key.kind]);
  if (!isReference(key))
    name += " " + std::to_string(key.layer) + "/" + std::to_string(key.datatype);
  return name;
}

std::string point(int32_t x, int32_t y) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

std::string referenceText(const ElementNote& note) {
  const ReferenceNote& r = note.reference;
  std::string text = "\"" + r.child + "\"";
  // An aref shows its columns by rows and all three of its points; an sref shows only its
  // placement point.
  if (note.key.kind == kArefKind)
    text += " " + std::to_string(r.columns) + " x " + std::to_string(r.rows) + " at " +
            point(r.xy[0], r.xy[1]) + ", " + point(r.xy[2], r.xy[3]) + ", " +
            point(r.xy[4], r.xy[5]);
  else
    text += " at " + point(r.xy[0], r.xy[1]);
  text += ", angle " + number(r.angle) + ", scale " + number(r.scale);
  if (r.reflection) text += ", reflected";
  return text;
}

// For example, "0.001 / 1e-09": the user unit, then meters per database unit.
std::string unitsText(const GdsLibrary& header) {
  return number(header.userUnit) + " / " + number(header.meterUnit);
}

// ---- The printed summary: every line of it is printed here. ----

void printHeaderLine(const char* which, const GdsLibrary& header) {
  sayQuoted(LineKind::Result, std::string(which) + ": library ", header.name,
            ", units " + unitsText(header) + ", modified " + dateText(header.bgnlib, 0) +
                ", accessed " + dateText(header.bgnlib, 6) + ".");
}

// For example, a count of 25 prints 10 lines and then "15 more removed."; the count is the full
// one, not notes.size().
void printReferences(const char* change, const std::vector<ElementNote>& notes, uint64_t count) {
  for (size_t i = 0; i < notes.size() && i < kListedInText; ++i)
    say(LineKind::Result, std::string("    ") + change + ": " + referenceText(notes[i]) + ".");
  if (count > kListedInText)
    say(LineKind::Result, "    " + std::to_string(count - kListedInText) + " more " + change + ".");
}

void printChange(const BucketChange& change) {
  std::string line = "  " + bucketName(change.key) + ": ";
  // Without a re-read there are only the digest counts, so this says why the elements are not
  // listed.
  if (!change.detailed) {
    line += "differs, " + std::to_string(change.added) + " more, " +
            std::to_string(change.removed) +
            " fewer; which elements differ needs a file that can be read again.";
    say(LineKind::Result, line);
    return;
  }
  line += std::to_string(change.added) + " added, " + std::to_string(change.removed) +
          " removed, within " + point(change.box[0], change.box[1]) + " to " +
          point(change.box[2], change.box[3]) + ".";
  say(LineKind::Result, line);
  printReferences("removed", change.removedElements, change.removed);
  printReferences("added", change.addedElements, change.added);
}

void printSummary(const DigestedFile& first, const DigestedFile& second, const Comparison& result) {
  const GdsLibrary& a = first.imported.header;
  const GdsLibrary& b = second.imported.header;
  // A unit mismatch is printed first, since it affects how every coordinate below should be read.
  if (result.unitsDiffer)
    say(LineKind::Result, "Units differ: " + unitsText(a) + " in the first, " + unitsText(b) +
                              " in the second (user unit / meters per database unit).");
  printHeaderLine("First", a);
  printHeaderLine("Second", b);
  say(LineKind::Result, std::string("Library header: name ") +
                            (result.nameDiffers ? "differs" : "the same") + ", units " +
                            (result.unitsDiffer ? "differ" : "the same") + ", dates " +
                            (result.datesDiffer ? "differ" : "the same") + ".");
  for (const StructureDifference& difference : result.differences) {
    switch (difference.presence) {
      case Presence::OnlyInFirst:
        sayQuoted(LineKind::Result, "Only in the first: ", difference.name, ".");
        break;
      case Presence::OnlyInSecond:
        sayQuoted(LineKind::Result, "Only in the second: ", difference.name, ".");
        break;
      case Presence::Changed:
        sayQuoted(LineKind::Result, "Changed: ", difference.name, ".");
        for (const BucketChange& change : difference.changes)
          printChange(change);
        break;
    }
  }
  // When the files are the same, only the count is printed.
  if (!result.different()) {
    say(LineKind::Result, "Same: " + std::to_string(result.same) +
                              (result.same == 1 ? " structure." : " structures."));
    return;
  }
  say(LineKind::Result, std::string("Different: ") +
                            (result.unitsDiffer ? "the units differ; " : "") +
                            std::to_string(result.onlyInFirst) + " only in the first, " +
                            std::to_string(result.onlyInSecond) + " only in the second, " +
                            std::to_string(result.changed) + " changed, " +
                            std::to_string(result.same) + " the same.");
}

// ---- The JSON result. ----

std::string boxJson(const BoundingBox& box) {
  return "[" + std::to_string(box[0]) + ", " + std::to_string(box[1]) + ", " +
         std::to_string(box[2]) + ", " + std::to_string(box[3]) + "]";
}

std::string headerJson(const DigestedFile& file) {
  const GdsLibrary& header = file.imported.header;
  return "{\"file\": " + jsonString(file.fileName) + ", \"library\": " + jsonString(header.name) +
         ", \"user_unit\": " + number(header.userUnit) +
         ", \"meter_unit\": " + number(header.meterUnit) +
         ", \"modified\": " + jsonString(dateText(header.bgnlib, 0)) +
         ", \"accessed\": " + jsonString(dateText(header.bgnlib, 6)) + "}";
}

// Lists at most kListedInJson references; the full counts remain in the "added" and "removed"
// fields.
std::string referencesJson(const std::vector<ElementNote>& notes) {
  std::string out = "[";
  for (size_t i = 0; i < notes.size() && i < kListedInJson; ++i) {
    const ReferenceNote& r = notes[i].reference;
    out += i ? ", " : "";
    out += "{\"child\": " + jsonString(r.child) + ", \"x\": " + std::to_string(r.xy[0]) +
           ", \"y\": " + std::to_string(r.xy[1]);
    if (notes[i].key.kind == kArefKind)
      out += ", \"columns\": " + std::to_string(r.columns) +
             ", \"rows\": " + std::to_string(r.rows) + ", \"column_point\": [" +
             std::to_string(r.xy[2]) + ", " + std::to_string(r.xy[3]) + "], \"row_point\": [" +
             std::to_string(r.xy[4]) + ", " + std::to_string(r.xy[5]) + "]";
    out += ", \"angle\": " + number(r.angle) + ", \"scale\": " + number(r.scale) +
           ", \"reflection\": " + (r.reflection ? "true" : "false") + "}";
  }
  return out + "]";
}

void writeJson(const DigestedFile& first, const DigestedFile& second, const Comparison& result,
               const TextSink& put) {
  std::string out = "{\n  \"verdict\": ";
  out += result.different() ? "\"different\"" : "\"same\"";
  out += ",\n  \"first\": " + headerJson(first) + ",\n  \"second\": " + headerJson(second);
  out += std::string(",\n  \"header\": {\"units_differ\": ") +
         (result.unitsDiffer ? "true" : "false") +
         ", \"name_differs\": " + (result.nameDiffers ? "true" : "false") +
         ", \"dates_differ\": " + (result.datesDiffer ? "true" : "false") + "}";
  out += ",\n  \"same\": " + std::to_string(result.same);
  // Collects the names with one presence, in the same order as result.differences.
  const auto names = [&](Presence presence) {
    std::string list = "[";
    bool any = false;
    for (const StructureDifference& difference : result.differences)
      if (difference.presence == presence) {
        list += (any ? ", " : "") + jsonString(difference.name);
        any = true;
      }
    return list + "]";
  };
  out += ",\n  \"only_in_first\": " + names(Presence::OnlyInFirst);
  out += ",\n  \"only_in_second\": " + names(Presence::OnlyInSecond);
  out += ",\n  \"changed\": [";
  bool any = false;
  for (const StructureDifference& difference : result.differences) {
    if (difference.presence != Presence::Changed) continue;
    out += any ? ",\n" : "\n";
    any = true;
    out += "    {\"name\": " + jsonString(difference.name) + ", \"differences\": [";
    for (size_t i = 0; i < difference.changes.size(); ++i) {
      const BucketChange& change = difference.changes[i];
      out += i ? ",\n" : "\n";
      out += "      {\"kind\": \"" + std::string(kKindNames[change.key.kind]) + "\"";
      if (!isReference(change.key))
        out += ", \"layer\": " + std::to_string(change.key.layer) +
               ", \"datatype\": " + std::to_string(change.key.datatype);
      // The box is null when there are no details, because only a re-read gives one.
      out += ", \"added\": " + std::to_string(change.added) +
             ", \"removed\": " + std::to_string(change.removed) +
             ", \"detailed\": " + (change.detailed ? "true" : "false") +
             ", \"box\": " + (change.detailed ? boxJson(change.box) : "null");
      // Reference lists appear only for detailed reference buckets.
      if (isReference(change.key) && change.detailed)
        out += ", \"added_references\": " + referencesJson(change.addedElements) +
               ", \"removed_references\": " + referencesJson(change.removedElements);
      out += "}";
    }
    // A structure with no changes closes on the same line; otherwise the closing bracket goes on a
    // line of its own.
    out += difference.changes.empty() ? "]}" : "\n    ]}";
    // Once the text passes 1 MiB it is handed to put and cleared, so memory use stays bounded. The
    // check runs after each structure, so one piece can go over by one structure.
    if (out.size() > (size_t{1} << 20)) {
      put(out);
      out.clear();
    }
  }
  out += any ? "\n  ]\n}\n" : "]\n}\n";
  put(out);
}

}  // namespace

Status compareFiles(const std::string& firstName, const std::string& secondName,
                    const std::string& outputName) {
  // Standard output (-o -) carries the JSON alone.
  const bool jsonOnStandardOutput = outputName == "-";
  // "-" and an empty name skip the checks; any other name must end in .json.
  if (!outputName.empty() && !jsonOnStandardOutput) {
    if (!namesJsonFile(outputName)) {
      sayQuoted(LineKind::Error, "Error: -rc writes its result as JSON: ", outputName,
                " does not end in \".json\".");
      return Status::Refused;
    }
    // Writing over one of the inputs is refused before anything is read.
    if (sameFile(firstName, outputName) || sameFile(secondName, outputName)) {
      sayQuoted(LineKind::Error, "Error: ", outputName,
                " is a file to compare, not a result to write.");
      return Status::Refused;
    }
  }
  // Both files at once, the second on a thread of its own whose lines are kept and printed
  // after the first's: the lines read as if one file was read after the other.
  DigestedFile first, second;
  first.fileName = firstName;
  second.fileName = secondName;
  Status secondRead = Status::Ok;
  KeptLines secondLines;
  std::thread secondReader;
  try {
    // The lambda captures by reference; second, secondRead and secondLines all outlive the join
    // below.
    secondReader = std::thread([&] {
      // Holds back the second file's lines while its reading thread runs.
      const KeptLines::Keeping keeping(secondLines);
      secondRead = readDigests(second);
    });
  } catch (const std::system_error&) {
    // If the thread could not be started, the second file is read on this thread after the first,
    // with its lines printed straight away.
    secondRead = Status::Ok;  // no thread to spare: one after the other
  }
  const Status firstRead = readDigests(first);
  if (secondReader.joinable())
    secondReader.join();
  else
    secondRead = readDigests(second);
  // The kept lines are printed after the first file's lines, so the output reads as one file after
  // the other.
  secondLines.release();
  // Names each file that was not read whole and returns the worse of the two statuses; nothing is
  // compared in that case.
  if (firstRead != Status::Ok || secondRead != Status::Ok) {
    for (const DigestedFile* file : {&first, &second})
      if ((file == &first ? firstRead : secondRead) != Status::Ok)
        sayQuoted(LineKind::Error, "Not compared: ", file->fileName, " was not read whole.");
    return worse(firstRead, secondRead);
  }
  const Comparison result = compareLibraries(first, second);
  // With -o - standard output carries the JSON alone, so the printed summary is left out.
  if (!jsonOnStandardOutput) printSummary(first, second, result);
  if (!outputName.empty()) {
    if (!writeFileInPieces(outputName,
                           [&](const TextSink& put) { writeJson(first, second, result, put); })) {
      sayCannotWrite(outputName);
      return Status::WriteFailed;
    }
    sayQuoted(LineKind::Progress, "Creating ", outputName, " done.");
  }
  // Different is what the dispatcher maps to exit status 3.
  return result.different() ? Status::Different : Status::Ok;
}

}  // namespace tessel
