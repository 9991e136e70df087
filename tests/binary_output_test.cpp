// The built quennet's output: writes that fail, readers that go away,
// Ctrl-C, and the progress line on the terminal.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/host_runs.h"
#include "support/test_support.h"

namespace {

using quennet::testing::Child;
using quennet::testing::DriveVar;
using quennet::testing::ExpectBodyAndFreeLine;
using quennet::testing::Head;
using quennet::testing::kRuntimeError101;
using quennet::testing::Launch;
using quennet::testing::Outcome;
using quennet::testing::Output;
using quennet::testing::Repeated;
using quennet::testing::Row;
using quennet::testing::RunQuennet;
using quennet::testing::Tail;
using quennet::testing::TempFolder;
using quennet::testing::Terminal;

// ---------------------------------------------------------------------------
// Output that cannot be written, and Ctrl-C

// 50 directories of 80 each: a listing of about 150 KB, far beyond the
// output buffer and a pipe's capacity together.
class WideDrive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wide_ = new TempFolder;
    char name[16];
    for (int i = 0; i < 50 * 80; ++i) {
      std::snprintf(name, sizeof name, "g%02d/d%03d", i / 80, i % 80);
      wide_->MakeFolder(name);
    }
    small_ = new TempFolder;
    small_->MakeFile("a.txt", 1);
  }
  static void TearDownTestSuite() {
    delete wide_;
    delete small_;
  }

  static Launch LaunchOn(const TempFolder& t, Output output) {
    Launch launch;
    launch.env = {DriveVar('C', t.Path())};
    launch.args = {"c:"};
    launch.output = output;
    return launch;
  }

  static TempFolder* wide_;
  static TempFolder* small_;
};

TempFolder* WideDrive::wide_ = nullptr;
TempFolder* WideDrive::small_ = nullptr;

TEST_F(WideDrive, AFailedWriteIsRuntimeError101) {
  for (const Output output : {Output::kDevFull, Output::kClosedPipe}) {
    for (const TempFolder* t : {small_, wide_}) {
      SCOPED_TRACE(std::string(output == Output::kDevFull ? "/dev/full" : "closed pipe") +
                   (t == small_ ? ", small listing" : ", large listing"));
      const Outcome first = RunQuennet(LaunchOn(*t, output));
      EXPECT_EQ(first.signal, 0);
      EXPECT_EQ(first.status, 101);
      EXPECT_TRUE(std::regex_match(first.err, kRuntimeError101)) << first.err;
      const Outcome again = RunQuennet(LaunchOn(*t, output));
      EXPECT_EQ(again.err, first.err);
      EXPECT_EQ(again.status, 101);
    }
  }
  // A refusal writes nothing to standard output, so closing it cannot fail.
  Launch refused = LaunchOn(*small_, Output::kDevFull);
  refused.args = {"C:\\NOTHERE"};
  const Outcome r = RunQuennet(refused);
  EXPECT_EQ(r.err, "Path not found\r\n");
  EXPECT_EQ(r.status, 1);
  // A message that cannot reach the console is a failed write too.
  refused.output = Output::kPipe;
  refused.errorToDevFull = true;
  const Outcome unheard = RunQuennet(refused);
  EXPECT_EQ(unheard.out, "");
  EXPECT_EQ(unheard.signal, 0);
  EXPECT_EQ(unheard.status, 101);
}

TEST_F(WideDrive, CtrlCEndsWith255AfterWritingOutWhatItHolds) {
  const Outcome whole = RunQuennet(LaunchOn(*wide_, Output::kPipe));
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(whole.out.size(), 140000u);

  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.pipeSize = 4096;
  Child child(launch);
  // Once output arrives the handler is in place; the run cannot end while
  // nobody reads, since the listing is larger than the pipe and the buffer.
  const std::string first = child.ReadSomeOutput();
  ASSERT_FALSE(first.empty());
  child.Signal(SIGINT);
  const Outcome r = child.Finish(first);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  EXPECT_LT(r.out.size(), whole.out.size());
  EXPECT_EQ(whole.out.substr(0, r.out.size()), r.out);
}

// An export cut short by Ctrl-C or by its reader never passes for whole.
TEST_F(WideDrive, AnExportCutShortEndsWith255Or101) {
  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.args = {"--json", "c:"};
  launch.pipeSize = 4096;
  {
    Child child(launch);
    const std::string first = child.ReadSomeOutput();
    ASSERT_FALSE(first.empty());
    child.Signal(SIGINT);
    const Outcome r = child.Finish(first);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("[1,2,{\"progname\":\"quennet\""));
    EXPECT_FALSE(r.out.ends_with("]\n"));
  }
  Child child(launch);
  ASSERT_FALSE(child.ReadSomeOutput().empty());
  child.CloseOutput();
  const Outcome r = child.Finish();
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(std::regex_match(r.err, kRuntimeError101)) << r.err;
}

// What a terminal was sent while the progress line was on it: each line
// drawn from the start of the row, within columns - 1, and at the end
// the row blanked but for its last column and the cursor at its start.
void ExpectProgressDrawnAndErased(const std::string& terminal, int columns) {
  ASSERT_TRUE(terminal.starts_with("\r")) << terminal;
  ASSERT_TRUE(terminal.ends_with("\r")) << terminal;
  std::vector<std::string> rows;
  for (std::size_t at = 1; at < terminal.size();) {
    const std::size_t end = terminal.find('\r', at);
    rows.push_back(terminal.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(rows.size(), 2u) << terminal;
  const std::regex drawn(R"([0-9]+ folders, 0 files, 0 bytes  C:\\(G[0-9]{2}(\\D[0-9]{3})?)? *)");
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    EXPECT_TRUE(std::regex_match(rows[i], drawn)) << rows[i];
    EXPECT_LT(rows[i].size(), static_cast<std::size_t>(columns)) << rows[i];
  }
  EXPECT_EQ(rows.back(), std::string(static_cast<std::size_t>(columns - 1), ' ')) << "the erase blanks the row";
}

// The listing is larger than the pipe and the buffer together: nothing
// read, the run waits past the progress line's delay of a second.
constexpr auto kPastTheDelay = std::chrono::milliseconds(1500);

TEST_F(WideDrive, ALongRunToAPipeShowsItsProgressOnTheTerminalAndErasesIt) {
  const Outcome whole = RunQuennet(LaunchOn(*wide_, Output::kPipe));
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(whole.err, "") << "standard error a pipe: no progress line";
  for (const char* setting : {"", "QUENNET_PROGRESS=1", "QUENNET_PROGRESS=0"}) {
    SCOPED_TRACE(setting);
    Launch launch = LaunchOn(*wide_, Output::kPipe);
    if (*setting != '\0') launch.env.push_back(setting);
    launch.pipeSize = 4096;
    launch.terminal = Terminal::kError;
    launch.terminalColumns = 45;
    Child child(launch);
    std::this_thread::sleep_for(kPastTheDelay);
    const Outcome r = child.Finish();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    const std::size_t free = whole.out.rfind("Free on drive ");
    EXPECT_TRUE(r.out.substr(0, free) == whole.out.substr(0, free)) << "the listing is the same";
    if (std::string_view(setting).ends_with("=0")) {
      EXPECT_EQ(r.err, "");
    } else {
      ExpectProgressDrawnAndErased(r.err, 45);
    }
  }
}

TEST_F(WideDrive, NoProgressLineWhileTheListingGoesToTheTerminal) {
  const Outcome whole = RunQuennet(LaunchOn(*wide_, Output::kPipe));
  ASSERT_EQ(whole.status, 0);
  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.terminal = Terminal::kOutputAndError;
  Child child(launch);
  std::this_thread::sleep_for(kPastTheDelay);
  const Outcome r = child.Finish();
  EXPECT_EQ(r.status, 0);
  // The free space is the machine's, which other work changes meanwhile.
  const std::size_t free = whole.out.rfind("Free on drive ");
  EXPECT_TRUE(r.err.substr(0, free) == whole.out.substr(0, free) && r.err.find('\r', free) == r.err.size() - 2)
      << "the terminal shows the listing and nothing else";
}

TEST_F(WideDrive, CtrlCErasesTheProgressLineAndEndsWith255) {
  const Outcome whole = RunQuennet(LaunchOn(*wide_, Output::kPipe));
  ASSERT_EQ(whole.status, 0);
  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.pipeSize = 4096;
  launch.terminal = Terminal::kError;
  Child child(launch);
  std::this_thread::sleep_for(kPastTheDelay);
  // Once the first buffer is through, the next folder is past the delay.
  std::string out;
  while (out.size() <= 64 * 1024) {
    const std::string more = child.ReadSomeOutput();
    ASSERT_FALSE(more.empty());
    out += more;
  }
  const std::string drawn = child.ReadSomeError(10'000);
  ASSERT_TRUE(drawn.starts_with("\r")) << drawn;
  child.Signal(SIGINT);
  const Outcome r = child.Finish(out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(whole.out.substr(0, r.out.size()), r.out);
  ExpectProgressDrawnAndErased(drawn + r.err, 80);
}

TEST_F(WideDrive, AReaderThatGoesAwayMidwayIsRuntimeError101) {
  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.pipeSize = 4096;
  Child child(launch);
  ASSERT_FALSE(child.ReadSomeOutput().empty());
  child.CloseOutput();
  const Outcome r = child.Finish();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 101);
  EXPECT_TRUE(std::regex_match(r.err, kRuntimeError101)) << r.err;
}

// A refusal whose message cannot reach the console ends with runtime error
// 101, like a failed write to standard output; a listing that needs no
// message does not care. With standard error closed, the first folder the
// run opens takes its descriptor: a refusal before any folder is opened
// finds no console at all, one after it finds a console it cannot write.
TEST(Console, AMessageThatCannotBeWrittenIsRuntimeError101) {
  TempFolder t;
  t.MakeFile("a.txt", 1);
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "standard error closed" : "standard error /dev/full");
    Launch launch;
    launch.env = {DriveVar('C', t.Path())};
    launch.errorClosed = closed;
    launch.errorToDevFull = true;  // when not closed
    const std::vector<std::string> targets = {"q:", "C:\\NOTHERE", Repeated("x", 80)};
    for (const std::string& target : targets) {
      SCOPED_TRACE(target);
      launch.args = {target};
      const Outcome r = RunQuennet(launch);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 101);
    }
    launch.args = {"c:"};
    const Outcome listed = RunQuennet(launch);
    EXPECT_EQ(listed.signal, 0);
    EXPECT_EQ(listed.status, 0);
    ExpectBodyAndFreeLine(listed.out, Head("drive C:") + Row(0, "Root Dir", 1, 1) + Tail(1), 'C');
  }
}

// ---------------------------------------------------------------------------
// SIGINT ignored from the start

TEST_F(WideDrive, ASigintIgnoredFromTheStartStaysIgnored) {
  const Outcome whole = RunQuennet(LaunchOn(*wide_, Output::kPipe));
  ASSERT_EQ(whole.status, 0);
  const std::size_t freeLine = whole.out.rfind("Free on drive ");
  ASSERT_NE(freeLine, std::string::npos);

  Launch launch = LaunchOn(*wide_, Output::kPipe);
  launch.pipeSize = 4096;  // the run waits on the pipe until the signal has come
  launch.interruptIgnored = true;
  Child child(launch);
  const std::string first = child.ReadSomeOutput();
  ASSERT_FALSE(first.empty());
  child.Signal(SIGINT);
  ExpectBodyAndFreeLine(child.Finish(first), whole.out.substr(0, freeLine), 'C');
}

}  // namespace
