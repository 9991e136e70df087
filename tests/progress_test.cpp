/*
 * Checks the progress line at three levels: the text it composes for a given width, the moments at
 * which it draws, and the way the running program feeds and erases it. FakeTerminal stands in for
 * the screen and keeps the cells a reader would see, so the tests judge the visible line rather
 * than the raw bytes. Times are handed to Note as arguments, so nothing sleeps. The last fixture
 * installs its line for the whole program, and must take it out again before the line is
 * destroyed.
 */
#include "runtime/progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dos/drive_table.h"
#include "listing/directory_walk.h"
#include "listing/json_export.h"
#include "names/code_page_437.h"
#include "runtime/runtime.h"
#include "support/memory_drive.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using std::chrono::milliseconds;

// A terminal line as the writes leave it: "\r" goes back to its start,
// every other character takes the next column.
class FakeTerminal final : public ProgressTerminal {
 public:
  bool MayDraw() override { return mayDraw; }
  int Columns() override { return columns; }
  // Splits the bytes into whole UTF-8 characters, so that column counts places on the screen.
  // Characters already on the line stay until overwritten, which is how leftovers of a longer line
  // would show.
  void Write(std::string_view utf8) override {
    ++writes;
    bytes.append(utf8);
    for (std::size_t at = 0; at < utf8.size();) {
      const std::size_t length = CharacterLength(static_cast<unsigned char>(utf8[at]));
      const std::string character(utf8.substr(at, length));
      at += length;
      if (character == "\r") {
        column = 0;
        continue;
      }
      if (column >= line.size()) line.resize(column + 1, " ");
      line[column++] = character;
      widest = std::max(widest, column);
    }
  }

  // What the line shows, less the blanks at its end.
  std::string Shows() const {
    std::string shown;
    for (const std::string& c : line) shown += c;
    // On a blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
    // empty.
    return shown.substr(0, shown.find_last_not_of(' ') + 1);
  }

  bool mayDraw = true;
  int columns = 80;
  int writes = 0;
  std::string bytes;
  std::size_t column = 0;
  // A "\r" does not lower it; a test sets it to 0 before the write it wants to measure.
  std::size_t widest = 0;  // how many columns the writes reached
  std::vector<std::string> line;

 private:
  static std::size_t CharacterLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
};

std::size_t CodePoints(const std::string& utf8) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: C3 87 counts as one.
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string Utf8(std::string_view cp437) {
  std::string out;
  AppendCp437AsUtf8(cp437, out);
  return out;
}

struct ComposeCase {
  std::int64_t folders, files, bytes;
  std::string_view path;
  int columns;
  std::string expected;
};

// A width the terminal tells wins over the string. The string counts only as a positive number
// that fits an int, so 99999999999 falls back to 80.
TEST(ProgressText, DrawsInTheTerminalsWidthElseColumnsElse80) {
  const struct {
    int told;
    const char* columns;
    int width;
  } cases[] = {{123, "77", 123}, {0, "77", 77}, {0, "", 80},           {0, "wide", 80},
               {0, "0", 80},     {0, "-5", 80}, {0, "99999999999", 80}};
  for (const auto& c : cases) EXPECT_EQ(ProgressColumns(c.told, c.columns), c.width) << c.told << " " << c.columns;
}

// Two blanks part counts and path, so the whole takes 27 + 2 + 14 = 43 columns and needs a width
// of 44. At 43, 42 are usable: 13 remain for the path, "..." and its last 10 characters. At 34 one
// character follows the dots; at 33 none would, so the path goes. At 10 only the 9 columns of "2
// folders" fit.
TEST(ProgressText, KeepsTheCountsAndCutsThePathsStartToFitTheWidth) {
  // "2 folders, 3 files, 4 bytes" is 27 columns; "C:\ABCDEFGH\IJ", 14.
  const ComposeCase cases[] = {
      {12, 345, 67890123456, "C:\\GAMES\\DOOM\\", 80, "12 folders, 345 files, 67890123456 bytes  C:\\GAMES\\DOOM"},
      {1, 1, 1, "C:\\", 80, "1 folder, 1 file, 1 byte  C:\\"},
      {1, 0, 0, "C:\\", 80, "1 folder, 0 files, 0 bytes  C:\\"},
      {2, 3, 4, "C:\\ABCDEFGH\\IJ\\", 44, "2 folders, 3 files, 4 bytes  C:\\ABCDEFGH\\IJ"},
      {2, 3, 4, "C:\\ABCDEFGH\\IJ\\", 43, "2 folders, 3 files, 4 bytes  ...BCDEFGH\\IJ"},
      {2, 3, 4, "C:\\ABCDEFGH\\IJ\\", 34, "2 folders, 3 files, 4 bytes  ...J"},
      {2, 3, 4, "C:\\ABCDEFGH\\IJ\\", 33, "2 folders, 3 files, 4 bytes"},
      {2, 3, 4, "C:\\ABCDEFGH\\IJ\\", 28, "2 folders, 3 files, 4 bytes"},
      {2, 3, 4, "C:\\ABCDEFGH\\IJ\\", 10, "2 folders"},
      {2, 3, 4, "C:\\ABCDEFGH\\IJ\\", 1, ""},
      {2, 3, 4, "C:\\ABCDEFGH\\IJ\\", 0, ""},
      // Code page 437 names: a byte is a character and a column; a control
      // byte never reaches the terminal.
      {2, 3, 4, "C:\\\x80\xE1\x9B\\\x01X\x7F\\", 80,
       "2 folders, 3 files, 4 bytes  C:\\" + Utf8("\x80\xE1\x9B") + "\\?X?"},
      {2, 3, 4, "C:\\\x80\xE1\x9B\\\xB0\xDB\\", 38, "2 folders, 3 files, 4 bytes  ..." + Utf8("\xE1\x9B\\\xB0\xDB")},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + std::to_string(c.columns) + " columns");
    // Text put there beforehand shows that the function appends and that its result counts only
    // what it added.
    std::string out = "kept";
    const std::size_t columns = ComposeProgressText(c.folders, c.files, c.bytes, c.path, c.columns, out);
    ASSERT_TRUE(out.starts_with("kept"));
    out.erase(0, 4);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(columns, CodePoints(out));
    // The max lets width 0 pass with no columns written, as 0 < 1.
    EXPECT_LT(static_cast<int>(columns), std::max(c.columns, 1)) << "the last column stays free";
  }
}

class ProgressLineTest : public ::testing::Test {
 protected:
  ProgressClock::time_point At(int ms) const { return start_ + milliseconds(ms); }

  FakeTerminal terminal_;
  ProgressClock::time_point start_ = ProgressClock::now();
  // Declared last because members are initialized in order and this one uses the two above. The
  // delay is 1000 ms, the interval 200 ms.
  ProgressLine line_{terminal_, start_, {milliseconds(1000), milliseconds(200)}};
};

// Each Note adds one folder besides its files and bytes, drawn or not: the first drawing, at 1000,
// already holds 2 + 1 + 0 files and 10 + 5 + 0 bytes.
TEST_F(ProgressLineTest, ShowsAfterTheDelayAndAtMostOnceAnInterval) {
  line_.Note("C:\\", 2, 10, At(0));
  line_.Note("C:\\A\\", 1, 5, At(999));
  EXPECT_EQ(terminal_.writes, 0) << "nothing before the delay";
  EXPECT_FALSE(line_.Shown());
  line_.Note("C:\\B\\", 0, 0, At(1000));
  EXPECT_EQ(terminal_.Shows(), "3 folders, 3 files, 15 bytes  C:\\B");
  EXPECT_TRUE(line_.Shown());
  line_.Note("C:\\C\\", 4, 1, At(1199));
  EXPECT_EQ(terminal_.writes, 1) << "not again within the interval";
  line_.Note("C:\\D\\", 0, 0, At(1200));
  EXPECT_EQ(terminal_.writes, 2);
  EXPECT_EQ(terminal_.Shows(), "5 folders, 7 files, 16 bytes  C:\\D") << "the counts went on meanwhile";
  EXPECT_EQ(terminal_.bytes.find('\n'), std::string::npos);
  EXPECT_EQ(terminal_.column, terminal_.Shows().size()) << "the cursor stays on the line";
}

TEST_F(ProgressLineTest, AShorterLineBlanksTheLongerOneBeforeAndTheEraseLeavesNothing) {
  line_.Note("C:\\A LONG NAME\\DEEPER\\", 1, 1, At(1000));
  line_.Note("C:\\", 0, 0, At(1200));
  EXPECT_EQ(terminal_.Shows(), "2 folders, 1 file, 1 byte  C:\\");
  // This moves the cursor two columns on without line_ knowing, so the erase has to blank more
  // than its own text.
  terminal_.Write("^C");  // the terminal's echo of Ctrl-C, after the line
  line_.Erase();
  EXPECT_EQ(terminal_.Shows(), "");
  EXPECT_EQ(terminal_.column, 0u) << "what comes next starts the line";
  EXPECT_FALSE(line_.Shown());
  const int writes = terminal_.writes;
  line_.Erase();
  EXPECT_EQ(terminal_.writes, writes) << "nothing to erase, nothing written";
}

TEST_F(ProgressLineTest, NeverWrapsOnANarrowTerminal) {
  int at = 1000;
  for (const int columns : {40, 30, 12, 2, 1}) {
    SCOPED_TRACE(columns);
    terminal_.columns = columns;
    terminal_.widest = 0;
    const int writes = terminal_.writes;
    line_.Note("C:\\FOLDER.ONE\\FOLDER.TWO\\", 123, 4567, At(at));
    // A full interval later, so that every width gets its drawing.
    at += 200;
    EXPECT_EQ(terminal_.writes, writes + 1);
    // At width 1 the bound is 2: a write may still touch the single column there is.
    EXPECT_LT(terminal_.widest, static_cast<std::size_t>(std::max(columns, 2)));
  }
  // Nor does the erase, after the terminal shrank once more.
  terminal_.columns = 40;
  // Draws 38 columns, "6 folders, 616 files, 22836 bytes  C:\", so an erase going by the drawn
  // length would overrun the 10 columns left.
  line_.Note("C:\\", 1, 1, At(at));
  terminal_.columns = 10;
  terminal_.widest = 0;
  line_.Erase();
  EXPECT_LT(terminal_.widest, 10u);
}

// A drawing refused at 1000 still uses up its turn, so 1100 stays silent and 1200 draws. The
// folders noted meanwhile are counted all the same.
TEST_F(ProgressLineTest, IsNotDrawnWhileTheRunIsInTheBackground) {
  terminal_.mayDraw = false;
  line_.Note("C:\\", 1, 1, At(1000));
  EXPECT_EQ(terminal_.writes, 0);
  EXPECT_FALSE(line_.Shown());
  terminal_.mayDraw = true;
  line_.Note("C:\\A\\", 1, 1, At(1100));
  EXPECT_EQ(terminal_.writes, 0) << "the next chance is an interval on";
  line_.Note("C:\\B\\", 1, 1, At(1200));
  EXPECT_EQ(terminal_.Shows(), "3 folders, 3 files, 3 bytes  C:\\B");
}

struct RunEnded {
  int status;
};

// As the end-of-run hook, it unwinds to the test, which can then look at the terminal.
[[noreturn]] void ThrowRunEnded(int status) { throw RunEnded{status}; }

// The run's own line, drawn at every folder.
class RunProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseProgressLine(&line_);
    SetEndRunHook(ThrowRunEnded);
  }
  void TearDown() override {
    // line_ dies with the fixture, after this, so the program must not keep its address.
    SetEndRunHook(nullptr);
    UseProgressLine(nullptr);
  }

  FakeTerminal terminal_;
  ProgressLine line_{terminal_, ProgressClock::now(), {milliseconds(0), milliseconds(0)}};
};

TEST_F(RunProgressTest, BothWalksTellEachFolderTheyList) {
  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type.
  const auto walks = {+[] { ListTree(TreePath, "Root Dir", 0); }, +[] { ExportTree(TreePath, "C:\\", kDirectory, 0); }};
  for (const auto walk : walks) {
    auto drive = std::make_unique<MemoryDrive>();
    drive->AddFile("COMMAND.COM", 50);
    drive->AddDirectory("DOS");
    drive->AddFile("DOS\\FORMAT.COM", 9);
    drive->AddFile("DOS\\SYS.COM", 3);
    drive->AddDirectory("DOS\\DEEP");
    MountDrive('C', std::move(drive));
    // A new line for each walk starts its counts at zero; with a shared one the second walk would
    // end at 6 folders.
    ProgressLine line(terminal_, ProgressClock::now(), {milliseconds(0), milliseconds(0)});
    UseProgressLine(&line);
    const int before = terminal_.writes;
    {
      testing::OutputCapture capture;
      TreePath = "C:\\";
      walk();
    }
    UnmountAllDrives();
    // One drawing each for C:\, DOS and DOS\DEEP; the bytes below are 50 + 9 + 3 = 62.
    EXPECT_EQ(terminal_.writes - before, 3);
    EXPECT_EQ(terminal_.Shows(), "3 folders, 3 files, 62 bytes  C:\\DOS\\DEEP");
    // The local line goes out of scope here, so the fixture's is put back first.
    UseProgressLine(&line_);
  }
}

TEST_F(RunProgressTest, TheLineIsErasedBeforeAMessageAndAtEveryEndOfTheRun) {
  const auto ends = {+[] { WriteConsoleLine("A message"); }, +[] { EndRun(0); }, +[] { EndRun(kBreakExitStatus); },
                     +[] { RuntimeError(kStackOverflowCode, FaultSite::kStackCheck); }, +[] { ReportOutOfMemory(); }};
  int which = 0;
  for (const auto end : ends) {
    SCOPED_TRACE(which++);
    // Draws the line anew each round, as the round before erased it; the asserts below keep the
    // final checks from passing on a line that was never there.
    NoteFolderListed("C:\\GAMES\\", 1, 2);
    ASSERT_TRUE(line_.Shown());
    ASSERT_NE(terminal_.Shows(), "");
    // The message returns normally while an end of the run leaves by RunEnded; both go on to the
    // same checks.
    try {
      end();
    } catch (const RunEnded&) {
    }
    EXPECT_EQ(terminal_.Shows(), "");
    EXPECT_FALSE(line_.Shown());
  }
}

}  // namespace
}  // namespace quennet
