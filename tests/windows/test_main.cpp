// The tests' main on Windows.
#include <fcntl.h>
#include <stdlib.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // What the C runtime opens is read as bytes: a death test reads its
  // child's messages through a pipe, and they end in CR LF as written.
  _fmode = _O_BINARY;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
