// The one channel every line Tessel prints goes through, and the one form of a report about a
// record: its message, then the line that says where the record stands in the input. Each line
// carries its kind (stream/console.h), so where a kind goes is decided in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stream/console.h"

namespace tessel {

// Where a record stands in its input: the offset of its first byte and its 1-based number.
struct RecordPosition {
  uint64_t offset = 0;
  uint64_t number = 0;
};

// Message lines go straight to the console, or, for work done on a helper thread, into a text
// that the thread that owns the console prints in order (replay()).
class KeptLines;

class MessageSink {
 public:
  // Prints at once, or keeps the lines where this thread keeps them (KeptLines).
  MessageSink();
  // Keeps the lines in `kept`.
  explicit MessageSink(std::string& kept) : kept_(&kept) {}
  void line(LineKind kind, std::string_view text);
  // `prefix` + '"' + name + '"' + `suffix`, the shape of most messages that name a file.
  void quoted(LineKind kind, std::string_view prefix, std::string_view name,
              std::string_view suffix);
  // A damaged or unknown record: `message`, then `  at byte OFFSET, record NUMBER.`, or
  // `..., in structure "NAME".` inside a named structure.
  void report(std::string_view message, RecordPosition position,
              std::optional<std::string_view> structure);
  // Whole lines of one kind (a table, a dump), as they stand.
  void text(LineKind kind, std::string_view lines);
  // The lines another sink kept, in their order, each of the kind its fixed start tells.
  void replay(std::string_view kept);

 private:
  // To the console, or to the lines this thread keeps.
  void emit(LineKind kind, std::string_view text);

  std::string* kept_ = nullptr;
  KeptLines* held_ = nullptr;
};

// Lines kept, each with its kind, instead of going to the console: work on a thread of its own
// prints, once the thread that owns the console releases them, as it would have alone.
class KeptLines {
 public:
  // While it lives, every line its thread prints through a sink of its own making is kept in
  // `lines`.
  class Keeping {
   public:
    explicit Keeping(KeptLines& lines);
    ~Keeping();
    Keeping(const Keeping&) = delete;
    Keeping& operator=(const Keeping&) = delete;

   private:
    KeptLines* previous_;
  };

  void add(LineKind kind, std::string_view text);
  // Prints what was kept through this thread's sinks, in order.
  void release();

 private:
  std::vector<std::pair<LineKind, std::string>> runs_;
};

// The kind of a line kept by a helper thread's sink: those are the lines about records and
// structures, told apart by their fixed starts.
LineKind keptLineKind(std::string_view line);

// The console's own sink, for the lines of the thread that owns it.
inline void say(LineKind kind, std::string_view line) {
  MessageSink().line(kind, line);
}
inline void sayQuoted(LineKind kind, std::string_view prefix, std::string_view name,
                      std::string_view suffix) {
  MessageSink().quoted(kind, prefix, name, suffix);
}
inline void sayText(LineKind kind, std::string_view lines) {
  MessageSink().text(kind, lines);
}

// What a quiet run adds to a message that may come once per reference or element, to tell them
// apart (the default output keeps its lines as they have always been): ` ("CHILD" placed in
// "PARENT")` and ` (in "NAME")`; "" in other runs. The console folds such messages by their
// words (stream/console.h).
std::string placementDetail(std::string_view child, std::string_view parent);
std::string structureDetail(std::string_view name);

// What the system said of a failure (an errno value), on the line after the message about it,
// indented: "  No such file or directory.", "  No space left on device.".
void sayReason(int error);

// Why writing an output failed, carried from the call that failed (an open, a write, a rename)
// to the message about it. The first failure is kept until it is said or forgotten: what fails
// after it (closing, removing the temporary file) follows from it.
void noteWriteFailure(int error);
void forgetWriteFailure();
// "Error: Cannot write "NAME"." and the reason noted, when there is one.
void sayCannotWrite(std::string_view name);
// The reason noted, if any, after a message of the caller's about a failed write.
void sayWriteFailureReason();

}  // namespace tessel
