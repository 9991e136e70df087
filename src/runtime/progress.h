// The progress line: while the listing goes to a file or a pipe and the
// console is a terminal, a long run tells on the console how far it has
// got, in one line rewritten in place and erased before the run ends or
// any message shows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quennet {

using ProgressClock = std::chrono::steady_clock;

// Where the line is drawn: the console, or a test's stand-in.
class ProgressTerminal {
 public:
  // False while the line must not be drawn (the run is in the background).
  virtual bool MayDraw() = 0;
  virtual int Columns() = 0;
  virtual void Write(std::string_view utf8) = 0;

 protected:
  ~ProgressTerminal() = default;
};

struct ProgressTiming {
  ProgressClock::duration delay = std::chrono::seconds(1);            // before the first line
  ProgressClock::duration interval = std::chrono::milliseconds(200);  // at least, between two
};

// Appends to out the line's text in UTF-8 for a terminal of columns columns: the counts,
// then the folder's DOS path (its code page 437 bytes as the characters
// they stand for, a control byte as '?'). It keeps off the last column, so
// that it never wraps; a path too long loses its start to "...". Returns
// how many columns it takes.
std::size_t ComposeProgressText(std::int64_t folders, std::int64_t files, std::int64_t bytes, std::string_view dosPath,
                                int columns, std::string& out);

// The width to draw in: what the terminal told (0: it cannot tell), else
// the COLUMNS variable's value when it is a width, else 80.
int ProgressColumns(int told, std::string_view columnsVariable);

class ProgressLine {
 public:
  ProgressLine(ProgressTerminal& terminal, ProgressClock::time_point start, ProgressTiming timing = {});
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // One folder more was listed, at now: the line is drawn when it is due.
  void Note(std::string_view dosPath, std::int64_t files, std::int64_t bytes, ProgressClock::time_point now);
  // Takes the line off the terminal, if it is shown; nothing is allocated.
  void Erase();
  bool Shown() const { return shownColumns_ > 0; }

 private:
  ProgressTerminal& terminal_;
  ProgressTiming timing_;
  ProgressClock::time_point due_;
  std::int64_t folders_ = 0;
  std::int64_t files_ = 0;
  std::int64_t bytes_ = 0;
  std::size_t shownColumns_ = 0;
  std::string text_;
};

// Starts the run's progress line, once, at the start of the run: only when
// standard output is no terminal, standard error is one and
// QUENNET_PROGRESS is not 0.
void StartProgress();
// The walk has listed the folder at dosPath, with files files of bytes bytes.
void NoteFolderListed(std::string_view dosPath, std::int64_t files, std::int64_t bytes);
// Takes the run's line off the console, before a message or the run's end.
void EraseProgress();
// Tests: line is the run's line from here on (nullptr: none).
void UseProgressLine(ProgressLine* line);

}  // namespace quennet
