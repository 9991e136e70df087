#include "names/code_page_437.h"

#include <gtest/gtest.h>

#include <string>

namespace quennet {
namespace {

TEST(CodePage437Test, BytesBecomeTheirCharactersInUtf8) {
  const struct {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {'A', "A"},
      {0x80, "\xC3\x87"},      // Ç
      {0x9E, "\xE2\x82\xA7"},  // ₧
      {0xB0, "\xE2\x96\x91"},  // ░
      {0xE1, "\xC3\x9F"},      // ß
      {0xFF, "\xC2\xA0"},      // no-break space
  };
  for (const auto& c : cases) {
    std::string out;
    AppendCp437AsUtf8(std::string(1, static_cast<char>(c.byte)), out);
    EXPECT_EQ(out, c.utf8) << int{c.byte};
  }
}

TEST(CodePage437Test, EveryHighByteHasItsOwnCharacter) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    EXPECT_EQ(Cp437Of(UnicodeOfCp437(static_cast<unsigned char>(b))), b) << b;
  }
  EXPECT_EQ(Cp437Of(U'\u20AC'), 0);  // the euro sign came after DOS
}

TEST(CodePage437Test, Utf8TakesOneToFourBytes) {
  std::string out;
  for (const char32_t c : {U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000'}) AppendUtf8(c, out);
  EXPECT_EQ(out, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80");
}

}  // namespace
}  // namespace quennet
