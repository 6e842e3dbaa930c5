#include "import/library_reader.h"

#include <algorithm>
#include <utility>

#include "import/record_feed.h"
#include "import/structure_cutter.h"
#include "import/structure_parser.h"
#include "stream/console.h"
#include "stream/decode.h"
#include "stream/diagnostics.h"
#include "stream/parallel.h"

namespace tessel {

void reportRedefinition(std::string_view name, RecordPosition start) {
  MessageSink().report("Error: Structure \"" + std::string(name) + "\" is defined more than once.",
                       start, std::nullopt);
}

namespace {

// Consecutive structures are cut and parsed together, about this many bytes at a time, so that
// a file of a million tiny ones is not a million hand-overs between threads.
constexpr size_t kBatchBytes = size_t{256} << 10;
// A structure up to this size is held whole and parsed on any thread; a larger one is parsed on
// the reading thread, part after part, so that it is never held whole.
constexpr size_t kLargestHeld = size_t{4} << 20;

// Library records of GDSII that the library has no field for.
bool isUnkeptLibraryRecord(RecordCode code) {
  switch (code) {
    case rec::REFLIBS:
    case rec::FONTS:
    case rec::ATTRTABLE:
    case 0x3602:  // FORMAT
    case 0x3706:  // MASK
    case 0x3800:  // ENDMASKS
    case 0x3902:  // LIBDIRSIZE
    case 0x3A06:  // SRFNAME
    case 0x3B02:  // LIBSECUR
      return true;
    default:
      return false;
  }
}

// Structures cut from the file, the library-level lines before them, and their parsing.
struct Batch {
  std::string textBefore;
  HeldRecords records;   // of its structures, where the reader read them
  RecordPosition first;  // where its first record stands
  std::vector<ElementCounts> counts;
  ReadStatus endStatus = ReadStatus::End;  // the input's end, when it ends inside the batch
  bool parsed = false;                     // parsed as it was cut: a structure too large to hold
  std::vector<std::unique_ptr<StructureRead>> results;
  size_t resultCount = 0;

  void clear() {
    textBefore.clear();
    records.clear();
    counts.clear();
    endStatus = ReadStatus::End;
    parsed = false;
    resultCount = 0;
  }
  StructureRead& nextResult(const library_reading::Plan& plan) {
    if (resultCount == results.size()) results.push_back(plan.make());
    StructureRead& result = *results[resultCount++];
    result.messages.clear();
    result.damaged = false;
    return result;
  }
};

class LibraryReader {
 public:
  LibraryReader(RecordReader& reader, const library_reading::Plan& plan, GdsLibrary& library)
      : reader_(reader),
        plan_(plan),
        library_(library),
        inPlace_(plan.parseWhileReading && !plan.keepStructures),
        threads_(plan.keepStructures || inPlace_ ? 1 : std::max(1u, plan.threads)),
        parsers_(threads_),
        scratch_(threads_),
        outline_(threads_),
        feed_(reader) {
    for (PartOutline& outline : outline_)
      outline.pathPoints = plan.pathPoints;
  }

  bool run() {
    // Two batches a thread: the reading thread cuts ahead while the others parse, instead of
    // parsing a batch itself while a helper waits for the next one.
    runInOrder<Batch>(
        threads_, 2 * size_t{threads_}, [this](Batch& batch) { return make(batch); },
        [this](Batch& batch, unsigned thread) { work(batch, thread); },
        [this](Batch& batch) { use(batch); });
    return !damaged_;
  }

 private:
  // Reads library-level records up to the next structures, which it cuts into the batch.
  bool make(Batch& batch) {
    if (finished_) return false;
    batch.clear();
    if (large_.pending) {
      readLargeStructure(batch);
      return true;
    }
    MessageSink text(batch.textBefore);
    StructureParser& parser = libraryParser_;
    for (;;) {
      if (parser.step(feed_, text) != ReadStatus::Record) {
        // The end of the input, or a record that cannot be decoded: the reading stops here.
        damaged_ = true;
        finished_ = true;
        return true;
      }
      const std::vector<int32_t>& ints = parser.ints();
      switch (parser.code()) {
        case rec::HEADER:
          parser.firstInt(library_.version, text);
          break;
        case rec::BGNLIB:
          library_.bgnlib.insert(library_.bgnlib.end(), ints.begin(), ints.end());
          break;
        case rec::LIBNAME:
          library_.name = parser.text();
          break;
        case rec::UNITS:
          if (parser.hasValues(parser.reals().size(), 2, text)) {
            library_.userUnit = parser.reals()[0];
            library_.meterUnit = parser.reals()[1];
          }
          break;
        case rec::ENDLIB:
          finished_ = true;
          // Compressed data is only known to be sound at the end of its last member.
          if (const ReadStatus rest = reader_.checkRest(); rest != ReadStatus::End) {
            text.report(readStatusMessage(rest), reader_.nextPosition(), std::nullopt);
            damaged_ = true;
            return true;
          }
          text.line(LineKind::Progress, "Reached end of library.");
          return true;
        case rec::BGNSTR:
          if (inPlace_)
            readInPlace(batch);
          else
            cutStructures(batch);
          return true;
        case rec::GENERATIONS:
          parser.firstInt(library_.generations, text);
          break;
        default:
          // The library records GDSII defines that the library does not keep (REFLIBS, FONTS
          // and the like) leave every structure whole; any other record here is damage.
          if (isUnkeptLibraryRecord(parser.code()))
            parser.reportUnkept(text);
          else
            parser.reportUnrecognized(text);
          break;
      }
      // A record reported at this level (too few values, or one that has no place here).
      damaged_ = damaged_ || parser.damaged();
    }
  }

  // Cuts the structure whose BGNSTR was just read, and those that follow it directly, into the
  // batch.
  void cutStructures(Batch& batch) {
    batch.first = reader_.lastPosition();
    const RecordView& bgnstr = feed_.last();
    batch.records.add(reader_, bgnstr.span());
    RecordPosition start = batch.first;  // of the structure being cut
    size_t bgnstrLength = bgnstr.length;
    for (;;) {
      const size_t from = batch.records.size() - bgnstrLength;
      StructureCut cut;
      cut.bytes = bgnstrLength;
      const ReadStatus status = cutStructure(reader_, cut, batch.records, kLargestHeld);
      if (status != ReadStatus::Record) {  // the input ends inside the structure
        batch.counts.push_back(cut.counts);
        batch.endStatus = status;
        finished_ = true;
        return;
      }
      if (!cut.ended) {  // too large to hold: read part after part, after the ones before it
        large_.pending = true;
        large_.start = start;
        large_.cut = cut;
        large_.bytes = batch.records.takeFrom(from);
        if (batch.counts.empty()) readLargeStructure(batch);
        return;
      }
      batch.counts.push_back(cut.counts);
      if (batch.records.size() >= kBatchBytes) return;
      // A structure that follows directly joins the batch.
      bool another = false;
      start = reader_.nextPosition();
      reader_.walk(
          [&](const RecordView& record) {
            if (record.code() != rec::BGNSTR || !isSound(record.bytes, record.length))
              return Walk::Stop;
            another = true;
            bgnstrLength = record.length;
            return Walk::TakeAndStop;
          },
          [&](std::span<const uint8_t> run) { batch.records.add(reader_, run); });
      if (!another) return;
    }
  }

  // Reads the structure too large to hold, on this thread, handing its elements to the work
  // part after part; its first records were cut already.
  void readLargeStructure(Batch& batch) {
    readOnThisThread(batch, large_.start,
                     [&](StructureParser& parser, MessageSink& out, GdsStructure& structure,
                         const StructurePart* parts) {
                       return readStructureInParts(reader_, large_.bytes, large_.start, large_.cut,
                                                   parser, out, structure, parts, outlineFor(0));
                     });
    large_.pending = false;
    large_.bytes = std::vector<uint8_t>();
  }

  // Reads the structure whose BGNSTR was just read, on this thread, straight from the reader.
  void readInPlace(Batch& batch) {
    readOnThisThread(batch, reader_.lastPosition(),
                     [&](StructureParser& parser, MessageSink& out, GdsStructure& structure,
                         const StructurePart* parts) {
                       return readStructureInPlace(reader_, parser, out, structure, parts,
                                                   outlineFor(0));
                     });
  }

  // The structure starting at `start` as the batch's only one, read on this thread by
  // `read(parser, out, structure, parts)`, which returns how the input stands after it.
  template <class Read>
  void readOnThisThread(Batch& batch, RecordPosition start, Read&& read) {
    batch.parsed = true;
    batch.first = start;
    StructureRead& result = batch.nextResult(plan_);
    MessageSink out(result.messages);
    StructureParser& parser = parsers_[0];
    parser.setDamaged(false);
    result.start = start;
    bool first = true;
    const StructurePart parts = [&](GdsStructure& part, bool last) {
      if (plan_.work) plan_.work(0, part, outline_[0], first, last, result);
      first = false;
    };
    GdsStructure& structure = plan_.keepStructures ? result.structure : scratch_[0];
    if (read(parser, out, structure, plan_.keepStructures ? nullptr : &parts) != ReadStatus::Record)
      finished_ = true;
    result.size = reader_.nextPosition().offset - start.offset;
    result.damaged = parser.damaged();
    if (!plan_.keepStructures) parser.forgetTexts();
  }

  // Parses the batch's structures; on any thread.
  void work(Batch& batch, unsigned thread) {
    if (batch.parsed) return;
    StructureParser& parser = parsers_[thread];
    BytesFeed feed = recordsFeed(batch.records, batch.first, batch.endStatus);
    // One receiver of parts for the whole batch: made per structure it would cost an
    // allocation each.
    StructureRead* current = nullptr;
    bool first = true;
    const StructurePart parts = [&](GdsStructure& part, bool last) {
      if (plan_.work) plan_.work(thread, part, outline_[thread], first, last, *current);
      first = false;
    };
    for (size_t i = 0; !feed.atEnd(); ++i) {
      StructureRead& result = batch.nextResult(plan_);
      MessageSink out(result.messages);
      parser.setDamaged(false);
      result.start = feed.nextPosition();
      // A structure not kept is read into the thread's own, whose lists keep their storage, and
      // handed to the work part after part.
      GdsStructure& structure = plan_.keepStructures ? result.structure : scratch_[thread];
      current = &result;
      first = true;
      parser.readStructure(feed, out, structure,
                           i < batch.counts.size() ? &batch.counts[i] : nullptr,
                           plan_.keepStructures ? nullptr : &parts, outlineFor(thread));
      result.size = feed.nextPosition().offset - result.start.offset;
      result.damaged = parser.damaged();
      if (plan_.keepStructures && plan_.work)
        plan_.work(thread, structure, outline_[thread], true, true, result);
      if (!plan_.keepStructures) parser.forgetTexts();
    }
  }

  // Where the thread's parser puts the outline of its parts, when the work asks for it.
  PartOutline* outlineFor(unsigned thread) {
    return plan_.outline && !plan_.keepStructures ? &outline_[thread] : nullptr;
  }

  // Prints the batch's lines and hands its structures over; in file order.
  void use(Batch& batch) {
    if (!plan_.quiet) MessageSink().replay(batch.textBefore);
    for (size_t i = 0; i < batch.resultCount; ++i) {
      StructureRead& result = *batch.results[i];
      if (!plan_.quiet) MessageSink().replay(result.messages);
      damaged_ = damaged_ || result.damaged;
      plan_.take(result);
    }
  }

  RecordReader& reader_;
  const library_reading::Plan& plan_;
  GdsLibrary& library_;
  const bool inPlace_;  // each structure parsed as it is read, on this thread
  const unsigned threads_;
  StructureParser libraryParser_;         // the library-level records, on the reading thread
  std::vector<StructureParser> parsers_;  // one per thread; the reading thread's first
  // One per thread: the structures read for the work alone, whose elements stay on the thread.
  std::vector<GdsStructure> scratch_;
  std::vector<PartOutline> outline_;  // one per thread, empty unless the work asks for it
  ReaderFeed feed_;
  bool finished_ = false;
  bool damaged_ = false;
  // A structure too large to hold, cut so far.
  struct {
    bool pending = false;
    RecordPosition start;
    StructureCut cut;
    std::vector<uint8_t> bytes;
  } large_;
};

}  // namespace

namespace library_reading {

bool readLibrary(RecordReader& reader, const Plan& plan, GdsLibrary& library) {
  LibraryReader libraryReader(reader, plan, library);
  return libraryReader.run();
}

}  // namespace library_reading

}  // namespace tessel
