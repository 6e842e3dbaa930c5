// The folders are layers: each includes only from itself and the layers below it, and the three
// in the middle stand side by side, none including another.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

TEST(Layering, EveryFolderIncludesOnlyFromTheLayersBelowIt) {
  const std::map<std::string, std::set<std::string>> below = {
      {"stream", {}},
      {"model", {"stream"}},
      {"import", {"model", "stream"}},
      {"hierarchy", {"model", "stream"}},
      {"export", {"model", "stream"}},
      {"commands", {"import", "hierarchy", "export", "model", "stream"}},
      {"cli", {"commands", "stream"}},
  };
  // The folder an `#include "folder/file.h"` line names, or "".
  auto includedFolder = [](const std::string& line) -> std::string {
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') return "";
    const size_t word = line.find_first_not_of(" \t", hash + 1);
    if (word == std::string::npos || line.compare(word, 7, "include") != 0) return "";
    const size_t quote = line.find_first_not_of(" \t", word + 7);
    if (quote == std::string::npos || line[quote] != '"') return "";
    const size_t slash = line.find('/', quote);
    if (slash == std::string::npos) return "";
    const std::string folder = line.substr(quote + 1, slash - quote - 1);
    return folder.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos ? folder
                                                                                        : "";
  };
  int files = 0;
  for (const auto& [folder, allowed] : below) {
    for (const auto& entry : fs::directory_iterator(fs::path(TESSEL_SOURCE_DIR) / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cpp" && extension != ".in") continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        const std::string used = includedFolder(line);
        if (used.empty()) continue;
        EXPECT_TRUE(used == folder || allowed.count(used))
            << entry.path().string() << ":" << number << " includes from " << used << "/";
      }
    }
  }
  EXPECT_GT(files, 30) << "the source folders were not found under " TESSEL_SOURCE_DIR;
}

// Every line goes through the message channel: only the console behind it writes to the standard
// streams, so where a kind of line goes is decided in one place.
TEST(Layering, OnlyTheConsoleWritesToTheStandardStreams) {
  // A call of a writer of the standard streams, or a use of the stream objects.
  auto writesDirectly = [](const std::string& code) {
    if (code.find("std::cout") != std::string::npos || code.find("std::cerr") != std::string::npos)
      return true;
    for (const char* call :
         {"printf", "puts", "fputs", "fwrite", "fputc", "putchar", "writeConsole"}) {
      const std::string name = call;
      for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        const bool wordStart =
            at == 0 ||
            !(std::isalnum(static_cast<unsigned char>(code[at - 1])) || code[at - 1] == '_');
        const size_t after = code.find_first_not_of(" ", at + name.size());
        if (wordStart && after != std::string::npos && code[after] == '(') return true;
      }
    }
    return false;
  };
  const std::set<std::string> console = {"stream/console.cpp", "stream/console.h",
                                         "stream/diagnostics.cpp", "stream/progress.cpp",
                                         "cli/dispatcher.cpp"};
  for (const char* folder :
       {"stream", "model", "import", "hierarchy", "export", "commands", "cli"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(TESSEL_SOURCE_DIR) / folder)) {
      const std::string name = std::string(folder) + "/" + entry.path().filename().string();
      if (console.count(name)) continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        const std::string code = line.substr(0, line.find("//"));
        EXPECT_FALSE(writesDirectly(code)) << name << ":" << number << ": " << line;
      }
    }
  }
}

}  // namespace
}  // namespace tessel::testing
