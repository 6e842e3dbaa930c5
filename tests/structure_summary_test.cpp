// A structure's summary counts each child once, under its name, however its references were read:
// placed from a stream or held in the model, with short names, long ones and the empty one, and
// after the summarizer's table of names was emptied for a structure of many children.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/model_read.h"
#include "commands/summary_read.h"
#include "hierarchy/structure_summary.h"
#include "stream/byte_source.h"
#include "support/support.h"

namespace tessel::testing {
namespace {

struct Child {
  std::string name;
  uint64_t srefs;
  uint32_t arefs;
  bool operator==(const Child&) const = default;
};
using Children = std::vector<std::vector<Child>>;  // per structure

Children childrenOf(const SummaryList& structures, const NameTable& names) {
  Children children;
  for (const StructureSummary& structure : structures) {
    children.emplace_back();
    for (const ChildReferences& child : structure.children)
      children.back().push_back({names.name(child.name), child.srefs, child.arefs});
  }
  return children;
}

Children throughTheStream(const Bytes& bytes) {
  SummaryImport imported;
  captureOutput([&] {
    MemorySource source(bytes);
    importSummaries(source, "in.gds", imported);
  });
  return childrenOf(imported.structures, imported.names);
}

Children throughTheModel(const Bytes& bytes) {
  GdsLibrary library;
  captureOutput([&] {
    MemorySource source(bytes);
    importStream(library, source, "in.gds");
  });
  NameTable names;
  SummaryList structures;
  summarizeLibrary(library, names, structures);
  return childrenOf(structures, names);
}

TEST(StructureSummary, ChildrenAreCountedOncePerName) {
  const std::string longName = "a_cell_named_on_and_on_past_thirty_two_bytes";
  StreamBuilder file;
  file.libraryHeader().beginStructure("TOP");
  // Quarter turns, reflected or not, a scale and an odd angle: the groups of one child differ.
  for (int i = 0; i < 12; ++i) {
    file.none(rec::SREF).text(rec::SNAME, i % 3 == 0 ? longName : i % 3 == 1 ? "A" : "");
    if (i % 4 == 1) file.bits(rec::STRANS, 0x8000);
    if (i % 5 == 2) file.real8(rec::MAG, {0x4120000000000000ULL});    // 2
    if (i % 4 == 3) file.real8(rec::ANGLE, {0x425A000000000000ULL});  // 90
    if (i == 7) file.real8(rec::ANGLE, {0x422D000000000000ULL});      // 45
    file.int4(rec::XY, {i, -i}).none(rec::ENDEL);
  }
  file.none(rec::AREF).text(rec::SNAME, "B").int2(rec::COLROW, {2, 3});
  file.int4(rec::XY, {0, 0, 20, 0, 0, 30}).none(rec::ENDEL);
  file.none(rec::AREF).text(rec::SNAME, "A").int2(rec::COLROW, {1, 1});
  file.int4(rec::XY, {0, 0, 10, 0, 0, 10}).none(rec::ENDEL);
  file.endStructure();
  // Past the names the summarizer keeps from one structure to the next.
  file.beginStructure("MANY");
  for (int i = 0; i < 20000; ++i)
    file.sref("C" + std::to_string(i), i, i);
  file.endStructure();
  file.beginStructure("AFTER").sref("C5", 0, 0).sref(longName, 0, 0).sref("C5", 1, 1);
  file.endStructure();
  for (const std::string& name : {longName, std::string("A"), std::string("B")})
    file.beginStructure(name).boundary(1, {0, 0, 1, 0, 1, 1, 0, 0}).endStructure();
  const Bytes bytes = file.endLibrary().bytes();

  const Children stream = throughTheStream(bytes);
  ASSERT_EQ(stream.size(), 6u);
  const std::vector<Child> top = {{longName, 4, 0}, {"A", 4, 1}, {"", 4, 0}, {"B", 0, 1}};
  EXPECT_EQ(stream[0], top);
  ASSERT_EQ(stream[1].size(), 20000u);
  EXPECT_EQ(stream[1][19999], (Child{"C19999", 1, 0}));
  const std::vector<Child> after = {{"C5", 2, 0}, {longName, 1, 0}};
  EXPECT_EQ(stream[2], after);
  EXPECT_EQ(stream, throughTheModel(bytes));
}

}  // namespace
}  // namespace tessel::testing
