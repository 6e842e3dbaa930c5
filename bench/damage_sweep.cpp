// tessel-damage-sweep: flips single bits of real stream files and checks that no damaged file is
// passed off as whole.
//
//   tessel-damage-sweep [--header-bits-up-to BYTES] [--sampled N] [--payload N] FILE.gds...
//
// For a file of at most BYTES bytes (default 16384) every bit of every record header is
// flipped, one at a time; for a larger one N header bits (default 4000) chosen at random. In
// every file, N more bits (default 500) are flipped at random anywhere. Each damaged copy is
// imported into the model and summed up as -r, -rs, -rt and -rw read it. A run fails when the
// import says it read the file whole while it holds fewer structures or elements than the
// original, when the two imports disagree on that, or when either one crashes. Every failure is
// listed with the byte and bit; the exit status is 1 when there is one.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "commands/model_read.h"
#include "commands/summary_read.h"
#include "stream/status.h"
#include "model/library.h"
#include "stream/byte_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  tessel::Status result = tessel::Status::Refused;
  size_t structures = 0;
  size_t elements = 0;
  tessel::Status summaryResult = tessel::Status::Refused;
  size_t summaryStructures = 0;
};

size_t elementsOf(const tessel::GdsStructure& s) {
  return s.boundaries.size() + s.paths.size() + s.srefs.size() + s.arefs.size() +
         s.texts.size() + s.nodes.size() + s.boxes.size();
}

Outcome importBoth(const Bytes& bytes) {
  Outcome outcome;
  {
    tessel::MemorySource source(std::span<const uint8_t>(bytes.data(), bytes.size()));
    tessel::GdsLibrary library;
    outcome.result = tessel::importStream(library, source, "damaged.gds");
    outcome.structures = library.structures.size();
    for (const auto& structure : library.structures)
      outcome.elements += elementsOf(structure);
  }
  {
    tessel::MemorySource source(std::span<const uint8_t>(bytes.data(), bytes.size()));
    tessel::SummaryImport imported;
    outcome.summaryResult = tessel::importSummaries(source, "damaged.gds", imported);
    outcome.summaryStructures = imported.structures.size();
  }
  return outcome;
}

std::vector<size_t> recordOffsets(const Bytes& bytes) {
  std::vector<size_t> offsets;
  size_t at = 0;
  while (at + 4 <= bytes.size()) {
    const size_t length = size_t{bytes[at]} << 8 | bytes[at + 1];
    if (length < 4 || at + length > bytes.size()) break;
    offsets.push_back(at);
    at += length;
  }
  return offsets;
}

// Standard output goes to /dev/null while the sweep runs: every run prints its lines.
class Quiet {
 public:
  Quiet() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  int saved() const { return saved_; }

 private:
  int saved_;
};

}  // namespace

int main(int argc, char** argv) {
  size_t everyHeaderBitUpTo = 16384;
  size_t sampledHeaderBits = 4000;
  size_t payloadBits = 500;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--header-bits-up-to" && i + 1 < argc)
      everyHeaderBitUpTo = std::strtoull(argv[++i], nullptr, 10);
    else if (argument == "--sampled" && i + 1 < argc)
      sampledHeaderBits = std::strtoull(argv[++i], nullptr, 10);
    else if (argument == "--payload" && i + 1 < argc)
      payloadBits = std::strtoull(argv[++i], nullptr, 10);
    else
      files.push_back(argument);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: tessel-damage-sweep [options] FILE.gds...\n");
    return 2;
  }
  size_t runs = 0, failures = 0, damaged = 0;
  std::mt19937_64 random(20240517);
  Quiet quiet;
  FILE* report = ::fdopen(::dup(quiet.saved()), "w");
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    const Bytes original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const Outcome whole = importBoth(original);
    if (whole.result != tessel::Status::Ok) {
      std::fprintf(report, "%s: not read whole to begin with; skipped\n", file.c_str());
      continue;
    }
    std::vector<size_t> bits;  // bit positions to flip: byte * 8 + bit
    const std::vector<size_t> offsets = recordOffsets(original);
    if (original.size() <= everyHeaderBitUpTo) {
      for (size_t at : offsets)
        for (size_t bit = 0; bit < 32; ++bit)
          bits.push_back(at * 8 + bit);
    } else {
      for (size_t i = 0; i < sampledHeaderBits; ++i)
        bits.push_back(offsets[random() % offsets.size()] * 8 + random() % 32);
    }
    for (size_t i = 0; i < payloadBits; ++i)
      bits.push_back(random() % (original.size() * 8));
    size_t fileFailures = 0;
    for (size_t position : bits) {
      Bytes bytes = original;
      bytes[position / 8] ^= static_cast<uint8_t>(1u << (position % 8));
      const Outcome outcome = importBoth(bytes);
      ++runs;
      const bool passedOff = outcome.result == tessel::Status::Ok &&
                             (outcome.structures < whole.structures ||
                              outcome.elements < whole.elements);
      const bool disagree = outcome.result != outcome.summaryResult ||
                            outcome.structures != outcome.summaryStructures;
      if (outcome.result != tessel::Status::Ok) ++damaged;
      if (passedOff || disagree) {
        ++failures;
        if (++fileFailures <= 20)
          std::fprintf(report,
                       "%s: byte %zu bit %zu: %s (result %d/%d, structures %zu of %zu, elements "
                       "%zu of %zu)\n",
                       file.c_str(), position / 8, position % 8,
                       passedOff ? "read as whole with less" : "the imports disagree",
                       static_cast<int>(outcome.result), static_cast<int>(outcome.summaryResult), outcome.structures,
                       whole.structures, outcome.elements, whole.elements);
      }
    }
    std::fflush(report);
  }
  std::fprintf(report, "%zu runs, %zu read as damaged, %zu failures\n", runs, damaged, failures);
  std::fclose(report);
  return failures == 0 ? 0 : 1;
}
