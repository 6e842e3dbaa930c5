#include "stream/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace tessel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstDraw = std::chrono::seconds(1);
constexpr auto kTick = std::chrono::milliseconds(200);
// The rate is taken over the last few seconds, so the time left follows a change of pace (a
// disk cache running out) without jumping with every tick.
constexpr auto kRateWindow = std::chrono::seconds(3);

// True when both descriptors are one terminal.
bool sameTerminal(int first, int second) {
  struct stat a, b;
  return ::isatty(first) && ::isatty(second) && ::fstat(first, &a) == 0 &&
         ::fstat(second, &b) == 0 && a.st_rdev == b.st_rdev;
}

// A job in the background draws nothing: its line would land in whatever the user does next,
// and a terminal set to stop background writers would stop the run.
bool inForeground() {
  return ::tcgetpgrp(STDERR_FILENO) == ::getpgrp();
}

size_t terminalWidth() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return 80;
}

void writeError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// The line of the running command. Everything but `count` is guarded by `mutex`.
struct Meter {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread ticker;
  bool kept = false;      // a line is kept for the running command
  bool counting = false;  // its stream file counts into `count`
  bool stopping = false;
  bool done = false;  // the file has been read and the line is gone: it is not drawn again
  bool sharesOutput = false;
  bool outputMidLine = false;  // standard output, on the same terminal, left a line unfinished
  uint64_t total = 0;          // the bytes of the file, 0 when not known
  Clock::time_point start;
  size_t shown = 0;  // characters of the line on the terminal; 0 when none is there
  // (when, bytes read) over the last few seconds, oldest first, for the rate
  std::deque<std::pair<Clock::time_point, uint64_t>> samples;
  ReadCount count;
};

Meter& meter() {
  static Meter instance;
  return instance;
}

// True while a line may be drawn on the terminal that standard output writes to: every text for
// standard output then pauses it. Checked without the lock, so text for standard output costs a
// load when there is no line.
std::atomic<bool> pauseOutput{false};
// True while a line may be drawn at all.
std::atomic<bool> lineRunning{false};

void erase(Meter& m) {
  if (m.shown == 0) return;
  if (inForeground()) {
    std::string blank(m.shown + 2, ' ');
    blank.front() = blank.back() = '\r';
    writeError(blank);
  }
  m.shown = 0;
}

void draw(Meter& m, std::string text) {
  const size_t width = terminalWidth() - 1;  // the last column would wrap on some terminals
  if (text.size() > width) text.resize(width);
  std::string line = "\r" + text;
  if (m.shown > text.size()) line.append(m.shown - text.size(), ' ');
  writeError(line);
  m.shown = text.size();
}

void tick(Meter& m) {
  std::unique_lock lock(m.mutex);
  while (!m.wake.wait_for(lock, kTick, [&] { return m.stopping; })) {
    const Clock::time_point now = Clock::now();
    if (m.done || !m.counting || now - m.start < kFirstDraw) continue;
    const uint64_t bytes = m.count.bytes.load(std::memory_order_relaxed);
    const bool ended =
        m.count.ended.load(std::memory_order_relaxed) || (m.total > 0 && bytes >= m.total);
    // A file read before the line showed, or whose line was erased for text on standard output
    // after the last byte, leaves nothing to tell.
    if (ended && m.shown == 0) {
      m.done = true;
      continue;
    }
    m.samples.emplace_back(now, bytes);
    while (m.samples.size() > 2 && now - m.samples[1].first >= kRateWindow)
      m.samples.pop_front();
    const auto& [then, before] = m.samples.front();
    const double seconds = std::chrono::duration<double>(now - then).count();
    const double rate = seconds > 0 ? static_cast<double>(bytes - before) / seconds : 0;
    if (inForeground() && !m.outputMidLine) draw(m, progressText(bytes, m.total, rate));
    // The last state stays until text for standard output or the end of the run erases it.
    if (ended) m.done = true;
  }
}

// "999 B", "12.3 kB", "1.26 GB": three digits, decimal units.
std::string amount(double bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  size_t unit = 0;
  while (bytes >= 999.5 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  const char* format = unit == 0 || bytes >= 99.95 ? "%.0f %s"
                       : bytes >= 9.995            ? "%.1f %s"
                                                   : "%.2f %s";
  char text[32];
  std::snprintf(text, sizeof text, format, bytes, kUnits[unit]);
  return text;
}

// "0:05", "12:34", "1:02:03".
std::string duration(uint64_t seconds) {
  char text[32];
  if (seconds < 3600)
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

}  // namespace

std::string progressText(uint64_t read, uint64_t total, double rate) {
  std::string text = "Read ";
  if (total == 0) {
    text += amount(static_cast<double>(read));
  } else {
    // 100 % only once the last byte is read.
    const double share = 100.0 * static_cast<double>(read) / static_cast<double>(total);
    text += std::to_string(read >= total ? 100 : std::min(static_cast<int>(share), 99));
    text += "% of " + amount(static_cast<double>(total));
  }
  text += ", " + amount(rate) + "/s";
  if (total > read && rate > 0) {
    const double left = static_cast<double>(total - read) / rate;
    text += ", " + duration(static_cast<uint64_t>(std::ceil(left))) + " left";
  }
  return text;
}

ProgressLine::ProgressLine(bool outputIsResult) {
  if (!::isatty(STDERR_FILENO)) return;
  const bool shares = sameTerminal(STDOUT_FILENO, STDERR_FILENO);
  if (shares && outputIsResult) return;
  Meter& m = meter();
  std::lock_guard lock(m.mutex);
  if (m.kept) return;  // one line at a time
  m.kept = kept_ = true;
  m.counting = m.stopping = m.done = false;
  m.sharesOutput = shares;
  m.outputMidLine = false;
  m.total = 0;
  m.start = Clock::now();
  m.shown = 0;
  m.samples.clear();
  m.count.bytes.store(0, std::memory_order_relaxed);
  m.count.ended.store(false, std::memory_order_relaxed);
}

ProgressLine::~ProgressLine() {
  if (!kept_) return;
  Meter& m = meter();
  std::thread ticker;
  {
    std::lock_guard lock(m.mutex);
    m.stopping = true;
    ticker = std::move(m.ticker);
  }
  m.wake.notify_all();
  if (ticker.joinable()) ticker.join();
  pauseOutput.store(false, std::memory_order_release);
  lineRunning.store(false, std::memory_order_release);
  std::lock_guard lock(m.mutex);
  erase(m);
  m.kept = m.counting = false;
}

ReadCount* countStreamFile(uint64_t size) {
  Meter& m = meter();
  std::lock_guard lock(m.mutex);
  if (!m.kept || m.counting) return nullptr;
  try {
    m.ticker = std::thread(tick, std::ref(m));
  } catch (...) {
    return nullptr;  // no thread to spare: no line
  }
  m.counting = true;
  m.total = size;
  m.samples.emplace_back(m.start, 0);
  lineRunning.store(true, std::memory_order_release);
  pauseOutput.store(m.sharesOutput, std::memory_order_release);
  return &m.count;
}

ProgressPause::ProgressPause(std::string_view text)
    : held_(pauseOutput.load(std::memory_order_acquire)) {
  if (!held_) return;
  Meter& m = meter();
  m.mutex.lock();
  erase(m);
  if (!text.empty()) m.outputMidLine = text.back() != '\n';
}

ProgressPause::~ProgressPause() {
  if (!held_) return;
  // Out before the line may be drawn again, partial lines too.
  std::fflush(stdout);
  meter().mutex.unlock();
}

void hideProgressLine() {
  if (!lineRunning.load(std::memory_order_acquire)) return;
  Meter& m = meter();
  std::lock_guard lock(m.mutex);
  erase(m);
}

}  // namespace tessel
