// tessel -rw when the output cannot be written, when the input cannot be opened or is damaged,
// and when it writes over its own input: a failed write never touches the file that was there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/model_read.h"
#include "support/support.h"
#include "support/written.h"

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

// Every file below `root` with its bytes (directories as empty entries), to see that a failed
// write changed nothing and left no temporary file behind.
std::map<std::string, Bytes> snapshot(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    files[name] = entry.is_regular_file() ? readBytes(entry.path().string()) : Bytes{};
  }
  return files;
}

Bytes smallLibrary() {
  return StreamBuilder()
      .libraryHeader()
      .beginStructure("cell")
      .boundary(1, {0, 0, 10, 0, 10, 10, 0, 0})
      .endStructure()
      .endLibrary()
      .bytes();
}

const Bytes kOldBytes = {'o', 'l', 'd'};
const std::string kUnrecognized = "Error: Unrecognized record.";

// The lines of a write that failed for `reason`, what the system said.
std::vector<std::string> failedWriteLines(const std::string& input, const std::string& target,
                                          const std::string& reason) {
  return {"Importing \"" + input + "\" into Tessel.", "Reached end of library.",
          "GDS file successfully imported.", "Error: Cannot write \"" + target + "\".",
          "  " + reason};
}

// Runs -rw into `target` and expects the write to fail for `reason` without changing anything
// in `watched`.
void expectWriteFails(const TempDir& dir, const std::string& target, const fs::path& watched,
                      const std::string& reason) {
  const auto before = snapshot(watched);
  const RunResult run = runTessel({"-rw", "in.gds", "-o", target}, dir.path().string());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.linesAfterBanner(), failedWriteLines("in.gds", target, reason));
  EXPECT_EQ(snapshot(watched), before);
}

TEST(WriteFailure, UnwritableTargets) {
  TempDir dir;
  writeBytes(dir.file("in.gds"), smallLibrary());
  writeBytes(dir.file("plain.txt"), kOldBytes);
  fs::create_directory(dir.path() / "folder");
  writeBytes(dir.file("folder/inside.txt"), kOldBytes);
  fs::create_symlink("/dev/full", dir.path() / "full.gz");

  const std::pair<const char*, const char*> targets[] = {
      {"missing/out.gds", "No such file or directory."},  // a directory that does not exist
      {"plain.txt/out.gds", "Not a directory."},          // a path through a regular file
      {"folder", "Is a directory."},                      // an existing directory
      {"/dev/full", "No space left on device."},          // a device that refuses every byte
      {"full.gz", "No space left on device."},            // the same device, written compressed
  };
  for (const auto& [target, reason] : targets) {
    SCOPED_TRACE(target);
    expectWriteFails(dir, target, dir.path(), reason);
  }
}

#ifdef __linux__
// A small tmpfs mounted for one test; needs the right to mount (root in CI).
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& path, const char* size) : path_(path) {
    fs::create_directory(path_);
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  bool makeReadOnly() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path path_;
  bool mounted_ = false;
};
#endif

TEST(WriteFailure, ReadOnlyDirectoryKeepsTheOldFile) {
  TempDir dir;
  writeBytes(dir.file("in.gds"), smallLibrary());
  const fs::path locked = dir.path() / "locked";
  if (::geteuid() != 0) {
    fs::create_directory(locked);
    writeBytes((locked / "out.gds").string(), kOldBytes);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    expectWriteFails(dir, "locked/out.gds", locked, "Permission denied.");
    return;
  }
#ifdef __linux__
  // Permission bits do not stop root: a read-only mount does.
  SmallTmpfs mount(locked, "64k");
  if (!mount.mounted()) GTEST_SKIP() << "Running as root without the right to mount a tmpfs.";
  writeBytes((locked / "out.gds").string(), kOldBytes);
  ASSERT_TRUE(mount.makeReadOnly());
  expectWriteFails(dir, "locked/out.gds", locked, "Read-only file system.");
#else
  GTEST_SKIP() << "Running as root: permission bits do not stop the write.";
#endif
}

TEST(WriteFailure, FullDeviceKeepsTheOldFile) {
#ifdef __linux__
  TempDir dir;
  std::vector<int32_t> xy(16000);  // 8000 points, one XY record each
  for (size_t i = 0; i < xy.size(); ++i)
    xy[i] = static_cast<int32_t>(i);
  StreamBuilder big;
  big.libraryHeader().beginStructure("big");
  for (int path = 0; path < 5; ++path)
    big.none(rec::PATH).int2(rec::LAYER, {1}).int4(rec::XY, xy).none(rec::ENDEL);
  writeBytes(dir.file("in.gds"), big.endStructure().endLibrary().bytes());  // about 320 kB

  const fs::path small = dir.path() / "small";
  SmallTmpfs mount(small, "64k");
  if (!mount.mounted()) GTEST_SKIP() << "No right to mount a small tmpfs for a full device.";
  writeBytes((small / "out.gds").string(), kOldBytes);
  expectWriteFails(dir, "small/out.gds", small, "No space left on device.");
#else
  GTEST_SKIP() << "Mounting a small file system is only set up on Linux.";
#endif
}

TEST(WriteFailure, InputThatCannotBeOpenedWritesNothing) {
  TempDir dir;
  writeBytes(dir.file("out.gds"), kOldBytes);
  const auto before = snapshot(dir.path());
  const RunResult run = runTessel({"-rw", "missing.gds", "-o", "out.gds"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.linesAfterBanner(),
            (std::vector<std::string>{"Error: GDS file \"missing.gds\" FAILED to be opened.",
                                      "  No such file or directory."}));
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(ReadWrite, WritesOverItsOwnInput) {
  TempDir dir;
  writeBytes(dir.file("same.gds"), smallLibrary());
  writeBytes(dir.file("in.gds"), smallLibrary());
  const RunResult other = runTessel({"-rw", "in.gds", "-o", "other.gds"}, dir.path().string());
  ASSERT_EQ(other.exitCode, 0);

  const RunResult run = runTessel({"-rw", "same.gds", "-o", "same.gds"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(
      run.linesAfterBanner(),
      (std::vector<std::string>{"Importing \"same.gds\" into Tessel.", "Reached end of library.",
                                "GDS file successfully imported.", "Creating \"same.gds\" done."}));
  const Bytes written = readBytes(dir.file("same.gds"));
  EXPECT_NE(written, smallLibrary());
  EXPECT_EQ(maskTimestamps(written), maskTimestamps(readBytes(dir.file("other.gds"))));
  auto files = snapshot(dir.path());
  EXPECT_EQ(files.size(), 3u) << "only in.gds, other.gds and same.gds";

  // Through a symbolic link or a second name of the same file.
  writeBytes(dir.file("same.gds"), smallLibrary());
  fs::create_symlink("same.gds", dir.path() / "link.gds");
  fs::create_hard_link(dir.path() / "same.gds", dir.path() / "second.gds");
  for (const std::string target : {"link.gds", "second.gds"}) {
    SCOPED_TRACE(target);
    const RunResult linked = runTessel({"-rw", "same.gds", "-o", target}, dir.path().string());
    EXPECT_EQ(linked.exitCode, 0);
    EXPECT_EQ(maskTimestamps(readBytes(dir.file(target))),
              maskTimestamps(readBytes(dir.file("other.gds"))));
  }
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.gds"));
}

// A library read only in part is never passed off as the file: an existing output keeps its
// bytes, and none is created.
TEST(ReadWrite, DamagedInputLeavesTheOutputAsItWas) {
  TempDir dir;
  Bytes damaged = StreamBuilder()
                      .libraryHeader()
                      .beginStructure("kept")
                      .boundary(1, {0, 0, 10, 0, 10, 10, 0, 0})
                      .endStructure()
                      .raw({0x00, 0x1C, 0x05, 0x02, 0x07})  // BGNSTR cut short
                      .bytes();
  writeBytes(dir.file("in.gds"), damaged);
  for (const std::string target : {"out.gds", "out.gds.gz", "new.gds"}) {
    SCOPED_TRACE(target);
    if (target != "new.gds") writeBytes(dir.file(target), kOldBytes);
    const auto before = snapshot(dir.path());
    const RunResult run = runTessel({"-rw", "in.gds", "-o", target}, dir.path().string());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(
        run.linesAfterBanner(),
        (std::vector<std::string>{
            "Importing \"in.gds\" into Tessel.", "Error: Unexpected end of file.", at(160, 13),
            "GDS file partly imported.", "Error: Nothing written to \"" + target + "\"."}));
    EXPECT_EQ(snapshot(dir.path()), before);
  }
  // To a device the bytes go as they are written: the last line says what reached it.
  const Bytes cutInHeader(damaged.begin(), damaged.begin() + 20);
  writeBytes(dir.file("header.gds"), cutInHeader);
  const std::pair<std::vector<std::string>, std::string> devices[] = {
      {{"in.gds", "/dev/null"},
       "Error: Only part of the library went to \"/dev/null\", without ENDLIB."},
      {{"in.gds", "/dev/full"}, "  No space left on device."},
      {{"header.gds", "/dev/null"}, "Error: Nothing written to \"/dev/null\"."},
  };
  for (const auto& [files, last] : devices) {
    SCOPED_TRACE(files[0] + " to " + files[1]);
    const RunResult run = runTessel({"-rw", files[0], "-o", files[1]}, dir.path().string());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lines().back(), last);
  }
}

// A record of a type GDSII does not define, inside an element: reported once, where it stands,
// and the import is partial, so nothing is written.
TEST(ReadWrite, UnknownRecordInsideAnElementFailsTheRewrite) {
  TempDir dir;
  StreamBuilder file;
  file.libraryHeader().beginStructure("TOP").none(rec::BOUNDARY).int2(rec::LAYER, {1});
  const std::string damageAt = file.nextAt("TOP");
  file.int2(0x4002, {7})  // no such record type
      .int2(rec::DATATYPE, {0})
      .int4(rec::XY, {0, 0, 10, 0, 10, 10, 0, 0})
      .none(rec::ENDEL)
      .endStructure()
      .endLibrary();
  writeBytes(dir.file("in.gds"), file.bytes());
  writeBytes(dir.file("out.gds"), kOldBytes);
  const RunResult run = runTessel({"-rw", "in.gds", "-o", "out.gds"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(
      run.linesAfterBanner(),
      (std::vector<std::string>{"Importing \"in.gds\" into Tessel.", "Error: Unrecognized record.",
                                damageAt, "Reached end of library.", "GDS file partly imported.",
                                "Error: Nothing written to \"out.gds\"."}));
  EXPECT_EQ(readBytes(dir.file("out.gds")), kOldBytes);
}

// One flipped bit in a record header of an otherwise whole file, the three ways real files were
// seen to lose elements behind a success: a length that grows over the records after it, an XY
// whose data type changed, an ENDEL that takes in the end of its structure and the start of the
// next; and a name changed into the name of another structure. Each is reported once where it
// stands, and every reader of the library fails.
TEST(ReadWrite, OneFlippedBitFailsEveryReader) {
  struct Case {
    const char* what;
    Bytes file;
    size_t flipAt;      // the byte whose bit is flipped
    uint8_t bit;        // the bit's mask
    std::string error;  // the report at the damaged record, with its position
    std::string at;
  };
  std::vector<Case> cases;
  {
    // DATATYPE 6 -> 262 bytes: it takes in the rest of its boundary and three more, and the
    // reading would go on at the XY of the fifth.
    StreamBuilder file;
    file.libraryHeader().beginStructure("CELL").none(rec::BOUNDARY).int2(rec::LAYER, {1});
    const size_t datatype = file.bytes().size();
    const std::string at = file.nextAt("CELL");
    file.int2(rec::DATATYPE, {0})
        .int4(rec::XY, {0, 0, 10, 0, 10, 10, 0, 10, 0, 0})
        .none(rec::ENDEL);
    for (int i = 1; i <= 5; ++i)
      file.boundary(1, {0, 0, 10 * i, 0, 10 * i, 10, 0, 10, 0, 0});
    file.endStructure().endLibrary();
    cases.push_back({"DATATYPE grown over three boundaries", file.bytes(), datatype, 0x01,
                     "Error: Record has too many values.", at});
  }
  {
    // The SREF's XY (0x1003) read as 2-byte integers (0x1002): the reference would stand at
    // (0, 0).
    StreamBuilder file;
    file.libraryHeader().beginStructure("LEAF").boundary(1, {0, 0, 5, 0, 5, 5, 0, 0});
    file.endStructure().beginStructure("TOP").none(rec::SREF).text(rec::SNAME, "LEAF");
    const size_t xy = file.bytes().size();
    const std::string at = file.nextAt("TOP");
    file.int4(rec::XY, {300, 1660}).none(rec::ENDEL).endStructure().endLibrary();
    cases.push_back(
        {"SREF's XY of another data type", file.bytes(), xy + 3, 0x01, kUnrecognized, at});
  }
  {
    // ENDEL 4 -> 36 bytes: it takes in ENDSTR and the next BGNSTR, and INVX1's records would
    // be read into the structure before it.
    StreamBuilder file;
    file.libraryHeader().beginStructure("TOP").none(rec::SREF).text(rec::SNAME, "INVX1");
    file.int4(rec::XY, {0, 0});
    const size_t endel = file.bytes().size();
    const std::string at = file.nextAt("TOP");
    file.none(rec::ENDEL).endStructure().beginStructure("INVX1");
    file.boundary(1, {0, 0, 5, 0, 5, 5, 0, 0}).endStructure().endLibrary();
    cases.push_back({"ENDEL grown over the end of its structure", file.bytes(), endel + 1, 0x20,
                     "Error: Record has too many values.", at});
  }
  {
    // "INVX3" -> "INVX1": the second structure of that name could not be kept.
    StreamBuilder file;
    file.libraryHeader().beginStructure("INVX1").boundary(1, {0, 0, 5, 0, 5, 5, 0, 0});
    file.endStructure();
    const std::string at = file.nextAt();
    file.beginStructure("INVX3");
    const size_t lastLetter = file.bytes().size() - 2;  // "INVX3" padded to 6 bytes
    file.boundary(2, {0, 0, 5, 0, 5, 5, 0, 0}).endStructure().endLibrary();
    cases.push_back({"a name changed into another's", file.bytes(), lastLetter, 0x02,
                     "Error: Structure \"INVX1\" is defined more than once.", at});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Bytes damaged = c.file;
    damaged[c.flipAt] ^= c.bit;
    writeBytes(dir.file("in.gds"), damaged);
    writeBytes(dir.file("out.gds"), kOldBytes);
    {
      const auto before = snapshot(dir.path());
      const RunResult run = runTessel({"-rw", "in.gds", "-o", "out.gds"}, dir.path().string());
      EXPECT_EQ(run.exitCode, 1);
      const auto lines = run.linesAfterBanner();
      ASSERT_GE(lines.size(), 5u);
      EXPECT_EQ(lines[1], c.error);
      EXPECT_EQ(lines[2], c.at);
      EXPECT_EQ(lines[lines.size() - 2], "GDS file partly imported.");
      EXPECT_EQ(lines.back(), "Error: Nothing written to \"out.gds\".");
      EXPECT_EQ(snapshot(dir.path()), before);
    }
    for (const std::string option : {"-r", "-rt"}) {
      const RunResult run = runTessel({option, "in.gds"}, dir.path().string());
      EXPECT_EQ(run.exitCode, 1) << option;
      const auto lines = run.linesAfterBanner();
      ASSERT_GE(lines.size(), 3u) << option;
      EXPECT_EQ(lines[1], c.error) << option;
      EXPECT_EQ(lines[2], c.at) << option;
      EXPECT_NE(std::find(lines.begin(), lines.end(), "GDS file partly imported."), lines.end())
          << option;
    }
    // Undamaged, the same file is read whole.
    writeBytes(dir.file("in.gds"), c.file);
    EXPECT_EQ(runTessel({"-rw", "in.gds", "-o", "out.gds"}, dir.path().string()).exitCode, 0);
  }
}

// A rewrite ended by SIGINT or SIGTERM while it writes: the temporary file goes, the old output
// stays. The input comes through a pipe that is held open after the first part of a generated
// library, so the run is surely in the middle of its work when the signal comes.
TEST(ReadWrite, InterruptedRewriteLeavesNoTemporaryFile) {
  StreamBuilder file;
  file.libraryHeader();
  for (int s = 0; s < 200; ++s) {
    file.beginStructure("CELL_" + std::to_string(s));
    for (int i = 0; i < 200; ++i)
      file.boundary(1, {0, 0, i, 0, i, 10, 0, 0});
    file.endStructure();
  }
  const Bytes part = file.bytes();
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    writeBytes(dir.file("out.gds"), kOldBytes);
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::close(input[0]);
      ::close(input[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::execl(TESSEL_BINARY, TESSEL_BINARY, "-rw", "-", "-o", "out.gds", nullptr);
      ::_exit(127);
    }
    ::close(input[0]);
    ASSERT_EQ(::write(input[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
    // The temporary file appears beside the output once the rewrite runs.
    const auto temporaryFiles = [&] {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos)
          names.push_back(entry.path().filename().string());
      return names;
    };
    for (int wait = 0; wait < 1000 && temporaryFiles().empty(); ++wait)
      ::usleep(10000);
    EXPECT_EQ(temporaryFiles().size(), 1u);
    ::usleep(100000);  // and it is at work on the library
    ASSERT_EQ(::kill(child, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(input[1]);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(readBytes(dir.file("out.gds")), kOldBytes);
  }
}

// The input is never the output: the operand of -o is not read, wherever it stands.
TEST(ReadWrite, OutputOperandIsNeverReadAsTheInput) {
  TempDir dir;
  writeBytes(dir.file("in.gds"), smallLibrary());
  writeBytes(dir.file("out.gds"), kOldBytes);
  const RunResult refused = runTessel({"-rw", "-o", "out.gds"}, dir.path().string());
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.linesAfterBanner(), (std::vector<std::string>{"Input argument error."}));
  EXPECT_EQ(readBytes(dir.file("out.gds")), kOldBytes);

  const RunResult piped =
      runTessel({"-rw", "-", "-o", "out.gds"}, dir.path().string(), "", "", dir.file("in.gds"));
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(
      piped.linesAfterBanner(),
      (std::vector<std::string>{"Importing \"-\" into Tessel.", "Reached end of library.",
                                "GDS file successfully imported.", "Creating \"out.gds\" done."}));
  const RunResult copy = runTessel({"-rw", "in.gds", "-o", "copy.gds"}, dir.path().string());
  ASSERT_EQ(copy.exitCode, 0);
  EXPECT_EQ(maskTimestamps(readBytes(dir.file("out.gds"))),
            maskTimestamps(readBytes(dir.file("copy.gds"))));
}

}  // namespace
}  // namespace tessel::testing
