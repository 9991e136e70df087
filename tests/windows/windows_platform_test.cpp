// The Windows platform as the program uses it, on the system itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/wide_text.h"

namespace quennet {
namespace {

TEST(WideText, RoundTrips) {
  const std::wstring wide = L"A\u00e9\u20ac\U0001F600";
  EXPECT_EQ(WideFromUtf8(Utf8FromWide(wide)), wide);
}

}  // namespace
}  // namespace quennet
