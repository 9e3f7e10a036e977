// gaugehost render and sweep as a user runs them: refusals are one line on
// stderr with a non-zero status and leave no file; successes write pictures
// that read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/render/png_read.h"

namespace {

namespace fs = std::filesystem;

// Exit status of gaugehost, or -1 when it did not exit normally (for example, killed by a signal),
// and everything it wrote to stderr.
struct Result {
  int status;
  std::string err;
};

// Each test gets a fresh folder named after it under the system temporary folder; tests compare
// its listing, so it must hold only what the test put there.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("preview_cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears anything left by an earlier run that stopped before TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs gaugehost with these arguments (each quoted), capturing stderr.
  // `prefix` runs in the same shell first (e.g. a umask); `out` receives stdout.
  Result run(const std::vector<std::string>& args, const std::string& prefix = "",
             const std::string& out = "/dev/null") const {
    // Every argument goes in single quotes, so an empty one, such as the empty --percent case,
    // reaches gaugehost as an argument of its own.
    std::string cmd = prefix + "'" GAUGEHOST "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >'" + out + "' 2>'" + (dir_ / "stderr.txt").string() + "'";
    const int raw = std::system(cmd.c_str());
    std::ifstream in(dir_ / "stderr.txt");
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {std::istreambuf_iterator<char>(in), {}}};
    // Removed so files() never lists the capture file and the listing checks see only the test's
    // own files.
    fs::remove(dir_ / "stderr.txt");
    return r;
  }

  // Sorted names, so a listing compares equal to a sorted literal whatever order the directory
  // yields.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(Cli, BadArgumentsAndFilesGiveOneLineAndNoOutput) {
  const std::string out = path("out.png"), gau = GAUGE_FILE;
  const std::string text_file = path("notes.gau"), cut_file = path("cut.gau");
  std::ofstream(text_file) << "not a module\n";
  {
    const auto bytes = testing_png::read_file(gau);
    // The real module cut to its first 700 bytes: a file that starts like a module but stops
    // short.
    std::ofstream(cut_file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 700);
  }
  // Every case must fail: wrong, missing or doubled options and values, modules that are absent or
  // unusable, and outputs that cannot be written or are not .png names.
  const std::vector<std::vector<std::string>> cases = {
      {"render", gau, "--raw", "15990"},                          // no -o
      {"render", gau, "-o", out},                                 // no reading
      {"render", gau, "--raw", "1", "--percent", "1", "-o", out},  // both readings
      {"render", gau, "--raw", "fast", "-o", out},
      {"render", gau, "--percent", "", "-o", out},
      {"render", gau, "--raw", "1", "--scale", "0", "-o", out},
      {"render", gau, "--raw", "1", "--scale", "9", "-o", out},
      {"render", gau, "--raw", "1", "--scale", "2x", "-o", out},
      {"render", gau, "--raw", "1", "--base", "0x7FF00000", "-o", out},  // over the host's own memory
      {"render", gau, "--raw", "1", "--colour", "red", "-o", out},
      {"render", gau, "--raw"},
      {"render", "--raw", "1", "-o", out},  // no file
      {"render", path("missing.gau"), "--raw", "1", "-o", out},
      {"render", text_file, "--raw", "1", "-o", out},
      {"render", cut_file, "--raw", "1", "-o", out},
      {"render", gau, "--raw", "1", "-o", path("no/such/folder/out.png")},
      {"render", gau, "--raw", "1", "-o", dir_.string()},  // a folder
      {"render", gau, "--raw", "1", "-o", path("out.bmp")},   // not a PNG name
      {"render", gau, "--raw", "1", "-o", path("out.png"), "-o", path("again.png")},
      {"sweep", gau},
      {"sweep", gau, "--scale", "-1", "-o", out},
      {"sweep", gau, "--sheet", "--raw", "1", "-o", out},
      {"sweep", text_file, "-o", out},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Result r = run(args);
    EXPECT_NE(r.status, 0);
    ASSERT_FALSE(r.err.empty());
    // The first newline is the last character, so the message is one line ending in a newline.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
    // rfind from position 0 matches only at the start, so this checks that the message begins with
    // the program name.
    EXPECT_EQ(r.err.rfind("gaugehost ", 0), 0u) << r.err;
    // Neither out.png nor any other file appears, so the refusal wrote nothing.
    EXPECT_EQ(files(), (std::vector<std::string>{"cut.gau", "notes.gau"}));
  }
}

TEST_F(Cli, FailureLeavesAnEarlierPictureUntouched) {
  const std::string out = path("out.png");
  ASSERT_EQ(run({"render", GAUGE_FILE, "--percent", "50", "-o", out}).status, 0);
  const auto before = testing_png::read_file(out);
  // A bad --percent after a good render must fail without touching out.png or leaving a second
  // file behind.
  EXPECT_NE(run({"render", GAUGE_FILE, "--percent", "x", "-o", out}).status, 0);
  EXPECT_EQ(testing_png::read_file(out), before);
  EXPECT_EQ(files(), std::vector<std::string>{"out.png"});
}

TEST_F(Cli, NotANumberIsPassedToTheModuleAndReadsAsZero) {
  // Both value routines turn NaN into 0, so the picture is the one at 0.
  ASSERT_EQ(run({"render", GAUGE_FILE, "--raw", "nan", "-o", path("nan.png")}).status, 0);
  ASSERT_EQ(run({"render", GAUGE_FILE, "--raw", "0", "-o", path("zero.png")}).status, 0);
  ASSERT_EQ(run({"render", GAUGE_FILE, "--raw", "16000", "-o", path("other.png")}).status, 0);
  const auto nan = testing_png::decode(testing_png::read_file(path("nan.png")));
  EXPECT_EQ(nan.rgba, testing_png::decode(testing_png::read_file(path("zero.png"))).rgba);
  // Guards against every reading drawing the same picture, which would make the equality above
  // prove nothing.
  EXPECT_NE(nan.rgba, testing_png::decode(testing_png::read_file(path("other.png"))).rgba);
}

TEST_F(Cli, ScaleSweepAndSheetWriteTheirPictures) {
  ASSERT_EQ(run({"render", GAUGE_FILE, "--percent", "97.5", "--scale", "2", "--base", "0x20000000",
                 "-o", path("big.png")})
                .status,
            0);
  const auto big = testing_png::decode(testing_png::read_file(path("big.png")));
  // 283 by 284 is the picture's size at scale 1, as the stdout and FIFO tests read it, so scale 2
  // doubles both.
  EXPECT_EQ(big.width, 2 * 283);
  EXPECT_EQ(big.height, 2 * 284);

  ASSERT_EQ(run({"sweep", GAUGE_FILE, "-o", path("sweep.png")}).status, 0);
  const auto chunks = testing_png::chunks(testing_png::read_file(path("sweep.png")));
  ASSERT_GT(chunks.size(), 2u);
  // Right after IHDR comes the animation control chunk; its first big-endian word is the frame
  // count.
  EXPECT_EQ(chunks[1].type, "acTL");
  EXPECT_GT(testing_png::be32(chunks[1].data.data()), 100u);  // frames: a smooth sweep

  ASSERT_EQ(run({"sweep", GAUGE_FILE, "--sheet", "-o", path("sheet.png")}).status, 0);
  const auto sheet = testing_png::decode(testing_png::read_file(path("sheet.png")));
  EXPECT_GT(sheet.width, 4 * 283);  // four gauges to a row, three rows
  // Twelve readings (0 to 110 % in tens), four to a row, give three rows, so the height must
  // exceed three gauges but stay below four.
  EXPECT_GT(sheet.height, 3 * 284);
  EXPECT_LT(sheet.height, 4 * 284);
}

TEST_F(Cli, OutputNeverReplacesTheModuleANodeOrALink) {
  const std::string module = path("module.gau");
  // A copy, so the test can point names at it without touching the shared fixture.
  fs::copy_file(GAUGE_FILE, module);
  const auto original = testing_png::read_file(module);
  // The module under another name, through a hard link and a symlink.
  fs::create_hard_link(module, path("same.png"));
  fs::create_symlink("module.gau", path("alias.png"));
  // Both names end in .png, so only the check that the output is the module itself can refuse
  // them.
  for (const char* name : {"same.png", "alias.png"}) {
    SCOPED_TRACE(name);
    const Result r = run({"render", module, "--raw", "1", "-o", path(name)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it is the module being read"), std::string::npos) << r.err;
    EXPECT_EQ(testing_png::read_file(module), original);
  }

  // A symlink to a picture is followed: the link stays, its target is replaced.
  std::ofstream(path("real.png")) << "old";
  fs::create_symlink("real.png", path("link.png"));
  ASSERT_EQ(run({"render", GAUGE_FILE, "--raw", "1", "-o", path("link.png")}).status, 0);
  EXPECT_TRUE(fs::is_symlink(path("link.png")));
  // The old three-byte text is gone: real.png now starts with a PNG header chunk.
  EXPECT_EQ(testing_png::chunks(testing_png::read_file(path("real.png"))).front().type, "IHDR");

  // A character device is written through, not replaced.
  ASSERT_EQ(run({"render", GAUGE_FILE, "--raw", "1", "-o", "/dev/null"}).status, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Cli, AFifoReceivesThePicture) {
  const std::string fifo = path("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::uint8_t> received;
  // Opening a FIFO for writing blocks until a reader opens it, so the reader runs on its own
  // thread alongside gaugehost; otherwise the render would wait forever.
  std::thread reader([&] { received = testing_png::read_file(fifo); });
  const Result r = run({"render", GAUGE_FILE, "--raw", "1", "-o", fifo});
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  // The FIFO is still there, so the picture went through it rather than replacing it.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(testing_png::decode(received).width, 283);
}

TEST_F(Cli, DashWritesToStandardOutputAndNewFilesFollowTheUmask) {
  // The third argument sends gaugehost's stdout to stdout.bin, where '-' must have put the PNG.
  ASSERT_EQ(run({"render", GAUGE_FILE, "--raw", "1", "-o", "-"}, "", path("stdout.bin")).status, 0);
  EXPECT_EQ(testing_png::decode(testing_png::read_file(path("stdout.bin"))).height, 284);

  ASSERT_EQ(run({"render", GAUGE_FILE, "--raw", "1", "-o", path("private.png")}, "umask 027; ").status, 0);
  struct stat st{};
  ASSERT_EQ(::stat(path("private.png").c_str(), &st), 0);
  // Umask 027 clears group write and every bit for others, so 0640 shows that the new file's mode
  // followed the umask.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
