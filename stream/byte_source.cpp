/*
 * Implements the byte sources over POSIX descriptors and memory, and the helpers that chain them.
 * openInput and openStreamFile open a FileSource, then inflateIfCompressed reads its first two
 * bytes, wraps it in a ReplaySource that hands them out again, and puts a GzipSource in front when
 * they are the gzip magic. Rereading goes through reopenAt: a regular file, or the temporary copy
 * kept by keepingCopy's CopyingSource, gives a FileAgainSource on a duplicated descriptor.
 * RangesSource calls its base's reopenAt once for each stretch, in order.
 */
#include "stream/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stream/diagnostics.h"
#include "stream/gzip.h"
#include "stream/progress.h"

namespace tessel {

std::unique_ptr<FileSource> FileSource::open(const std::string& path) {
  return adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

std::unique_ptr<FileSource> FileSource::standardInput() {
  // A descriptor of its own, so closing the source leaves standard input open.
  return adopt(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
}

// Owns `fd` from here: each path that returns null closes it first. A directory is refused with
// EISDIR because opening one read-only succeeds.
std::unique_ptr<FileSource> FileSource::adopt(int fd) {
  if (fd < 0) return nullptr;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // errno is taken before close(), which may overwrite it, and set again after, so callers such
    // as openStreamFile can report the reason.
    const int reason = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = reason;
    return nullptr;
  }
  const bool regular = S_ISREG(info.st_mode);
  // Only a hint; its result is ignored.
  if (regular) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // A pipe or terminal reports 0, which sizeHint callers read as unknown.
  const uint64_t size = regular ? static_cast<uint64_t>(info.st_size) : 0;
  return std::unique_ptr<FileSource>(new FileSource(fd, regular, size));
}

namespace {

// A regular file read again from a position of its own, which the first reading's does not
// move: pread on a descriptor of its own.
class FileAgainSource final : public ByteSource {
 public:
  FileAgainSource(int fd, uint64_t offset, uint64_t length)
      : fd_(fd), offset_(offset), left_(length) {}
  ~FileAgainSource() override { ::close(fd_); }
  FileAgainSource(const FileAgainSource&) = delete;
  FileAgainSource& operator=(const FileAgainSource&) = delete;
  // A duplicated descriptor shares the file offset with the first reader; pread neither uses nor
  // moves that offset, so both can read side by side. A stretch with no bytes left returns 0,
  // which reads as its end.
  long read(uint8_t* destination, size_t capacity) override {
    capacity = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    if (capacity == 0) return 0;
    for (;;) {
      const ssize_t count = ::pread(fd_, destination, capacity, static_cast<off_t>(offset_));
      if (count >= 0) {
        offset_ += static_cast<uint64_t>(count);
        left_ -= static_cast<uint64_t>(count);
        return static_cast<long>(count);
      }
      // Interrupted calls are retried; any other error ends the source.
      if (errno != EINTR) return kReadFailed;
    }
  }
  std::unique_ptr<ByteSource> reopenAt(uint64_t offset, uint64_t length) override {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::make_unique<FileAgainSource>(fd, offset, length);
  }
  // A stretch opened with the default length UINT64_MAX reports 0, meaning unknown.
  uint64_t sizeHint() const override { return left_ == UINT64_MAX ? 0 : left_; }

 private:
  int fd_;
  uint64_t offset_;
  uint64_t left_;  // bytes it may still hand out
};

}  // namespace

std::unique_ptr<ByteSource> FileSource::reopenAt(uint64_t offset, uint64_t length) {
  // A pipe or standard input cannot be read twice.
  if (!regular_) return nullptr;
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<FileAgainSource>(fd, offset, length);
}

FileSource::~FileSource() {
  ::close(fd_);
}

long FileSource::read(uint8_t* destination, size_t capacity) {
  for (;;) {
    ssize_t count = ::read(fd_, destination, capacity);
    // An interrupted read is retried before anything is counted.
    if (count < 0 && errno == EINTR) continue;
    if (count_) {
      // Compressed bytes are counted here, before they are inflated.
      if (count > 0)
        count_->bytes.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
      else
        count_->ended.store(true, std::memory_order_relaxed);
    }
    return count >= 0 ? static_cast<long>(count) : kReadFailed;
  }
}

// Offset and length are clamped to the bytes held: for 10 bytes, offset 8 and length 5 give bytes
// 8 and 9, and an offset past the end gives an empty source.
std::unique_ptr<ByteSource> MemorySource::reopenAt(uint64_t offset, uint64_t length) {
  const size_t from = static_cast<size_t>(std::min<uint64_t>(offset, bytes_.size()));
  const size_t count = static_cast<size_t>(std::min<uint64_t>(length, bytes_.size() - from));
  return std::make_unique<MemorySource>(bytes_.subspan(from, count));
}

long MemorySource::read(uint8_t* destination, size_t capacity) {
  size_t count = std::min(capacity, bytes_.size() - position_);
  if (count > 0) std::memcpy(destination, bytes_.data() + position_, count);
  position_ += count;
  return static_cast<long>(count);
}

RangesSource::RangesSource(ByteSource& base, std::vector<ByteRange> ranges,
                           std::vector<uint8_t> tail)
    : base_(base), tail_(std::move(tail)) {
  for (const ByteRange& range : ranges) {
    if (range.length == 0) continue;
    // A stretch that starts where the previous one ends is merged into it: {0,100} then {100,50}
    // become {0,150}, so one reopen serves both. Zero-length stretches are skipped.
    if (!ranges_.empty() && ranges_.back().offset + ranges_.back().length == range.offset)
      ranges_.back().length += range.length;
    else
      ranges_.push_back(range);
    left_ += range.length;
  }
  left_ += tail_.size();
}

// Each stretch is opened lazily and dropped once it returns 0. A positive count is returned at
// once, even if short. A failed reopen ends the source with kReadFailed. After the last stretch,
// the tail is copied from memory.
long RangesSource::read(uint8_t* destination, size_t capacity) {
  while (capacity > 0) {
    if (!current_) {
      if (next_ == ranges_.size()) break;
      const ByteRange& range = ranges_[next_++];
      current_ = base_.reopenAt(range.offset, range.length);
      if (!current_) return kReadFailed;
    }
    const long count = current_->read(destination, capacity);
    if (count < 0) return count;
    if (count > 0) {
      left_ -= static_cast<uint64_t>(count);
      return count;
    }
    current_.reset();
  }
  const size_t count = std::min(capacity, tail_.size() - tailRead_);
  if (count > 0) std::memcpy(destination, tail_.data() + tailRead_, count);
  tailRead_ += count;
  left_ -= count;
  return static_cast<long>(count);
}

namespace {

// The first bytes of a source, read to tell what it holds, handed out again before the rest.
class ReplaySource final : public ByteSource {
 public:
  // Holds at most two bytes. `failure` is replayed once those bytes are handed out, so an early
  // end or error seen while sniffing is not lost.
  ReplaySource(std::unique_ptr<ByteSource> rest, std::span<const uint8_t> first, long failure)
      : rest_(std::move(rest)), count_(first.size()), failure_(failure) {
    std::memcpy(first_, first.data(), std::min(first.size(), sizeof first_));
  }
  long read(uint8_t* destination, size_t capacity) override {
    if (position_ < count_) {
      const size_t count = std::min(capacity, count_ - position_);
      std::memcpy(destination, first_ + position_, count);
      position_ += count;
      return static_cast<long>(count);
    }
    return failure_ != 0 ? failure_ : rest_->read(destination, capacity);
  }
  std::unique_ptr<ByteSource> reopenAt(uint64_t offset, uint64_t length) override {
    return rest_->reopenAt(offset, length);
  }
  uint64_t sizeHint() const override {
    const uint64_t rest = rest_->sizeHint();
    // An unknown rest stays unknown; otherwise the bytes not yet replayed are added.
    return rest == 0 ? 0 : rest + (count_ - position_);
  }

 private:
  std::unique_ptr<ByteSource> rest_;
  uint8_t first_[2];
  size_t count_;
  size_t position_ = 0;
  long failure_;  // what the reading of the first bytes ended with, 0 when they were read
};

}  // namespace

std::unique_ptr<ByteSource> inflateIfCompressed(std::unique_ptr<ByteSource> source) {
  // A pipe may hand out one byte at a time.
  uint8_t first[2];
  size_t count = 0;
  long failure = 0;
  // A pipe delivering 1F and then 8B in two reads still fills both bytes. A read of 0 or an error
  // stops the loop early.
  while (count < sizeof first) {
    const long read = source->read(first + count, sizeof first - count);
    if (read <= 0) {
      failure = read;
      break;
    }
    count += static_cast<size_t>(read);
  }
  // Both bytes are needed, so input of fewer than two bytes is passed through as it is.
  const bool compressed = count == 2 && first[0] == 0x1F && first[1] == 0x8B;
  // The GzipSource reads through the replay as well, so it sees the magic bytes it checks.
  auto replay = std::make_unique<ReplaySource>(std::move(source), std::span(first, count), failure);
  if (!compressed) return replay;
  return std::make_unique<GzipSource>(std::move(replay));
}

namespace {

std::unique_ptr<FileSource> openFile(const std::string& name) {
  return name == "-" ? FileSource::standardInput() : FileSource::open(name);
}

}  // namespace

std::unique_ptr<ByteSource> openInput(const std::string& name) {
  auto file = openFile(name);
  if (!file) return nullptr;
  return inflateIfCompressed(std::move(file));
}

std::unique_ptr<ByteSource> openStreamFile(const std::string& name) {
  auto file = openFile(name);
  if (!file) {
    // Saved before sayQuoted writes output, which may change errno.
    const int reason = errno;
    sayQuoted(LineKind::Error, "Error: GDS file ", name, " FAILED to be opened.");
    // What the system said: a missing file, a directory and an unreadable file read alike above.
    sayReason(reason);
    return nullptr;
  }
  // Counting is set on the file, below the inflater, so progress tracks the bytes of the file
  // itself.
  file->countInto(countStreamFile(file->sizeHint()));
  return inflateIfCompressed(std::move(file));
}

namespace {

// Hands out the bytes of another source and writes them to a file of its own as it goes.
class CopyingSource final : public ByteSource {
 public:
  CopyingSource(std::unique_ptr<ByteSource> source, int fd) : source_(std::move(source)), fd_(fd) {
    buffer_.reserve(kBuffer);
  }
  ~CopyingSource() override { ::close(fd_); }
  CopyingSource(const CopyingSource&) = delete;
  CopyingSource& operator=(const CopyingSource&) = delete;
  long read(uint8_t* destination, size_t capacity) override {
    const long count = source_->read(destination, capacity);
    // Copying stops for good after a failed write; bytes are written out each time 1 MiB has
    // gathered.
    if (count > 0 && !failed_) {
      buffer_.insert(buffer_.end(), destination, destination + count);
      if (buffer_.size() >= kBuffer) flush();
    }
    return count;
  }
  std::unique_ptr<ByteSource> reopenAt(uint64_t offset, uint64_t length) override {
    // Flushing first puts every byte handed out so far on disk before the copy is read through
    // pread.
    if (!flush()) return nullptr;
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::make_unique<FileAgainSource>(fd, offset, length);
  }
  uint64_t sizeHint() const override { return source_->sizeHint(); }
  bool busiesACore() const override { return source_->busiesACore(); }
  long readToEnd() override { return source_->readToEnd(); }

 private:
  static constexpr size_t kBuffer = size_t{1} << 20;
  // Writes out what is buffered; false once a write has failed (a full disk), after which the
  // copy is of no use.
  bool flush() {
    // Short writes continue from where they stopped and interrupted ones are retried; a write of 0
    // or an error marks the copy failed. The buffer is emptied either way.
    for (size_t done = 0; !failed_ && done < buffer_.size();) {
      const ssize_t count = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0)
        failed_ = true;
      else
        done += static_cast<size_t>(count);
    }
    buffer_.clear();
    return !failed_;
  }

  std::unique_ptr<ByteSource> source_;
  int fd_;
  std::vector<uint8_t> buffer_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> keepingCopy(std::unique_ptr<ByteSource> source) {
  // A zero-length reopen probes whether the source can be read again; the probe is dropped at
  // once.
  if (source->reopenAt(0, 0)) return source;
  const char* directory = std::getenv("TMPDIR");
  std::string pattern =
      std::string(directory && *directory ? directory : "/tmp") + "/tessel-input-XXXXXX";
  // The failure cleared here is recorded again with mkstemp's errno when no temporary file can be
  // made.
  forgetWriteFailure();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    noteWriteFailure(errno);
    return nullptr;
  }
  // Unnamed from the start: the copy goes when the source does, however the run ends.
  ::unlink(pattern.c_str());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return std::make_unique<CopyingSource>(std::move(source), fd);
}

}  // namespace tessel
