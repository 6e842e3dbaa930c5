// Writing a library as a stream file.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/library.h"
#include "stream/encode.h"
#include "stream/status.h"

namespace tessel {

// Writes records of a library to one output.
struct GdsWriter {
  explicit GdsWriter(RecordSink& out) : out(out) {}

  RecordSink& out;

  // HEADER, BGNLIB, LIBNAME and UNITS (the library's name and units).
  void writeLibraryHeader(std::string_view name, double userUnit = 0.001, double meterUnit = 1e-9);
  void writeStructureHeader(const GdsStructure& structure);
  // The structure from BGNSTR to ENDSTR, its elements list by list.
  void writeStructure(const GdsStructure& structure);
  void writeSref(const GdsSref& sref);
  void writeAref(const GdsAref& aref);
  void writeBoundary(const GdsBoundary& boundary);
  void writePath(const GdsPath& path);
  void writeNode(const GdsNode& node);
  void writeText(const GdsText& text);
  void writeBox(const GdsBox& box);
  // Copies every structure of `sourceFile` not copied before in this run: Ok when the source
  // was read to its ENDLIB, OpenFailed or Damaged otherwise.
  Status copyStructures(const std::string& sourceFile);

 private:
  void writeTransform(uint16_t strans, double scale, double angle);
  void writeElementFlags(uint16_t elflags, int32_t plex);
  void writeElementEnd(const Properties& properties);
  void writeReal(RecordCode code, double value);
  // Reals written before and their bytes: references mostly repeat a few angles.
  struct RealMemo {
    double value = 0.0;
    uint64_t bytes = 0;
  };
  std::array<RealMemo, 8> realMemo_{};
  RealMemo& memoFor(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return realMemo_[(bits >> 52) & (realMemo_.size() - 1)];
  }
};

// Writes the elements of `structure` kind by kind, those of kind k through writers[k]: SREFs,
// AREFs, boundaries, paths, nodes, texts, boxes, the order structures are written in.
void writeElementsByKind(const GdsStructure& structure,
                         const std::array<GdsWriter*, kElementKinds>& writers);

// Encodes one structure part after part, for a structure too large to hold whole: the elements
// of each part go after those of their kind from the parts before, so the structure comes out
// kind by kind, exactly as writeStructure writes it. One per thread.
//
// While the parts come in kind order (a structure of one part always does), the elements are
// encoded straight into the bytes finish() hands over; the first part holding a kind that an
// earlier part went past splits those bytes by kind, and the rest is encoded kind by kind and
// joined at the end.
class StructureEncoder {
 public:
  StructureEncoder();
  // True when the encoder has a sink to encode into: it lost it to the last large structure.
  bool hasBody() const { return body_ != nullptr; }
  // Starts a structure, encoding into `spare` when the encoder has no sink of its own.
  void begin(std::unique_ptr<RecordSink> spare);
  void add(const GdsStructure& part);
  // Gives the structure from BGNSTR to ENDSTR, in `bytes` or, for a large one, in `bytes` (its
  // BGNSTR and STRNAME) and `body` (the rest, the encoder's own sink handed over without a
  // copy; else null); the lines of refused records in `messages`. `structure` gives its name.
  void finish(const GdsStructure& structure, std::vector<uint8_t>& bytes,
              std::unique_ptr<RecordSink>& body, std::string& messages);

 private:
  void splitByKind();

  std::unique_ptr<RecordSink> body_;
  bool inOrder_ = true;  // every element so far went straight to body_
  size_t lastKind_ = 0;  // of the elements in body_
  // Where the bytes and the lines of each kind end in body_.
  std::array<size_t, kElementKinds> kindEnd_{};
  std::array<size_t, kElementKinds> messagesEnd_{};
  // One sink a kind, in the order structures are written in (kKindsInWrittenOrder).
  std::array<RecordSink, kElementKinds> kinds_;
  std::vector<GdsWriter> writers_;
  // BGNSTR and STRNAME, kept from one structure to the next like the others: made afresh, its
  // buffer would be an allocation a structure.
  RecordSink header_;
};

// Writes the library to `fileName`, replacing an existing file only when complete: Ok when
// written, WriteFailed when the file could not be written (nothing replaced), or the status of a
// source file that could not be copied whole (the file is written all the same).
Status writeLibrary(const GdsLibrary& library, const std::string& fileName);

// Names of the structures copied from source files in this run.
std::unordered_set<std::string>& copiedStructureNames();

}  // namespace tessel
