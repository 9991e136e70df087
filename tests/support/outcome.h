// What one run of a program gave: its output, its status, how it ended.
#pragma once

#include <string>

namespace quennet::testing {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when a signal ended the run
  int signal = 0;
  bool killed = false;  // still running at the time limit, or writing without end
};

}  // namespace quennet::testing
