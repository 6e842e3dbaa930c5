// The folders are layers: each includes only from itself and the layers below it, and the three
// in the middle stand side by side, none including another.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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
  const std::regex include(R"re(^\s*#\s*include\s+"([a-z_]+)/)re");
  int files = 0;
  for (const auto& [folder, allowed] : below) {
    for (const auto& entry : fs::directory_iterator(fs::path(TESSEL_SOURCE_DIR) / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cpp" && extension != ".in") continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, include)) continue;
        const std::string used = match[1];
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
  const std::regex direct(
      R"re(std::cout|std::cerr|\b(printf|puts|fputs|fwrite|fputc|putchar|writeConsole)\s*\()re");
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
        EXPECT_FALSE(std::regex_search(code, direct)) << name << ":" << number << ": " << line;
      }
    }
  }
}

}  // namespace
}  // namespace tessel::testing
