// Real files damaged one way at a time: cut at every byte, single bytes changed (lengths, record
// types, data types, payload bytes) and single bits of record headers flipped, with a fixed
// seed. Each damaged file goes in process through what -i, -r, -rs and -rw run, and through an
// import into the model; every run must end and give a result of its kind, a flipped header bit
// must never lose a structure or an element behind a success, and a rewrite of a damaged file
// must leave the output file that was there untouched. Under the sanitizer build any
// out-of-bounds access or undefined behaviour on the way fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <span>

#include "commands/examples.h"
#include "commands/interpret.h"
#include "commands/model_read.h"
#include "commands/rewrite.h"
#include "commands/summary_read.h"
#include "export/writer.h"
#include "hierarchy/diagram.h"
#include "hierarchy/roots.h"
#include "hierarchy/structure_report.h"
#include "stream/byte_source.h"
#include "support/model_views.h"
#include "support/report_text.h"
#include "support/support.h"

namespace tessel::testing {
namespace {

// Standard output goes to /dev/null while the object lives: the readers print a line per
// record, and tens of thousands of runs would flood the test log.
class DiscardStandardOutput {
 public:
  DiscardStandardOutput() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~DiscardStandardOutput() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// One damaged file through the code behind -i, -r and -rw.
void runAllActions(const Bytes& bytes, const std::string& output, const std::string& what) {
  const std::span<const uint8_t> view(bytes.data(), bytes.size());
  {
    MemorySource source(view);
    const Status result = interpretStream(source, "damaged.gds");
    ASSERT_TRUE(result == Status::Ok || result == Status::Damaged) << what;
  }
  {
    MemorySource source(view);
    GdsLibrary library;
    const Status result = importStream(library, source, "damaged.gds");
    ASSERT_TRUE(result == Status::Ok || result == Status::Damaged) << what;
    ASSERT_LE(findRootStructures(library).size(), library.structures.size()) << what;
    ASSERT_EQ(writeLibrary(library, output), Status::Ok) << what;
  }
  {
    MemorySource source(view);
    SummaryImport imported;
    const Status result = importSummaries(source, "damaged.gds", imported);
    ASSERT_TRUE(result == Status::Ok || result == Status::Damaged) << what;
    ASSERT_LE(findRootStructures(imported.structures, imported.names).size(),
              imported.structures.size())
        << what;
    ASSERT_FALSE(dotText(collectGraph(imported.structures, imported.names)).empty()) << what;
    // Read as an inflated file is, the same structures and boxes.
    BusySource busy(view);
    SummaryImport inPlace;
    ASSERT_EQ(importSummaries(busy, "damaged.gds", inPlace), result) << what;
    ASSERT_EQ(inPlace.structures.size(), imported.structures.size()) << what;
    ASSERT_EQ(inPlace.boxes.boxes, imported.boxes.boxes) << what;
  }
  {
    // The structure report, with its statistics and exact boxes.
    MemorySource source(view);
    SummaryImport imported;
    imported.forReport = true;
    const Status result = importSummaries(source, "damaged.gds", imported);
    const ReportInput input{imported.header, imported.structures, imported.names, imported.boxes,
                            result == Status::Ok};
    ASSERT_FALSE(structureReportTable(input).empty()) << what;
    ASSERT_FALSE(structureReportJson(input).empty()) << what;
  }
  {
    // A failed rewrite leaves the file that was there as it was.
    const Bytes existing = {'o', 'l', 'd'};
    writeBytes(output, existing);
    MemorySource source(view);
    const Status result = rewriteStream(source, "damaged.gds", output);
    if (result != Status::Ok) {
      ASSERT_EQ(result, Status::Damaged) << what;
      ASSERT_EQ(readBytes(output), existing) << what;
    }
  }
}

// Offsets of the record headers while the framing holds.
std::vector<size_t> recordOffsets(const Bytes& bytes) {
  std::vector<size_t> offsets;
  size_t pos = 0;
  while (pos + 4 <= bytes.size()) {
    const size_t length = size_t{bytes[pos]} << 8 | bytes[pos + 1];
    if (length < 4 || pos + length > bytes.size()) break;
    offsets.push_back(pos);
    pos += length;
  }
  return offsets;
}

size_t elementCount(const GdsLibrary& library) {
  size_t count = 0;
  for (const GdsStructure& s : library.structures)
    count += s.boundaries.size() + s.paths.size() + s.srefs.size() + s.arefs.size() +
             s.texts.size() + s.nodes.size() + s.boxes.size();
  return count;
}

// A file with one bit of a record header flipped is read whole only with every structure and
// element of the original: a damaged record never loses one behind a success.
void expectNoLossBehindSuccess(const Bytes& original, const Bytes& damaged,
                               const std::string& what) {
  GdsLibrary whole, read;
  {
    MemorySource source(std::span<const uint8_t>(original.data(), original.size()));
    ASSERT_EQ(importStream(whole, source, "original.gds"), Status::Ok) << what;
  }
  MemorySource source(std::span<const uint8_t>(damaged.data(), damaged.size()));
  if (importStream(read, source, "damaged.gds") != Status::Ok) return;
  EXPECT_GE(read.structures.size(), whole.structures.size()) << what;
  EXPECT_GE(elementCount(read), elementCount(whole)) << what;
}

void sweep(const Bytes& original, const std::string& name, const std::string& output) {
  ASSERT_FALSE(original.empty()) << name;
  // Every truncation point, the empty file included.
  for (size_t cut = 0; cut < original.size(); ++cut) {
    runAllActions(Bytes(original.begin(), original.begin() + static_cast<long>(cut)), output,
                  name + " cut at " + std::to_string(cut));
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Single-byte changes: a length byte, the record type, the data type or a payload byte of a
  // record, to a random value or to a small one.
  const std::vector<size_t> offsets = recordOffsets(original);
  ASSERT_FALSE(offsets.empty()) << name;
  std::mt19937 random(20240517);
  for (int change = 0; change < 300; ++change) {
    const size_t record = offsets[random() % offsets.size()];
    const size_t length = size_t{original[record]} << 8 | original[record + 1];
    size_t at = record;
    switch (change % 4) {
      case 0:
        at = record + random() % 2;
        break;
      case 1:
        at = record + 2;
        break;
      case 2:
        at = record + 3;
        break;
      default:
        at = length > 4 ? record + 4 + random() % (length - 4) : record + random() % 4;
        break;
    }
    Bytes damaged = original;
    const uint8_t value = static_cast<uint8_t>(random() % 2 ? random() % 256 : random() % 8);
    damaged[at] = value == damaged[at] ? static_cast<uint8_t>(value ^ 0x01) : value;
    runAllActions(damaged, output,
                  name + " byte " + std::to_string(at) + " set to " + std::to_string(damaged[at]));
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Single bits of record headers flipped, sampled: lengths that grow over the records after
  // them or shrink into their own payload, record types and data types one bit away.
  for (int flip = 0; flip < 150; ++flip) {
    const size_t at = offsets[random() % offsets.size()] + random() % 4;
    Bytes damaged = original;
    damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    const std::string what =
        name + " byte " + std::to_string(at) + " set to " + std::to_string(damaged[at]);
    runAllActions(damaged, output, what);
    if (::testing::Test::HasFatalFailure()) return;
    expectNoLossBehindSuccess(original, damaged, what);
  }
}

TEST(DamageSweep, ExampleFilesCutAndChanged) {
  TempDir dir;
  const std::string first = dir.file("example1.gds");
  const std::string second = dir.file("example2.gds");
  {
    DiscardStandardOutput quiet;
    ASSERT_EQ(writeExample1(first), Status::Ok);
    ASSERT_EQ(writeExample2(first, second), Status::Ok);
  }
  for (const auto& path : {first, second}) {
    const Bytes bytes = readBytes(path);
    DiscardStandardOutput quiet;
    sweep(bytes, path, dir.file("out.gds"));
    if (HasFatalFailure()) return;
  }
}

TEST(DamageSweep, RealFilesCutAndChanged) {
  const auto files = corpusFiles();
  TESSEL_SKIP_WITHOUT_CORPUS(files);
  // Small files with references, arrays, paths and texts between them.
  const char* chosen[] = {"sky130_fd_sc_hd__a21oi_1.gds", "gds_alm_au3.gds", "algo_comb.gds",
                          "drc_drcSimpleTests_33.gds"};
  TempDir dir;
  int swept = 0;
  for (const auto& path : files) {
    if (std::find_if(std::begin(chosen), std::end(chosen),
                     [&](const char* name) { return path.filename() == name; }) == std::end(chosen))
      continue;
    const Bytes bytes = readBytes(path.string());
    DiscardStandardOutput quiet;
    sweep(bytes, path.string(), dir.file("out.gds"));
    if (HasFatalFailure()) return;
    ++swept;
  }
  EXPECT_GE(swept, 2) << "the chosen files are missing from the corpus";
}

}  // namespace
}  // namespace tessel::testing
