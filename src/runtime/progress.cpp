#include "runtime/progress.h"

#include <algorithm>
#include <cstring>

#include "names/code_page_437.h"
#include "platform/process.h"
#include "platform/streams.h"
#include "platform/terminal.h"
#include "runtime/decimal.h"

namespace quennet {
namespace {

constexpr std::string_view kGap = "  ";
constexpr std::string_view kCut = "...";
constexpr char kSpaces[] = "                                                                ";

void AppendCount(std::int64_t value, std::string_view one, std::string_view many, std::string& out) {
  AppendDecimal(value, out);
  out += ' ';
  out += value == 1 ? one : many;
}

// The name's bytes as characters: each takes one column.
void AppendPath(std::string_view cp437, std::string& out) {
  for (const char c : cp437) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += '?';
    } else {
      AppendUtf8(UnicodeOfCp437(b), out);
    }
  }
}

void WriteSpacesOn(ProgressTerminal& terminal, std::size_t count) {
  while (count > 0) {
    const std::size_t n = std::min(count, sizeof kSpaces - 1);
    terminal.Write({kSpaces, n});
    count -= n;
  }
}

// The console's terminal: standard error.
class ConsoleTerminal final : public ProgressTerminal {
 public:
  bool MayDraw() override { return TerminalIsOurs(kStandardError); }
  int Columns() override {
    const int told = TerminalColumns(kStandardError);
    std::string columns;
    if (told == 0) EnvironmentValue("COLUMNS", columns);
    return ProgressColumns(told, columns);
  }
  // The line tells, it never ends the run: a failed write is let be.
  void Write(std::string_view utf8) override { WriteTerminal(kStandardError, utf8); }
};

ProgressLine* runLine = nullptr;

}  // namespace

int ProgressColumns(int told, std::string_view columnsVariable) {
  if (told > 0) return told;
  constexpr int kUsualColumns = 80;
  constexpr int kWidest = 10000;
  int value = 0;
  for (const char c : columnsVariable) {
    if (c < '0' || c > '9' || value > kWidest) return kUsualColumns;
    value = value * 10 + (c - '0');
  }
  return value > 0 && value <= kWidest ? value : kUsualColumns;
}

std::size_t ComposeProgressText(std::int64_t folders, std::int64_t files, std::int64_t bytes, std::string_view dosPath,
                                int columns, std::string& out) {
  const std::size_t start = out.size();
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  AppendCount(folders, "folder", "folders", out);
  out += ", ";
  AppendCount(files, "file", "files", out);
  out += ", ";
  AppendCount(bytes, "byte", "bytes", out);
  // The counts are ASCII: a column a byte.
  const std::size_t used = out.size() - start;
  if (used >= room) {
    out.resize(start + room);
    return room;
  }
  // A folder's path ends in a backslash, which only a root's keeps.
  if (dosPath.size() > 3 && dosPath.back() == '\\') dosPath.remove_suffix(1);
  if (used + kGap.size() + dosPath.size() <= room) {
    out += kGap;
    AppendPath(dosPath, out);
    return used + kGap.size() + dosPath.size();
  }
  // Its end names the folder: the start goes, when there is room for a
  // character of the path at all.
  if (used + kGap.size() + kCut.size() < room) {
    const std::size_t keep = room - used - kGap.size() - kCut.size();
    out += kGap;
    out += kCut;
    AppendPath(dosPath.substr(dosPath.size() - keep), out);
    return room;
  }
  return used;
}

ProgressLine::ProgressLine(ProgressTerminal& terminal, ProgressClock::time_point start, ProgressTiming timing)
    : terminal_(terminal), timing_(timing), due_(start + timing.delay) {
  // Room for the line of a wide terminal, so that drawing allocates nothing.
  text_.reserve(1024);
}

void ProgressLine::Note(std::string_view dosPath, std::int64_t files, std::int64_t bytes,
                        ProgressClock::time_point now) {
  ++folders_;
  files_ += files;
  bytes_ += bytes;
  if (now < due_) return;
  due_ = now + timing_.interval;
  if (!terminal_.MayDraw()) return;
  const int width = terminal_.Columns();
  text_.assign(1, '\r');
  const std::size_t columns = ComposeProgressText(folders_, files_, bytes_, dosPath, width, text_);
  // What is left of a longer line before is blanked, within the width the
  // terminal has now (it may have shrunk).
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
  const std::size_t blank = std::min(shownColumns_, room);
  if (blank > columns) text_.append(blank - columns, ' ');
  terminal_.Write(text_);
  shownColumns_ = columns;
}

void ProgressLine::Erase() {
  if (shownColumns_ == 0) return;
  // The whole row but its last column: what the terminal echoed after the
  // line (a ^C) goes too, and a terminal that shrank does not wrap.
  const int width = terminal_.Columns();
  const std::size_t blank = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
  shownColumns_ = 0;
  // In one write where it fits a line of the stack's.
  char line[2 + 256];
  if (blank <= 256) {
    line[0] = '\r';
    std::memset(line + 1, ' ', blank);
    line[blank + 1] = '\r';
    terminal_.Write({line, blank + 2});
  } else {
    terminal_.Write("\r");
    WriteSpacesOn(terminal_, blank);
    terminal_.Write("\r");
  }
}

void StartProgress() {
  if (runLine != nullptr) return;
  std::string setting;
  if (EnvironmentValue("QUENNET_PROGRESS", setting) && setting == "0") return;
  if (StreamIsTerminal(kStandardOutput) || !StreamIsTerminal(kStandardError)) return;
  static ConsoleTerminal console;
  static ProgressLine line(console, ProgressClock::now());
  runLine = &line;
}

void NoteFolderListed(std::string_view dosPath, std::int64_t files, std::int64_t bytes) {
  if (runLine != nullptr) runLine->Note(dosPath, files, bytes, ProgressClock::now());
}

void EraseProgress() {
  if (runLine != nullptr) runLine->Erase();
}

void UseProgressLine(ProgressLine* line) { runLine = line; }

}  // namespace quennet
