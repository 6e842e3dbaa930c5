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

}  // namespace
}  // namespace tessel::testing
