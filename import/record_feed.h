// Where the importer takes its records from: the reader itself (the library level), or the
// records of structures already cut from the file. Every feed says where its records stand in the
// file, for the lines about damaged records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>

#include "stream/record_reader.h"

namespace tessel {

class RecordFeed {
 public:
  virtual ~RecordFeed() = default;
  virtual ReadStatus next(RecordView& record) = 0;
  // The last record handed out, and where the next one starts (or the file ended).
  virtual RecordPosition lastPosition() const = 0;
  virtual RecordPosition nextPosition() const = 0;
};

// The records straight from the reader.
class ReaderFeed final : public RecordFeed {
 public:
  explicit ReaderFeed(RecordReader& reader) : reader_(reader) {}
  ReadStatus next(RecordView& record) override {
    const ReadStatus status = reader_.next(record);
    if (status == ReadStatus::Record) last_ = record;
    return status;
  }
  RecordPosition lastPosition() const override { return reader_.lastPosition(); }
  RecordPosition nextPosition() const override { return reader_.nextPosition(); }
  // The record handed out last, until the reader reads on.
  const RecordView& last() const { return last_; }

 private:
  RecordReader& reader_;
  RecordView last_;
};

// Records held in memory, the first of which stands at `first` in the file. When they are used
// up, `more` may hand over the records that follow (in place of the first ones, returning Record)
// or the status the input ended with; without it the feed ends with `endStatus`.
//
// The records are whole, cut from the file by their headers, unless the feed is `unframed`: then
// its bytes are a reader's buffer as it lies, which may end inside a record or hold a record whose
// length field is broken, and the feed frames each record itself, as the parser walks them,
// handing over to `more` at the first record that is not whole.
class BytesFeed final : public RecordFeed {
 public:
  using More = std::function<ReadStatus(std::span<const uint8_t>& bytes)>;

  BytesFeed(std::span<const uint8_t> bytes, RecordPosition first, ReadStatus endStatus,
            More more = nullptr)
      : bytes_(bytes), first_(first), endStatus_(endStatus), more_(std::move(more)) {
    frame();
  }
  static BytesFeed unframed(std::span<const uint8_t> bytes, RecordPosition first, More more) {
    BytesFeed feed({}, first, ReadStatus::End, std::move(more));
    feed.framed_ = false;
    feed.bytes_ = bytes;
    feed.frame();
    return feed;
  }

  ReadStatus next(RecordView& record) override {
    size_t length;
    while ((length = nextWholeLength()) == 0)
      if (!takeMore()) return endStatus_;
    record.bytes = bytes_.data() + position_;
    record.length = static_cast<uint16_t>(length);
    advance(length);
    return ReadStatus::Record;
  }
  RecordPosition lastPosition() const override {
    return {first_.offset + position_ - lastLength_, first_.number + records_ - 1};
  }
  RecordPosition nextPosition() const override {
    return {first_.offset + position_, first_.number + records_};
  }
  // True when every record was handed out: those in memory, and those `more` still has.
  bool atEnd() { return nextWholeLength() == 0 && !takeMore(); }
  // The header of the next record when it is already in memory, to be read in place and passed
  // with advance() when the record is known to be whole.
  const uint8_t* peek() const {
    return bytes_.size() - position_ >= kRecordHeaderSize ? bytes_.data() + position_ : nullptr;
  }
  void advance(size_t length) {
    position_ += length;
    lastLength_ = length;
    ++records_;
  }
  // Bytes in memory from the next record on, to be read in place and passed with advance(): a
  // reader walking them with a cursor of its own tells the feed once how far. Every record that
  // starts inside them and whose length field is at least kRecordHeaderSize is whole.
  std::span<const uint8_t> inMemory() const {
    return bytes_.subspan(position_, std::max(walkable_, position_) - position_);
  }
  void advance(size_t bytes, uint64_t records, size_t lastLength) {
    position_ += bytes;
    lastLength_ = lastLength;
    records_ += records;
  }

 private:
  // Where the records that inMemory() hands out may start: anywhere in whole records; in a
  // reader's buffer, far enough from its end for the longest record to fit.
  void frame() {
    const size_t longest = kMaxRecordLength;
    walkable_ = framed_ ? bytes_.size() : bytes_.size() - std::min(bytes_.size(), longest);
  }
  // The length of the next record when it is whole in memory, else 0.
  size_t nextWholeLength() const {
    return wholeRecordLength(bytes_.data() + position_, bytes_.size() - position_);
  }
  // True when `more` handed over further records.
  bool takeMore() {
    if (!more_) return false;
    std::span<const uint8_t> bytes;
    const ReadStatus status = more_(bytes);
    if (status != ReadStatus::Record) {
      endStatus_ = status;
      more_ = nullptr;
      return false;
    }
    first_ = nextPosition();
    bytes_ = bytes;
    position_ = 0;
    records_ = 0;
    lastLength_ = 0;
    frame();
    return true;
  }

  std::span<const uint8_t> bytes_;
  RecordPosition first_;
  ReadStatus endStatus_;
  More more_;
  size_t position_ = 0;
  size_t lastLength_ = 0;
  uint64_t records_ = 0;
  size_t walkable_ = 0;
  bool framed_ = true;
};

// A feed of held records, one run after the other; it ends with `endStatus`.
inline BytesFeed recordsFeed(const HeldRecords& records, RecordPosition first,
                             ReadStatus endStatus) {
  const std::vector<HeldRecords::Run>& runs = records.runs();
  if (runs.empty()) return BytesFeed({}, first, endStatus);
  size_t next = 1;
  return BytesFeed(runs[0].bytes, first, endStatus,
                   [&runs, next, endStatus](std::span<const uint8_t>& bytes) mutable {
                     if (next == runs.size()) return endStatus;
                     bytes = runs[next++].bytes;
                     return ReadStatus::Record;
                   });
}

}  // namespace tessel
