// Reading a stream file's library level: the header records, and every structure, cut from the
// file by its record headers, parsed on every core and handed over in file order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/library.h"
#include "model/part_outline.h"
#include "stream/record_reader.h"

namespace tessel {

// What the reading of one structure left.
// Reports a structure whose name an earlier one bears, at its BGNSTR: a library holds one
// structure of a name, so the file cannot be read whole.
void reportRedefinition(std::string_view name, RecordPosition start);

struct StructureRead {
  RecordPosition start;    // of its BGNSTR
  uint64_t size = 0;       // the bytes of its records
  std::string messages;    // its lines, in order
  bool damaged = false;    // a record could not be read, or the input ended inside it
  GdsStructure structure;  // when structures are kept

  // The reader holds its slots as StructureRead and lets go of them as such.
  virtual ~StructureRead() = default;
};

// One structure as its reading and the work on it left it, handed over in file order. The
// reader neither reads nor sets `result`: it is the work's, and a slot is used again for a later
// structure, so the work sets it afresh for each.
template <class Result>
struct ParsedStructure : StructureRead {
  Result result{};
};

// Work on a structure on the thread that parsed it: with the structure whole (`first` and
// `last`), or, for one too large to hold, with one part of its elements after the other. With
// ReadPlan::outline, the part's SREFs, boundaries and paths are in `outline` rather than in it.
template <class Result>
using StructureWork =
    std::function<void(unsigned thread, GdsStructure& part, const PartOutline& outline, bool first,
                       bool last, Result& result)>;

template <class Result>
struct ReadPlan {
  // Keeps every structure whole. A kept structure shares its texts with the table of the parser
  // that read it, so such a read runs on the reading thread alone.
  bool keepStructures = false;
  // For work that only sums elements up, on structures not kept: see PartOutline.
  bool outline = false;
  // With `outline`: the points of paths are kept too (see PartOutline).
  bool pathPoints = false;
  // Parses each structure on the reading thread as it is read, straight from the reader's
  // buffer, instead of cutting it out for the other threads: for light work on a source that
  // keeps a core busy itself, where cutting would cost the reading thread more than the other
  // threads save.
  bool parseWhileReading = false;
  // The lines of the structures are not printed: an earlier reading of the same bytes printed
  // them.
  bool quiet = false;
  StructureWork<Result> work;
  unsigned threads = 1;
};

namespace library_reading {

// The reading itself, for every kind of result: `make` gives the slots the reader fills and
// hands to `work` and `take`.
struct Plan {
  bool keepStructures = false;
  bool outline = false;
  bool pathPoints = false;
  bool parseWhileReading = false;
  bool quiet = false;
  unsigned threads = 1;
  std::function<std::unique_ptr<StructureRead>()> make;
  std::function<void(unsigned thread, GdsStructure& part, const PartOutline& outline, bool first,
                     bool last, StructureRead& read)>
      work;
  std::function<void(StructureRead& read)> take;
};
bool readLibrary(RecordReader& reader, const Plan& plan, GdsLibrary& library);

}  // namespace library_reading

// Reads the library from `reader`: the header records' values into `library` (its structures
// are left alone), every structure to `take`, in file order, on the reading thread. Every line
// goes to standard output in file order. `take` is called with a ParsedStructure<Result>&. Returns
// true when the library was read to its ENDLIB without a damaged record.
template <class Result, class Take>
bool readLibrary(RecordReader& reader, const ReadPlan<Result>& plan, GdsLibrary& library,
                 Take&& take) {
  // Every slot is made here as a ParsedStructure<Result>, so each one handed back is one.
  library_reading::Plan untyped;
  untyped.keepStructures = plan.keepStructures;
  untyped.outline = plan.outline;
  untyped.pathPoints = plan.pathPoints;
  untyped.parseWhileReading = plan.parseWhileReading;
  untyped.quiet = plan.quiet;
  untyped.threads = plan.threads;
  untyped.make = [] { return std::make_unique<ParsedStructure<Result>>(); };
  if (plan.work)
    untyped.work = [&plan](unsigned thread, GdsStructure& part, const PartOutline& outline,
                           bool first, bool last, StructureRead& read) {
      plan.work(thread, part, outline, first, last,
                static_cast<ParsedStructure<Result>&>(read).result);
    };
  untyped.take = [&take](StructureRead& read) {
    take(static_cast<ParsedStructure<Result>&>(read));
  };
  return library_reading::readLibrary(reader, untyped, library);
}

}  // namespace tessel
