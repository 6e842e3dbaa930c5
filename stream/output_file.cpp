#include "stream/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "stream/diagnostics.h"

namespace tessel {

namespace {

// The temporary files being written, for removal when SIGINT or SIGTERM ends the run: the
// handler may only unlink names made before it ran. A file goes from here only once it is
// renamed or removed, so a signal in between unlinks a name that is already gone.
constexpr int kTemporarySlots = 8;
std::atomic<const char*> temporaryFiles[kTemporarySlots];

extern "C" void removeTemporaryFiles(int signal) {
  const int saved = errno;
  for (auto& slot : temporaryFiles)
    if (const char* path = slot.load()) ::unlink(path);
  errno = saved;
  // The handler is reset to the default on entry: the run ends as the signal would end it.
  ::raise(signal);
}

// Installs the handler for the signals that would otherwise leave the temporary files behind,
// unless the run ignores them (started with nohup, say).
void catchInterrupts() {
  static const bool installed = [] {
    for (const int signal : {SIGINT, SIGTERM}) {
      struct sigaction current;
      if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = removeTemporaryFiles;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND | SA_NODEFER;
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// The slot `path` now fills, or -1 when all are taken (the file is then left to the usual
// cleanup alone).
int registerTemporary(const char* path) {
  catchInterrupts();
  for (int i = 0; i < kTemporarySlots; ++i) {
    const char* empty = nullptr;
    if (temporaryFiles[i].compare_exchange_strong(empty, path)) return i;
  }
  return -1;
}

void unregisterTemporary(int slot) {
  if (slot >= 0) temporaryFiles[slot].store(nullptr);
}

}  // namespace

OutputFile::~OutputFile() {
  abandon();
}

bool OutputFile::open(const std::string& target) {
  abandon();
  forgetWriteFailure();
  target_ = target;
  replacesExisting_ = false;
  if (target == "-") {  // standard output, written as it comes like a pipe
    fd_ = ::dup(STDOUT_FILENO);
    if (fd_ < 0) noteWriteFailure(errno);
    return fd_ >= 0;
  }
  struct stat info;
  bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    noteWriteFailure(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) noteWriteFailure(errno);
    if (fd_ >= 0) startCompressing(target);
    return fd_ >= 0;
  }
  // Write beside the file a symbolic link points to, so the link itself survives.
  char resolved[PATH_MAX];
  if (exists && ::realpath(target.c_str(), resolved)) target_ = resolved;
  const size_t slash = target_.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = directory + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                 std::to_string(attempt);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    noteWriteFailure(errno);
    temporary_.clear();
    return false;
  }
  slot_ = registerTemporary(temporary_.c_str());
  if (exists) ::fchmod(fd_, info.st_mode & 07777);
  replacesExisting_ = exists;
  startCompressing(target);
  return true;
}

// The name as given decides, not the file a symbolic link of that name points to.
void OutputFile::startCompressing(const std::string& target) {
  if (!namesGzipFile(target)) return;
  compressor_ = std::make_unique<GzipSink>(fd_);
  if (replacesExisting_) compressor_->startWritebackEarly();
}

bool OutputFile::commit() {
  if (fd_ < 0) return false;
  const bool compressed = !compressor_ || compressor_->finish();
  compressor_.reset();
  // A file system that writes lazily (NFS, a full quota) may say so only when the file closes.
  const bool closed = ::close(fd_) == 0 && compressed;
  if (!closed) noteWriteFailure(errno);
  fd_ = -1;
  if (temporary_.empty()) return closed;
  const bool renamed = closed && ::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (closed && !renamed) noteWriteFailure(errno);
  if (!renamed) {
    ::unlink(temporary_.c_str());
    forgetTemporary();
    return false;
  }
  forgetTemporary();
  return true;
}

namespace {

bool writeAll(int fd, const uint8_t* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t count = ::pwrite(fd, data, size, at);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      noteWriteFailure(count < 0 ? errno : ENOSPC);
      return false;
    }
    data += count;
    size -= static_cast<size_t>(count);
    at += count;
  }
  return true;
}

}  // namespace

bool OutputFile::commitWithStart(std::span<const uint8_t> start, size_t replacedSize) {
  if (fd_ < 0 || temporary_.empty() || compressor_) return false;
  if (start.size() == replacedSize) return writeAll(fd_, start.data(), start.size(), 0) && commit();
  OutputFile moved;
  if (!moved.open(target_)) return false;
  const int from = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    noteWriteFailure(errno);
    return false;
  }
  bool ok = writeAll(moved.fd(), start.data(), start.size(), 0);
  std::vector<uint8_t> buffer(size_t{1} << 20);
  off_t in = static_cast<off_t>(replacedSize);
  off_t out = static_cast<off_t>(start.size());
  for (ssize_t count; ok && (count = ::pread(from, buffer.data(), buffer.size(), in)) > 0;) {
    ok = writeAll(moved.fd(), buffer.data(), static_cast<size_t>(count), out);
    in += count;
    out += count;
  }
  ::close(from);
  if (!ok || !moved.commit()) return false;
  abandon();
  return true;
}

void OutputFile::abandon() {
  compressor_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  forgetTemporary();
}

void OutputFile::forgetTemporary() {
  unregisterTemporary(slot_);
  slot_ = -1;
  temporary_.clear();
}

bool writeFileInPieces(const std::string& target,
                       const std::function<void(const TextSink&)>& produce) {
  OutputFile file;
  if (!file.open(target)) return false;
  // The buffered sink every written file goes through.
  auto sink = file.compressor() ? std::make_unique<RecordSink>(*file.compressor())
                                : std::make_unique<RecordSink>(file.fd());
  produce([&](std::string_view text) {
    sink->put(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  });
  if (!sink->flush()) {
    file.abandon();
    return false;
  }
  return file.commit();
}

}  // namespace tessel
