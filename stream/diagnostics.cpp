/*
 * Message lines go either to the console or into a thread's KeptLines, and which one is fixed when
 * a MessageSink is built. A sink built without a string picks up whatever KeptLines a Keeping has
 * installed on its thread, and emit() sends each line there or to writeConsole(). A helper thread
 * wraps its work in a Keeping; the owning thread later calls release(), which prints the kept runs
 * in order. A sink built over a string appends to it instead, and replay() sorts that text back
 * into kinds. The first write failure's errno waits in one atomic until it is said or forgotten.
 */
#include "stream/diagnostics.h"

#include <atomic>
#include <cstring>

namespace tessel {

namespace {

// Written where the bytes go out, which may be a helper thread.
std::atomic<int> writeFailure{0};

// Where this thread's own sinks keep their lines; null: they print.
thread_local KeptLines* keptByThisThread = nullptr;

}  // namespace

// held_ is captured here, so a sink made before a Keeping began keeps printing directly while that
// Keeping lives.
MessageSink::MessageSink() : held_(keptByThisThread) {}

// Keepings nest: each saves the previous target and restores it when destroyed, so they must end
// in the reverse order of their making.
KeptLines::Keeping::Keeping(KeptLines& lines) : previous_(keptByThisThread) {
  keptByThisThread = &lines;
}

KeptLines::Keeping::~Keeping() {
  keptByThisThread = previous_;
}

void KeptLines::add(LineKind kind, std::string_view text) {
  // Text of one kind that follows text of the same kind joins its run: two warnings and then an
  // error become two runs.
  if (!runs_.empty() && runs_.back().first == kind)
    runs_.back().second.append(text);
  else
    runs_.emplace_back(kind, std::string(text));
}

void KeptLines::release() {
  for (const auto& [kind, text] : runs_)
    MessageSink().text(kind, text);
  runs_.clear();
}

void MessageSink::emit(LineKind kind, std::string_view text) {
  if (held_)
    held_->add(kind, text);
  else
    writeConsole(kind, text);
}

std::string placementDetail(std::string_view child, std::string_view parent) {
  if (!consoleIsQuiet()) return {};
  std::string detail = " (\"";
  detail.append(child).append("\" placed in \"").append(parent).append("\")");
  return detail;
}

std::string structureDetail(std::string_view name) {
  if (!consoleIsQuiet()) return {};
  std::string detail = " (in \"";
  detail.append(name).append("\")");
  return detail;
}

void sayReason(int error) {
  if (error != 0) say(LineKind::Error, std::string("  ") + std::strerror(error) + ".");
}

void noteWriteFailure(int error) {
  int none = 0;
  // Only a stored 0 is replaced, so the first failure wins until exchange(0) or store(0) clears
  // it.
  writeFailure.compare_exchange_strong(none, error);
}

void forgetWriteFailure() {
  writeFailure.store(0);
}

void sayCannotWrite(std::string_view name) {
  sayQuoted(LineKind::Error, "Error: Cannot write ", name, ".");
  sayWriteFailureReason();
}

void sayWriteFailureReason() {
  sayReason(writeFailure.exchange(0));
}

void MessageSink::line(LineKind kind, std::string_view text) {
  // A string-backed sink drops the kind; replay() later recovers it from each line's start.
  if (kept_) {
    kept_->append(text).push_back('\n');
    return;
  }
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  emit(kind, line);
}

void MessageSink::quoted(LineKind kind, std::string_view prefix, std::string_view name,
                         std::string_view suffix) {
  std::string line;
  line.reserve(prefix.size() + name.size() + suffix.size() + 3);
  line.append(prefix).append(1, '"').append(name).append(1, '"').append(suffix);
  this->line(kind, line);
}

void MessageSink::report(std::string_view message, RecordPosition position,
                         std::optional<std::string_view> structure) {
  line(LineKind::Error, message);
  std::string where = "  at byte " + std::to_string(position.offset) + ", record " +
                      std::to_string(position.number);
  if (structure) where.append(", in structure \"").append(*structure).append("\"");
  where.push_back('.');
  line(LineKind::Error, where);
}

void MessageSink::text(LineKind kind, std::string_view lines) {
  if (kept_)
    kept_->append(lines);
  else if (!lines.empty())
    emit(kind, lines);
}

void MessageSink::replay(std::string_view kept) {
  if (kept_) {
    kept_->append(kept);
    return;
  }
  // Runs of lines of one kind go out together.
  size_t runStart = 0;
  LineKind runKind = LineKind::Progress;
  for (size_t at = 0; at < kept.size();) {
    size_t end = kept.find('\n', at);
    end = end == std::string_view::npos ? kept.size() : end + 1;
    const LineKind kind = keptLineKind(kept.substr(at, end - at));
    // For the lines Warning, Warning, Error, the kind changes at the third line, so both warnings
    // go out in one emit and the error goes after the loop.
    if (at > runStart && kind != runKind) {
      emit(runKind, kept.substr(runStart, at - runStart));
      runStart = at;
    }
    runKind = kind;
    at = end;
  }
  if (runStart < kept.size()) emit(runKind, kept.substr(runStart));
}

LineKind keptLineKind(std::string_view line) {
  if (line.starts_with("Warning: ") || line.starts_with("Incorrect parameters") ||
      line.starts_with("bounding box.") || line.starts_with("Calculate bounding boxes"))
    return LineKind::Warning;
  if (line.starts_with("Reached end of library.")) return LineKind::Progress;
  return LineKind::Error;  // "Error: ...", "  at byte ...", "Unknown data type." and the like
}

}  // namespace tessel
