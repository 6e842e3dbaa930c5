#include "commands/rewrite.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "commands/summary_read.h"
#include "export/writer.h"
#include "import/library_reader.h"
#include "stream/diagnostics.h"
#include "stream/output_file.h"
#include "stream/parallel.h"
#include "stream/status.h"

namespace tessel {

namespace {

// The sinks of structures already written, kept for the structures encoded after them: filling
// a kept sink costs no fresh pages, where a new one costs a page fault every 4 KB. Only a few
// megabytes are kept, so that the sinks of a few huge structures are not all held.
class SpareSinks {
 public:
  // The largest sink kept, emptied, or null when none is: the size of a structure is not known
  // before it is encoded, and a sink too small grows by copying.
  std::unique_ptr<RecordSink> take() {
    if (count_.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard lock(mutex_);
    if (sinks_.empty()) return nullptr;
    const auto largest = std::max_element(sinks_.begin(), sinks_.end(), [](auto& a, auto& b) {
      return a->capacity() < b->capacity();
    });
    std::unique_ptr<RecordSink> sink = std::move(*largest);
    *largest = std::move(sinks_.back());
    sinks_.pop_back();
    kept_ -= sink->capacity();
    count_.store(sinks_.size(), std::memory_order_relaxed);
    return sink;
  }
  // Keeps `sink` if there is room; otherwise it is freed.
  void giveBack(std::unique_ptr<RecordSink> sink) {
    if (!sink) return;
    const size_t size = sink->capacity();
    std::lock_guard lock(mutex_);
    if (kept_ + size > kMostKept) return;
    kept_ += size;
    sinks_.push_back(std::move(sink));
    count_.store(sinks_.size(), std::memory_order_relaxed);
  }

 private:
  static constexpr size_t kMostKept = size_t{16} << 20;
  std::mutex mutex_;
  std::vector<std::unique_ptr<RecordSink>> sinks_;
  size_t kept_ = 0;                // their capacity, in bytes
  std::atomic<size_t> count_ = 0;  // how many are kept: looked at without the lock
};

// The library header as the writer writes it, with the lines of what it refused.
struct EncodedHeader {
  std::vector<uint8_t> bytes;
  std::string messages;
};

EncodedHeader encodeHeader(const GdsLibrary& header) {
  RecordSink sink;
  sink.keepMessages();
  GdsWriter(sink).writeLibraryHeader(header.name, header.userUnit, header.meterUnit);
  return {{sink.bytes().begin(), sink.bytes().end()}, sink.messages()};
}

}  // namespace

Status rewriteStream(ByteSource& source, const std::string& inputName,
                     const std::string& outputName) {
  OutputFile file;
  const bool opened = file.open(outputName);
  std::unique_ptr<RecordSink> output;
  if (opened && file.compressor())
    output = std::make_unique<RecordSink>(*file.compressor());
  else if (opened)
    output = std::make_unique<RecordSink>(file.fd());
  if (opened && file.replacesExisting()) output->startWritebackEarly();

  // Each structure is summed up and encoded on the thread that parsed it, and its bytes are
  // written in file order as soon as it enters the library.
  struct Encoded {
    StructureSummary summary;
    std::vector<uint8_t> bytes;        // the structure, or its first records
    std::unique_ptr<RecordSink> body;  // the rest of a large structure
    std::string messages;              // of the records the writer refused
  };
  SummaryImport imported;
  SummaryBuilder builder(source, inputName, imported);
  std::vector<StructureEncoder> encoders(builder.threads());
  std::string refusals;  // of the structures, printed after the import's lines
  EncodedHeader written;
  bool headerWritten = false;
  SpareSinks spares;
  ReadPlan<Encoded> plan;
  plan.threads = builder.threads();
  plan.work = [&](unsigned thread, GdsStructure& part, const PartOutline& outline, bool first,
                  bool last, Encoded& encoded) {
    builder.summarize(thread, part, outline, first, last, encoded.summary);
    if (!opened) return;
    StructureEncoder& encoder = encoders[thread];
    if (first) encoder.begin(encoder.hasBody() ? nullptr : spares.take());
    encoder.add(part);
    if (last) encoder.finish(part, encoded.bytes, encoded.body, encoded.messages);
  };
  RecordReader reader(source);
  const bool whole =
      readLibrary(reader, plan, imported.header, [&](ParsedStructure<Encoded>& parsed) {
        Encoded& encoded = parsed.result;
        if (!builder.take(parsed, std::move(encoded.summary)) || !opened) return;
        if (!headerWritten) {
          written = encodeHeader(imported.header);
          output->put(written.bytes);
          headerWritten = true;
        }
        refusals += encoded.messages;
        output->put(encoded.bytes);
        encoded.bytes = std::vector<uint8_t>();
        if (encoded.body) {
          output->put(encoded.body->bytes());
          // The sink leaves the slot at once: a large structure's bytes kept in every slot of
          // the window would add up.
          spares.giveBack(std::move(encoded.body));
        }
      });
  const Status read = builder.finish(whole);
  if (!opened) {
    sayCannotWrite(outputName);
    return worse(read, Status::WriteFailed);
  }
  if (read != Status::Ok) {
    // A library read only in part is not passed off as the file: an existing output stays as
    // it was. What already went to a pipe or a device ends without ENDLIB, so that no reader
    // takes it for a whole library.
    const bool direct = !file.writesTemporary();
    const bool flushed = !direct || output->flush();
    const uint64_t went = !direct             ? 0
                          : file.compressor() ? file.compressor()->written()
                                              : output->written();
    file.abandon();
    if (went > 0) {
      sayQuoted(LineKind::Error, "Error: Only part of the library went to ", outputName,
                ", without ENDLIB.");
      sayWriteFailureReason();  // when it stopped going for a reason of the system's
    } else if (!flushed)
      sayCannotWrite(outputName);
    else
      sayQuoted(LineKind::Error, "Error: Nothing written to ", outputName, ".");
    return read;
  }
  const EncodedHeader header = encodeHeader(imported.header);
  if (!headerWritten) {
    written = header;
    output->put(written.bytes);
  }
  output->putHeader(kRecordHeaderSize, rec::ENDLIB);
  const bool flushed = output->flush();
  // The header records can stand after the first structure, so the header written first is
  // not always the last word: the file gets the final one (a pipe, a device or a compressed
  // file keep the first).
  const bool newStart =
      written.bytes != header.bytes && file.writesTemporary() && !file.compressor();
  MessageSink().replay(header.messages);
  MessageSink().replay(refusals);
  if (!flushed ||
      !(newStart ? file.commitWithStart(header.bytes, written.bytes.size()) : file.commit())) {
    file.abandon();
    sayCannotWrite(outputName);
    return Status::WriteFailed;
  }
  sayQuoted(LineKind::Progress, "Creating ", outputName, " done.");
  return Status::Ok;
}

Status rewriteFile(const std::string& inputName, const std::string& outputName) {
  auto source = openStreamFile(inputName);
  if (!source) return Status::OpenFailed;
  return rewriteStream(*source, inputName, outputName);
}

}  // namespace tessel
