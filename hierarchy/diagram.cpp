#include "hierarchy/diagram.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "hierarchy/diagram_picture.h"
#include "stream/diagnostics.h"
#include "stream/output_file.h"

namespace tessel {

namespace {

// A shell word that stands for `text` exactly, whatever characters it holds.
std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

// The DOT text in a new file of this run's own in $TMPDIR, else /tmp; its path, or "" when it
// cannot be created or written (nothing is left behind then).
std::string writeTemporaryDotFile(const std::string& text) {
  const char* directory = std::getenv("TMPDIR");
  std::string path = directory && *directory ? directory : "/tmp";
  path += "/tessel-XXXXXX.dot";
  forgetWriteFailure();
  const int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) {
    noteWriteFailure(errno);
    return "";
  }
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      noteWriteFailure(count < 0 ? errno : ENOSPC);
      break;
    }
    written += static_cast<size_t>(count);
  }
  const bool closed = ::close(fd) == 0;
  if (!closed) noteWriteFailure(errno);
  if (!closed || written != text.size()) {
    ::unlink(path.c_str());
    return "";
  }
  return path;
}

}  // namespace

HierarchyGraph collectGraph(const SummaryList& structures, const NameTable& names) {
  HierarchyGraph graph;
  graph.names = &names;
  graph.structures.reserve(structures.size());
  for (size_t p = 0; p < structures.size(); ++p) {
    // KLayout's context structure places nothing and is no cell of the layout.
    if (structures[p].context) continue;
    DiagramStructure& entry = graph.structures.emplace_back();
    entry.name = structures[p].name;
    entry.children.reserve(structures[p].children.size());
    for (const ChildReferences& child : structures[p].children)
      entry.children.push_back({child.name, child.srefs, child.arefs, child.arefElements});
  }
  return graph;
}

DiagramText diagramText(const HierarchyGraph& graph) {
  Picture whole = wholePicture(graph);
  DiagramText text;
  text.structures = whole.boxes.size();
  text.references = whole.arrows.size();
  const Picture drawn = drawnPicture(std::move(whole));
  text.summary = drawn.summary;
  text.boxes = drawn.boxes.size();
  text.arrows = drawn.arrows.size();
  text.dot = pictureDot(drawn);
  return text;
}

namespace {

// What is about to be drawn, so that a long render is not silent.
std::string drawingLine(const DiagramText& text) {
  const std::string hierarchy = counted(text.structures, "structure", "structures") + " and " +
                                counted(text.references, "reference", "references");
  if (!text.summary) return "Drawing " + hierarchy + " with dot.";
  return "Drawing a summary of " + hierarchy + " with dot: " + counted(text.boxes, "box", "boxes") +
         " and " + counted(text.arrows, "arrow", "arrows") + ".";
}

}  // namespace

Status writeHierarchyDiagram(const HierarchyGraph& graph, const std::string& imageFileName) {
  sayQuoted(LineKind::Progress, "Generating Dot file:", imageFileName, " file");
  const DiagramText text = diagramText(graph);
  const std::string dotFile = writeTemporaryDotFile(text.dot);
  if (dotFile.empty()) {
    say(LineKind::Error, "Error: Cannot write the diagram's temporary file.");
    sayWriteFailureReason();
    return Status::WriteFailed;
  }
  say(LineKind::Progress, "Dot file done.");
  auto renderFailed = [&] {
    sayQuoted(LineKind::Error, "Error: Diagram ", imageFileName, " could not be rendered.");
    // When the image could not be created or put in place; `dot` says itself why it failed.
    sayWriteFailureReason();
    return Status::WriteFailed;
  };
  // `dot` writes a temporary image beside the old one, which it replaces only when complete.
  OutputFile image;
  if (!image.open(imageFileName)) {
    ::unlink(dotFile.c_str());
    return renderFailed();
  }
  say(LineKind::Progress, drawingLine(text));
  const std::string command =
      "dot -Tjpg " + shellQuoted(dotFile) + " -o " + shellQuoted(image.path());
  flushConsole();
  const int status = std::system(command.c_str());
  ::unlink(dotFile.c_str());
  if (status == -1) sayQuoted(LineKind::Error, "Bash command :", command, " error.");
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !image.commit()) {
    image.abandon();
    return renderFailed();
  }
  return Status::Ok;
}

}  // namespace tessel
