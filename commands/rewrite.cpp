#include "commands/rewrite.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/summary_read.h"
#include "export/writer.h"
#include "hierarchy/structure_digest.h"
#include "import/library_reader.h"
#include "import/structure_cutter.h"
#include "import/structure_parser.h"
#include "stream/diagnostics.h"
#include "stream/output_file.h"
#include "stream/parallel.h"
#include "stream/record_reader.h"
#include "stream/status.h"

namespace tessel {

bool LayerFilter::writes(uint32_t layer, uint32_t type) const {
  if (mode == Mode::All) return true;
  layer &= 0xFFFF;
  type &= 0xFFFF;
  bool listed = false;
  for (const LayerPair& pair : pairs)
    if (pair.layer == layer && (pair.anyType || pair.type == type)) listed = true;
  return listed == (mode == Mode::Keep);
}

bool parseLayerList(std::string_view text, std::vector<LayerPair>& pairs) {
  pairs.clear();
  const auto number = [](std::string_view digits, uint32_t& value) {
    if (digits.empty() || digits.size() > 5) return false;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() && value <= 0xFFFF &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    const std::string_view item =
        text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    const size_t slash = item.find('/');
    if (slash == std::string_view::npos) return false;
    LayerPair pair;
    if (!number(item.substr(0, slash), pair.layer)) return false;
    const std::string_view type = item.substr(slash + 1);
    if (type == "*")
      pair.anyType = true;
    else if (!number(type, pair.type))
      return false;
    pairs.push_back(pair);
    if (comma == std::string_view::npos) return true;
    from = comma + 1;
  }
}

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

// What a structure's digest folds into: two structures whose digests are equal fold alike, and
// two that differ fold alike about once in 2^128.
struct ContentsHash {
  uint64_t first = 0;
  uint64_t second = 0;
  friend bool operator==(const ContentsHash&, const ContentsHash&) = default;
};

uint64_t mix(uint64_t value) {
  value ^= value >> 31;
  value *= 0x7FB5D329728EA185ULL;
  value ^= value >> 27;
  value *= 0x81DADEF4BC2DD44DULL;
  return value ^ (value >> 33);
}

ContentsHash foldDigest(const StructureDigest& digest) {
  ContentsHash hash{0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL};
  for (const DigestBucket& bucket : digest) {
    const uint64_t key = (uint64_t{bucket.key.kind} << 56) ^ (uint64_t{bucket.key.layer} << 24) ^
                         static_cast<uint32_t>(bucket.key.datatype);
    for (const uint64_t value : {key, bucket.sum.count, bucket.sum.sum, bucket.sum.mixedSum}) {
      hash.first = mix(hash.first ^ value);
      hash.second = mix(hash.second + value * 0xD6E8FEB86659FD93ULL);
    }
  }
  return hash;
}

// The text of a real as "%.12g" gives it.
std::string realText(double value) {
  char text[32];
  return std::string(
      text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 12).ptr);
}

std::string unitsText(const GdsLibrary& header) {
  return realText(header.userUnit) + " / " + realText(header.meterUnit);
}

// What is done to the structures of one input before they are written.
struct InputChanges {
  const LayerFilter* layers = nullptr;
  std::string prefix;                                        // before the names of `defined`
  const std::unordered_set<std::string>* defined = nullptr;  // the structures of the input
  // When set, the context structure keeps its references to these structures alone: those of
  // the structures written.
  const std::unordered_set<std::string>* contextOf = nullptr;
  // Names given another: structures bearing them and the references to them.
  const std::unordered_map<std::string, std::string>* renamed = nullptr;

  bool renames() const { return !prefix.empty() || (renamed && !renamed->empty()); }
};

// Gives each name its new one, keeping one shared copy per new name. One per thread.
class Renamer {
 public:
  void setChanges(const InputChanges* changes) {
    changes_ = changes;
    byName_.clear();
  }
  // The new name of `name`, or null when it keeps its own.
  const SharedString* newName(std::string_view name) {
    if (!changes_ || !changes_->renames()) return nullptr;
    const auto found = byName_.find(name);
    if (found != byName_.end()) return found->second ? &*found->second : nullptr;
    std::optional<SharedString> given;
    if (!changes_->prefix.empty()) {
      // A name the input does not define is left to the structure of another input.
      if (changes_->defined && changes_->defined->count(std::string(name)))
        given = SharedString(changes_->prefix + std::string(name));
    } else if (const auto renamed = changes_->renamed->find(std::string(name));
               renamed != changes_->renamed->end()) {
      given = SharedString(renamed->second);
    }
    const auto placed = byName_.emplace(std::string(name), std::move(given)).first;
    return placed->second ? &*placed->second : nullptr;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  const InputChanges* changes_ = nullptr;
  std::unordered_map<std::string, std::optional<SharedString>, Hash, std::equal_to<>> byName_;
};

// Leaves out the shapes the filter does not write.
void filterLayers(GdsStructure& part, const LayerFilter* layers) {
  if (!layers || !layers->filters()) return;
  const LayerFilter& filter = *layers;
  std::erase_if(part.boundaries, [&](const GdsBoundary& element) {
    return !filter.writes(element.layer, static_cast<uint32_t>(element.datatype));
  });
  std::erase_if(part.paths, [&](const GdsPath& element) {
    return !filter.writes(element.layer, static_cast<uint32_t>(element.datatype));
  });
  std::erase_if(part.texts, [&](const GdsText& element) {
    return !filter.writes(element.layer, static_cast<uint32_t>(element.texttype));
  });
  std::erase_if(part.nodes, [&](const GdsNode& element) {
    return !filter.writes(element.layer, element.nodetype);
  });
  std::erase_if(part.boxes, [&](const GdsBox& element) {
    return !filter.writes(element.layer, static_cast<uint32_t>(element.boxtype));
  });
}

// Renames the references of a part. Its own name is left for the reading's summary, which
// takes it from the last part: writtenName() gives the new one.
void renameNames(GdsStructure& part, Renamer& renamer) {
  for (GdsSref& sref : part.srefs)
    if (const SharedString* name = renamer.newName(sref.name)) sref.name = *name;
  for (GdsAref& aref : part.arefs)
    if (const SharedString* name = renamer.newName(aref.name)) aref.name = *name;
}

// The name a structure is written under.
std::string writtenName(const std::string& name, const InputChanges& changes, Renamer& renamer) {
  if (!changes.renames()) return name;
  const SharedString* renamed = renamer.newName(name);
  return renamed ? std::string(*renamed) : name;
}

// Changes a part as written, handing it to `digest` where its contents are summed up: a
// prefix's names are part of them, a suffix's are not (what is compared is what was read).
template <class Digest>
void changeAndDigest(GdsStructure& part, const InputChanges& changes, Renamer& renamer,
                     Digest&& digest) {
  filterLayers(part, changes.layers);
  if (changes.contextOf && part.name == kContextStructure) {
    std::erase_if(part.srefs, [&](const GdsSref& sref) {
      return !changes.contextOf->count(std::string(sref.name));
    });
    std::erase_if(part.arefs, [&](const GdsAref& aref) {
      return !changes.contextOf->count(std::string(aref.name));
    });
  }
  const bool prefixes = !changes.prefix.empty();
  if (prefixes) renameNames(part, renamer);
  digest(part);
  if (!prefixes && changes.renames()) renameNames(part, renamer);
}

// Reads the structure of `size` bytes at `start` of `source` again, handing its elements to
// `use` part after part; false when it cannot be read again whole.
bool readAgain(ByteSource& source, RecordPosition start, uint64_t size,
               const std::function<void(GdsStructure& part)>& use) {
  const std::unique_ptr<ByteSource> again = source.reopenAt(start.offset, size);
  if (!again) return false;
  RecordReader reader(*again, std::min<uint64_t>(size + 1, uint64_t{1} << 20));
  RecordView bgnstr;
  if (reader.next(bgnstr) != ReadStatus::Record || bgnstr.code() != rec::BGNSTR) return false;
  std::vector<uint8_t> bytes(bgnstr.bytes, bgnstr.bytes + bgnstr.length);
  StructureCut cut;
  cut.bytes = bgnstr.length;
  // One parser for every structure read again: it keeps its tables from one to the next.
  thread_local StructureParser parser;
  parser.setDamaged(false);
  std::string quiet;  // its lines were printed the first time
  MessageSink out(quiet);
  GdsStructure structure;
  const StructurePart parts = [&](GdsStructure& part, bool) { use(part); };
  const bool whole = readStructureInParts(reader, bytes, start, cut, parser, out, structure,
                                          &parts) == ReadStatus::Record &&
                     !parser.damaged();
  parser.forgetTexts();
  return whole;
}

// A structure written already, by name.
struct WrittenStructure {
  size_t input = 0;
  RecordPosition start;  // in its input, to read it again for its hash
  uint64_t size = 0;
  bool hashed = false;
  ContentsHash hash;           // of its elements as written, the suffix's renaming aside
  bool placesRenamed = false;  // it places, directly or not, a structure its input renamed
};

// The output, and every input written to it one after the other.
class LibraryWriter {
 public:
  explicit LibraryWriter(const RewriteRequest& request)
      : request_(request), encoders_(workThreads()) {}

  // Opens the output; false, with the line that says so, when it cannot be made.
  bool open() {
    opened_ = file_.open(request_.output);
    if (opened_ && file_.compressor())
      output_ = std::make_unique<RecordSink>(*file_.compressor());
    else if (opened_)
      output_ = std::make_unique<RecordSink>(file_.fd());
    if (opened_ && file_.replacesExisting()) output_->startWritebackEarly();
    return opened_;
  }
  bool opened() const { return opened_; }

  // How one input is read and written.
  struct Pass {
    ByteSource* source = nullptr;
    std::string name;
    size_t input = 0;  // its place among the inputs
    // A second reading of bytes an earlier reading printed the lines of: only their structures
    // are written, with the header of `header`.
    bool quiet = false;
    const GdsLibrary* header = nullptr;
    InputChanges changes;
    bool merging = false;  // checked against the structures of the inputs before it
    bool last = true;      // no input follows
    bool readsAgain = false;
  };

  // Reads one input and writes its structures. Ok, Damaged when it was read only in part (the
  // output is then given up), Refused when it cannot be put together with the inputs before it.
  Status write(const Pass& pass) {
    // Each structure is summed up and encoded on the thread that parsed it, and its bytes are
    // written in file order as soon as it enters the library.
    struct Encoded {
      StructureSummary summary;
      std::vector<uint8_t> bytes;        // the structure, or its first records
      std::unique_ptr<RecordSink> body;  // the rest of a large structure
      std::string messages;              // of the records the writer refused
      std::optional<ContentsHash> hash;
      std::string name;  // as written, when merging
    };
    SummaryImport imported;
    std::optional<SummaryBuilder> builder;
    if (!pass.quiet) builder.emplace(*pass.source, pass.name, imported);
    const unsigned threads = builder ? builder->threads() : workThreads();
    std::vector<Renamer> renamers(threads);
    std::vector<StructureDigester> digesters(pass.merging ? threads : 0);
    for (Renamer& renamer : renamers)
      renamer.setChanges(&pass.changes);
    const bool changes = pass.changes.renames() || pass.changes.contextOf ||
                         (pass.changes.layers && pass.changes.layers->filters());
    // A structure's contents are summed up when a later input may meet its name, or when an
    // earlier one wrote it; an input that can be read again is read again for it instead, when
    // a later input meets its name.
    const auto digests = [&](const std::string& name) {
      return pass.merging && ((!pass.last && !pass.readsAgain) || earlier_.count(name) > 0);
    };
    ReadPlan<Encoded> plan;
    plan.threads = threads;
    plan.quiet = pass.quiet;
    plan.work = [&](unsigned thread, GdsStructure& part, const PartOutline& outline, bool first,
                    bool last, Encoded& encoded) {
      if (builder) builder->summarize(thread, part, outline, first, last, encoded.summary);
      if (!opened_) return;
      if (changes || pass.merging)
        changeAndDigest(part, pass.changes, renamers[thread], [&](const GdsStructure& changed) {
          if (!pass.merging) return;
          StructureDigester& digester = digesters[thread];
          if (first) encoded.hash.reset();
          if (first && digests(writtenName(changed.name, pass.changes, renamers[thread]))) {
            digester.begin();
            encoded.hash.emplace();
          }
          if (!encoded.hash) return;
          digester.add(changed);
          if (!last) return;
          StructureDigest digest;
          digester.finish(digest);
          *encoded.hash = foldDigest(digest);
        });
      StructureEncoder& encoder = encoders_[thread];
      if (first) encoder.begin(encoder.hasBody() ? nullptr : spares_.take());
      encoder.add(part);
      if (!last) return;
      if (!pass.changes.renames()) {
        if (pass.merging) encoded.name = part.name;
        encoder.finish(part, encoded.bytes, encoded.body, encoded.messages);
        return;
      }
      // Written under its new name; the reading's own stays with the part.
      std::string name = writtenName(part.name, pass.changes, renamers[thread]);
      std::swap(name, part.name);
      encoder.finish(part, encoded.bytes, encoded.body, encoded.messages);
      std::swap(name, part.name);
      if (pass.merging) encoded.name = std::move(name);
    };
    RecordReader reader(*pass.source);
    bool unitsChecked = false;
    const GdsLibrary& header = pass.header ? *pass.header : imported.header;
    const auto checkUnits = [&] {
      if (pass.input == 0 || unitsChecked || stopped_) return;
      unitsChecked = true;
      if (sameReal(first_.userUnit, imported.header.userUnit) &&
          sameReal(first_.meterUnit, imported.header.meterUnit))
        return;
      stop("Error: \"" + pass.name + "\" has other units than \"" + request_.inputs[0] + "\" (" +
           unitsText(imported.header) + " against " + unitsText(first_) +
           ", user unit / meters per database unit): files of different units are not put "
           "together.");
    };
    size_t same = 0;
    const bool whole =
        readLibrary(reader, plan, imported.header, [&](ParsedStructure<Encoded>& parsed) {
          Encoded& encoded = parsed.result;
          if (builder && !builder->take(parsed, std::move(encoded.summary))) return;
          checkUnits();
          if (!opened_ || stopped_) return;
          if (pass.merging && !admit(pass, parsed, encoded.name, encoded.hash, same)) return;
          if (!headerWritten_) {
            if (pass.input == 0) first_ = header;
            written_ = encodeHeader(first_);
            output_->put(written_.bytes);
            headerWritten_ = true;
          }
          refusals_ += encoded.messages;
          output_->put(encoded.bytes);
          encoded.bytes = std::vector<uint8_t>();
          if (encoded.body) {
            output_->put(encoded.body->bytes());
            // The sink leaves the slot at once: a large structure's bytes kept in every slot of
            // the window would add up.
            spares_.giveBack(std::move(encoded.body));
          }
        });
    const Status read = builder ? builder->finish(whole) : whole ? Status::Ok : Status::Damaged;
    if (pass.input == 0) {
      first_ = header;
      finalHeader_ = encodeHeader(header);
    }
    if (read == Status::Ok) checkUnits();
    if (read == Status::Ok && same > 0)
      sayQuoted(
          LineKind::Warning,
          "Note: " + std::to_string(same) + (same == 1 ? " structure" : " structures") + " of ",
          pass.name,
          std::string(same == 1 ? " is" : " are") +
              " the same as one of its name written before: written once.");
    for (auto& [name, structure] : current_)
      earlier_.insert_or_assign(name, structure);
    current_.clear();
    if (stopped_) {
      say(LineKind::Error, stopLine_);
      return Status::Refused;
    }
    return read;
  }

  // The contents hash of a structure written before, reading it again when it was not summed
  // up as it was written; null when it cannot be read again.
  const ContentsHash* hashOf(WrittenStructure& structure) {
    if (structure.hashed) return &structure.hash;
    const Input& input = inputs_[structure.input];
    Renamer renamer;
    renamer.setChanges(&input.changes);
    StructureDigester digester;
    digester.begin();
    const bool read =
        readAgain(*input.source, structure.start, structure.size, [&](GdsStructure& part) {
          changeAndDigest(part, input.changes, renamer,
                          [&](const GdsStructure& changed) { digester.add(changed); });
        });
    if (!read) return nullptr;
    StructureDigest digest;
    digester.finish(digest);
    structure.hash = foldDigest(digest);
    structure.hashed = true;
    return &structure.hash;
  }

  // Keeps what an input needs to read one of its structures again, for as long as the writer.
  void keepInput(ByteSource* source, const InputChanges& changes) {
    inputs_.push_back({source, changes});
  }

  // The structures written so far by name, from the inputs read whole.
  std::unordered_map<std::string, WrittenStructure>& written() { return earlier_; }
  // Names renamed in the input being written, and the structures placing them, by their new name.
  std::unordered_set<std::string> placingRenamed;

  // Ends the output after a whole reading of every input; Ok, or WriteFailed with its line.
  Status finish() {
    if (!headerWritten_) {
      written_ = finalHeader_;
      output_->put(written_.bytes);
    }
    output_->putHeader(kRecordHeaderSize, rec::ENDLIB);
    const bool flushed = output_->flush();
    // The header records can stand after the first structure, so the header written first is
    // not always the last word: the file gets the final one (a pipe, a device or a compressed
    // file keep the first).
    const bool newStart =
        written_.bytes != finalHeader_.bytes && file_.writesTemporary() && !file_.compressor();
    MessageSink().replay(finalHeader_.messages);
    MessageSink().replay(refusals_);
    if (!flushed || !(newStart ? file_.commitWithStart(finalHeader_.bytes, written_.bytes.size())
                               : file_.commit())) {
      file_.abandon();
      sayCannotWrite(request_.output);
      return Status::WriteFailed;
    }
    sayQuoted(LineKind::Progress, "Creating ", request_.output, " done.");
    return Status::Ok;
  }

  // Gives the output up: an existing file stays as it was. What already went to a pipe or a
  // device ends without ENDLIB, so that no reader takes it for a whole library.
  void giveUp() {
    if (!opened_) {
      sayCannotWrite(request_.output);
      return;
    }
    const bool direct = !file_.writesTemporary();
    const bool flushed = !direct || output_->flush();
    const uint64_t went = !direct              ? 0
                          : file_.compressor() ? file_.compressor()->written()
                                               : output_->written();
    file_.abandon();
    if (went > 0) {
      sayQuoted(LineKind::Error, "Error: Only part of the library went to ", request_.output,
                ", without ENDLIB.");
      sayWriteFailureReason();  // when it stopped going for a reason of the system's
    } else if (!flushed)
      sayCannotWrite(request_.output);
    else
      sayQuoted(LineKind::Error, "Error: Nothing written to ", request_.output, ".");
  }

 private:
  struct Input {
    ByteSource* source;
    InputChanges changes;
  };

  void stop(std::string line) {
    stopped_ = true;
    stopLine_ = std::move(line);
  }

  // Whether a structure is written: not when one of its name and the same contents was written
  // by an input before it; the run stops when one of other contents was.
  bool admit(const Pass& pass, const StructureRead& parsed, const std::string& name,
             const std::optional<ContentsHash>& hash, size_t& same) {
    const bool placesRenamed = placingRenamed.count(name) > 0;
    const auto before = earlier_.find(name);
    if (before == earlier_.end()) {
      if (current_.count(name)) {
        // Two of its structures given one name by the renaming.
        stop("Error: Two structures of \"" + pass.name + "\" are renamed \"" + name + "\".");
        return false;
      }
      WrittenStructure& added = current_[name];
      added.input = pass.input;
      added.start = parsed.start;
      added.size = parsed.size;
      added.hashed = hash.has_value();
      if (hash) added.hash = *hash;
      added.placesRenamed = placesRenamed;
      return true;
    }
    WrittenStructure& other = before->second;
    const std::string& otherInput = request_.inputs[other.input];
    const ContentsHash* theirs = hashOf(other);
    if (!theirs || !hash) {
      stop("Error: Structure \"" + name + "\" of \"" + otherInput +
           "\" could not be read again to compare it with the one of \"" + pass.name + "\".");
      return false;
    }
    if (*theirs == *hash && !other.placesRenamed && !placesRenamed) {
      ++same;
      return false;
    }
    stop("Error: Structure \"" + name + "\" of \"" + pass.name + "\" differs from the one of \"" +
         otherInput + "\"; -prefix or -suffix renames it.");
    return false;
  }

  const RewriteRequest& request_;
  OutputFile file_;
  bool opened_ = false;
  std::unique_ptr<RecordSink> output_;
  std::vector<StructureEncoder> encoders_;
  SpareSinks spares_;
  std::string refusals_;  // of the structures, printed after the import's lines
  EncodedHeader written_;
  EncodedHeader finalHeader_;
  bool headerWritten_ = false;
  GdsLibrary first_;  // the first input's header
  bool stopped_ = false;
  std::string stopLine_;
  std::vector<Input> inputs_;
  std::unordered_map<std::string, WrittenStructure> earlier_;  // of the inputs read whole
  std::unordered_map<std::string, WrittenStructure> current_;  // of the input being read
};

// One structure of an input as its first reading found it, for the renamings.
struct StructureLook {
  std::string name;
  RecordPosition start;  // to read it again for its contents
  uint64_t size = 0;
  std::vector<std::string> children;  // the names it places, each once, with `children`
  ContentsHash hash;                  // for the suffix, of a name written before
  bool hashed = false;
};

// Reads an input for the names of its structures (the first of each name), with `children` the
// names each places too, without a line: the reading that writes it prints them. Only the
// outlines are read, as for -r.
std::vector<StructureLook> lookOver(ByteSource& source, bool children) {
  struct Looked {
    StructureSummary summary;
    std::string name;
  };
  const unsigned threads = workThreads();
  NameTable names;
  std::vector<StructureSummarizer> summarizers;
  for (unsigned thread = 0; thread < threads; ++thread)
    summarizers.emplace_back(names);
  ReadPlan<Looked> plan;
  plan.threads = threads;
  plan.quiet = true;
  plan.outline = true;
  plan.parseWhileReading = source.busiesACore();
  plan.work = [&](unsigned thread, GdsStructure& part, const PartOutline& outline, bool first,
                  bool last, Looked& looked) {
    if (last) looked.name = part.name;
    if (!children) return;
    StructureSummarizer& summarizer = summarizers[thread];
    if (first) summarizer.begin(false);
    summarizer.add(part, outline);
    if (last) summarizer.finish(part, looked.summary);
  };
  GdsLibrary header;
  RecordReader reader(source);
  std::vector<StructureLook> looks;
  std::unordered_set<std::string> seen;
  readLibrary(reader, plan, header, [&](ParsedStructure<Looked>& parsed) {
    if (!seen.insert(parsed.result.name).second) return;
    StructureLook& look = looks.emplace_back();
    look.name = std::move(parsed.result.name);
    look.start = parsed.start;
    look.size = parsed.size;
    if (children)
      for (const ChildReferences& child : parsed.result.summary.children)
        look.children.push_back(names.name(child.name));
  });
  return looks;
}

// The contents hash of the structure of `size` bytes at `start`, after the layer filter; null
// when it cannot be read again.
std::optional<ContentsHash> hashAgain(ByteSource& source, RecordPosition start, uint64_t size,
                                      const LayerFilter& layers) {
  StructureDigester digester;
  digester.begin();
  if (!readAgain(source, start, size, [&](GdsStructure& part) {
        filterLayers(part, &layers);
        digester.add(part);
      }))
    return std::nullopt;
  StructureDigest digest;
  digester.finish(digest);
  return foldDigest(digest);
}

// The structures of a later input that the suffix renames: those whose name an earlier input
// wrote with other contents, or that place such a structure, directly or not, where the one
// written places none (placing the renamed one, they differ from it). `placing` gets the new
// names of the structures that place a renamed one. Empty, with the line said, when a new
// name is one the input uses itself.
std::optional<std::unordered_map<std::string, std::string>> suffixRenaming(
    std::vector<StructureLook>& looks, const std::function<bool(StructureLook&)>& hash,
    const std::string& suffix, const std::string& input,
    std::unordered_map<std::string, WrittenStructure>& written,
    const std::function<const ContentsHash*(WrittenStructure&)>& hashOf,
    std::unordered_set<std::string>& placing) {
  std::unordered_map<std::string, size_t> byName;
  for (size_t i = 0; i < looks.size(); ++i)
    byName.emplace(looks[i].name, i);
  std::vector<std::vector<size_t>> parents(looks.size());
  for (size_t i = 0; i < looks.size(); ++i)
    for (const std::string& child : looks[i].children)
      if (const auto found = byName.find(child); found != byName.end())
        parents[found->second].push_back(i);
  std::vector<uint8_t> renamed(looks.size(), 0), placesRenamed(looks.size(), 0);
  std::vector<size_t> work;
  for (size_t i = 0; i < looks.size(); ++i) {
    const auto before = written.find(looks[i].name);
    if (before == written.end()) continue;
    const ContentsHash* theirs = hashOf(before->second);
    if (!theirs || !hash(looks[i]) || !(*theirs == looks[i].hash) || before->second.placesRenamed) {
      renamed[i] = 1;
      work.push_back(i);
    }
  }
  // Up from every renamed structure through the structures that place it.
  while (!work.empty()) {
    const size_t child = work.back();
    work.pop_back();
    for (const size_t parent : parents[child]) {
      if (placesRenamed[parent]) continue;
      placesRenamed[parent] = 1;
      if (!renamed[parent] && written.count(looks[parent].name)) renamed[parent] = 1;
      work.push_back(parent);
    }
  }
  std::unordered_map<std::string, std::string> names;
  for (size_t i = 0; i < looks.size(); ++i) {
    if (!renamed[i]) continue;
    std::string name = looks[i].name + suffix;
    if (byName.count(name)) {
      say(LineKind::Error, "Error: Structure \"" + looks[i].name + "\" of \"" + input +
                               "\" cannot be renamed \"" + name +
                               "\": the file has a structure of that name.");
      return std::nullopt;
    }
    names.emplace(looks[i].name, std::move(name));
  }
  for (size_t i = 0; i < looks.size(); ++i)
    if (placesRenamed[i]) {
      const auto renamedTo = names.find(looks[i].name);
      placing.insert(renamedTo == names.end() ? looks[i].name : renamedTo->second);
    }
  return names;
}

// The structures nearest in name to `wanted`: the same but for letter case, or holding it, or
// held by it; at most three.
std::vector<std::string> nearNames(const SummaryImport& imported, const std::string& wanted) {
  const auto lowered = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  const std::string want = lowered(wanted);
  std::vector<std::string> near;
  if (want.empty()) return near;
  for (size_t i = 0; i < imported.structures.size() && near.size() < 3; ++i) {
    const std::string& name = imported.names.name(imported.structures[i].name);
    const std::string low = lowered(name);
    if (low.find(want) != std::string::npos ||
        (!low.empty() && want.find(low) != std::string::npos))
      near.push_back(name);
  }
  return near;
}

// Writes the structures asked for with everything they place: the file is read once for its
// hierarchy, then only the bytes of those structures are read again and written.
Status extract(const RewriteRequest& request) {
  const std::string& input = request.inputs.front();
  auto opened = openStreamFile(input);
  if (!opened) return Status::OpenFailed;
  // Input that cannot be read twice is kept in a file while it is read.
  std::unique_ptr<ByteSource> source = keepingCopy(std::move(opened));
  if (!source) {
    say(LineKind::Error, "Error: Cannot make a temporary file to keep the input in.");
    return Status::WriteFailed;
  }
  SummaryImport imported;
  const Status read = importSummaries(*source, input, imported);
  if (read != Status::Ok) {
    sayQuoted(LineKind::Error, "Error: Nothing written to ", request.output, ".");
    return read;
  }
  const SummaryList& structures = imported.structures;
  std::unordered_map<std::string_view, size_t> byName;
  for (size_t i = 0; i < structures.size(); ++i)
    byName.emplace(imported.names.name(structures[i].name), i);
  std::vector<uint8_t> chosen(structures.size(), 0);
  std::vector<size_t> work;
  bool missing = false;
  for (const std::string& wanted : request.structures) {
    const auto found = byName.find(wanted);
    if (found == byName.end()) {
      std::string line = "Error: No structure \"" + wanted + "\" in the file.";
      const std::vector<std::string> near = nearNames(imported, wanted);
      for (size_t i = 0; i < near.size(); ++i)
        line += (i == 0 ? " Near names: \"" : ", \"") + near[i] + "\"";
      if (!near.empty()) line += ".";
      say(LineKind::Error, line);
      missing = true;
    } else if (!chosen[found->second]) {
      chosen[found->second] = 1;
      work.push_back(found->second);
    }
  }
  if (missing) return Status::Refused;
  while (!work.empty()) {
    const StructureSummary& summary = structures[work.back()];
    work.pop_back();
    if (summary.context) continue;  // its references place nothing
    for (const ChildReferences& child : summary.children)
      if (child.target >= 0 && !chosen[static_cast<size_t>(child.target)]) {
        chosen[static_cast<size_t>(child.target)] = 1;
        work.push_back(static_cast<size_t>(child.target));
      }
  }
  // The library's records before its first structure, the structures chosen (with the context
  // structure, which is no structure of the layout), and ENDLIB.
  std::vector<ByteRange> ranges{{0, structures[0].start.offset}};
  size_t count = 0, layout = 0;
  for (size_t i = 0; i < structures.size(); ++i) {
    if (chosen[i] || structures[i].context)
      ranges.push_back({structures[i].start.offset, structures[i].size});
    if (structures[i].context) continue;
    ++layout;
    count += chosen[i];
  }
  say(LineKind::Progress, "Extracting " + std::to_string(count) + " of " + std::to_string(layout) +
                              (layout == 1 ? " structure." : " structures."));
  RangesSource chosenBytes(*source, std::move(ranges), {0, 4, 4, 0});
  LibraryWriter writer(request);
  writer.open();
  LibraryWriter::Pass pass;
  pass.source = &chosenBytes;
  pass.name = input;
  pass.quiet = true;
  pass.header = &imported.header;
  pass.changes.layers = &request.layers;
  std::unordered_set<std::string> defined;
  if (!request.prefixes.empty()) {
    for (size_t i = 0; i < structures.size(); ++i)
      defined.insert(imported.names.name(structures[i].name));
    pass.changes.prefix = request.prefixes.front();
    pass.changes.defined = &defined;
  }
  // KLayout's context structure goes with the structures whose origins it records.
  std::unordered_set<std::string> written;
  for (size_t i = 0; i < structures.size(); ++i)
    if (chosen[i]) written.insert(imported.names.name(structures[i].name));
  pass.changes.contextOf = &written;
  const Status again = writer.write(pass);
  if (!writer.opened() || again != Status::Ok) {
    if (writer.opened())
      sayQuoted(LineKind::Error, "Error: ", input, " changed while it was read.");
    writer.giveUp();
    return writer.opened() ? Status::Damaged : Status::WriteFailed;
  }
  return writer.finish();
}

}  // namespace

Status rewrite(const RewriteRequest& request) {
  const std::vector<std::string>& inputs = request.inputs;
  if (inputs.empty() || request.output.empty()) {
    say(LineKind::Error, "Input argument error.");
    return Status::Refused;
  }
  if (std::count(inputs.begin(), inputs.end(), "-") > 1) {
    say(LineKind::Error, "Error: Standard input can be read once only.");
    return Status::Refused;
  }
  if (!request.prefixes.empty() && request.prefixes.size() != inputs.size()) {
    say(LineKind::Error, "Error: -prefix takes one prefix for each stream file: " +
                             std::to_string(request.prefixes.size()) + " given for " +
                             std::to_string(inputs.size()) + ".");
    return Status::Refused;
  }
  if (!request.prefixes.empty() && !request.suffix.empty()) {
    say(LineKind::Error, "Error: -prefix and -suffix rename in two ways: give one of them.");
    return Status::Refused;
  }
  if (!request.structures.empty() && inputs.size() > 1) {
    say(LineKind::Error,
        "Error: -s takes structures from one stream file; put the files together first.");
    return Status::Refused;
  }
  if (!request.structures.empty()) return extract(request);

  // Every input is opened before anything is written.
  std::vector<std::unique_ptr<ByteSource>> sources;
  for (const std::string& input : inputs) {
    sources.push_back(openStreamFile(input));
    if (!sources.back()) return Status::OpenFailed;
  }
  const bool merging = inputs.size() > 1;
  const bool suffixing = merging && !request.suffix.empty();
  LibraryWriter writer(request);
  writer.open();
  std::vector<std::unordered_map<std::string, std::string>> renamed(inputs.size());
  std::vector<std::unique_ptr<ByteSource>> spooled;  // inputs kept in temporary files
  const auto fail = [&](Status status) {
    writer.giveUp();
    return status;
  };
  std::vector<std::unordered_set<std::string>> defined(inputs.size());
  std::vector<StructureLook> looks;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The suffix's renaming is settled before an input's first structure is written: a later
    // input's structures are looked over first, which needs input that can be read twice.
    // So is a prefix's, which renames only the structures the input defines.
    const bool prefixing = !request.prefixes.empty() && !request.prefixes[i].empty();
    if ((suffixing && i > 0) || prefixing) {
      std::unique_ptr<ByteSource> first = sources[i]->reopenAt(0);
      if (!first) {
        // The temporary copy is made as the input is looked over; it is then read again.
        spooled.push_back(keepingCopy(std::move(sources[i])));
        if (!spooled.back()) {
          say(LineKind::Error, "Error: Cannot make a temporary file to keep the input in.");
          return fail(Status::WriteFailed);
        }
        first = std::move(spooled.back());
      }
      looks = lookOver(*first, suffixing);
      if (!sources[i]) {
        spooled.back() = std::move(first);
        sources[i] = spooled.back()->reopenAt(0);
      }
      for (const StructureLook& look : looks)
        defined[i].insert(look.name);
      writer.placingRenamed.clear();
    }
    if (suffixing && i > 0) {
      const auto hash = [&](StructureLook& look) {
        if (look.hashed) return true;
        const std::optional<ContentsHash> hashed =
            hashAgain(*sources[i], look.start, look.size, request.layers);
        if (hashed) look.hash = *hashed;
        look.hashed = hashed.has_value();
        return look.hashed;
      };
      // The structures met again, on both sides, are read again on every core: blocks of a
      // chip met again in a second file are megabytes each.
      std::vector<std::pair<StructureLook*, WrittenStructure*>> again;
      for (StructureLook& look : looks)
        if (const auto before = writer.written().find(look.name); before != writer.written().end())
          again.emplace_back(&look, &before->second);
      parallelFor(again.size(), 1, workThreads(), [&](size_t k, unsigned) {
        hash(*again[k].first);
        writer.hashOf(*again[k].second);
      });
      auto names = suffixRenaming(
          looks, hash, request.suffix, inputs[i], writer.written(),
          [&](WrittenStructure& structure) { return writer.hashOf(structure); },
          writer.placingRenamed);
      if (!names) return fail(Status::Refused);
      renamed[i] = std::move(*names);
    }
    LibraryWriter::Pass pass;
    pass.source = sources[i].get();
    pass.name = inputs[i];
    pass.input = i;
    pass.changes.layers = &request.layers;
    if (prefixing) {
      pass.changes.prefix = request.prefixes[i];
      pass.changes.defined = &defined[i];
    }
    if (suffixing) pass.changes.renamed = &renamed[i];
    pass.merging = merging;
    pass.last = i + 1 == inputs.size();
    pass.readsAgain = sources[i]->reopenAt(0) != nullptr;
    writer.keepInput(sources[i].get(), pass.changes);
    const Status read = writer.write(pass);
    if (!writer.opened()) {
      sayCannotWrite(request.output);
      return worse(read, Status::WriteFailed);
    }
    if (read != Status::Ok) return fail(read);
  }
  return writer.finish();
}

Status rewriteStream(ByteSource& source, const std::string& inputName,
                     const std::string& outputName) {
  RewriteRequest request;
  request.inputs = {inputName};
  request.output = outputName;
  LibraryWriter writer(request);
  writer.open();
  LibraryWriter::Pass pass;
  pass.source = &source;
  pass.name = inputName;
  const Status read = writer.write(pass);
  if (!writer.opened()) {
    sayCannotWrite(outputName);
    return worse(read, Status::WriteFailed);
  }
  if (read != Status::Ok) {
    writer.giveUp();
    return read;
  }
  return writer.finish();
}

Status rewriteFile(const std::string& inputName, const std::string& outputName) {
  auto source = openStreamFile(inputName);
  if (!source) return Status::OpenFailed;
  return rewriteStream(*source, inputName, outputName);
}

}  // namespace tessel
