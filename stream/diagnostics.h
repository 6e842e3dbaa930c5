// The one channel every line Tessel prints goes through, and the one form of a report about a
// record: its message, then the line that says where the record stands in the input. Each line
// carries its kind (stream/console.h), so where a kind goes is decided in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stream/console.h"

namespace tessel {

// Where a record stands in its input: the offset of its first byte and its 1-based number.
struct RecordPosition {
  uint64_t offset = 0;
  uint64_t number = 0;
};

// Message lines go straight to the console, or, for work done on a helper thread, into a text
// that the thread that owns the console prints in order (replay()).
class MessageSink {
 public:
  // Prints at once.
  MessageSink() = default;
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
  std::string* kept_ = nullptr;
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

}  // namespace tessel
