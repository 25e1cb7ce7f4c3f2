#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/text.h"
#include "control/unicode_categories.h"

using namespace mirevo::control;

namespace {

std::string hangul(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) append_utf8(s, U'가' + i);
  return s;
}

}  // namespace

TEST(QuotedLiteral, EscapesExactlyTheInvisibleAndUnassigned) {
  struct Case {
    std::string text, literal;
  };
  const std::vector<Case> cases = {
      {"hello", "'hello'"},
      {"", "''"},
      {"it's", "\"it's\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},  // both quote kinds: apostrophe quotes, escaped
      {"say \"hi\"", "'say \"hi\"'"},
      {"a\\b", "'a\\\\b'"},
      {"a\nb\tc\rd", "'a\\nb\\tc\\rd'"},
      {"\x01\x1b\x7f", "'\\x01\\x1b\\x7f'"},
      {"a\u00a0b", "'a\\xa0b'"},                          // Zs below U+0100
      {"\u0085", "'\\x85'"},                              // Cc from U+0080 up
      {"é ß … 한글", "'é ß … 한글'"},                     // letters and the ellipsis stand
      {"\u200b\ufeff\u2028\u2029\u3000", "'\\u200b\\ufeff\\u2028\\u2029\\u3000'"},
      {"\ue000", "'\\ue000'"},                            // private use
      {"\u0378", "'\\u0378'"},                            // unassigned
      {"\U0002fffe", "'\\U0002fffe'"},                    // unassigned above U+FFFF
      {"\U000e0001", "'\\U000e0001'"},                    // format, language tag
      // Family emoji joined with ZERO WIDTH JOINER: the joiners escape, the
      // emoji stand.
      {"👨\u200d👩\u200d👧", "'👨\\u200d👩\\u200d👧'"},
      // New in Unicode 16.0 (unassigned in 15.x): FACE WITH BAGS UNDER EYES,
      // GARAY CAPITAL LETTER A.
      {"\U0001fae9\U00010d50", "'\U0001fae9\U00010d50'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.text), c.literal) << c.text;
}

TEST(QuotedLiteral, PreviewCutsAt40CodePoints) {
  EXPECT_EQ(preview(hangul(40)), hangul(40));
  EXPECT_EQ(preview(hangul(45)), hangul(40) + "…");
  EXPECT_EQ(quoted_literal(preview(hangul(45))), "'" + hangul(40) + "…'");
  EXPECT_EQ(preview(std::string(41, 'x')), std::string(40, 'x') + "…");
  // Counted in code points: a 4-byte emoji is one.
  EXPECT_EQ(preview(std::string(39, 'x') + "😀😀"), std::string(39, 'x') + "😀…");
}

TEST(UnicodeCategories, Version16Table) {
  EXPECT_EQ(general_category(U'A'), GeneralCategory::Lu);
  EXPECT_EQ(general_category(U'가'), GeneralCategory::Lo);
  EXPECT_EQ(general_category(0), GeneralCategory::Cc);
  EXPECT_EQ(general_category(0x10ffff), GeneralCategory::Cn);
  EXPECT_EQ(general_category(0x110000), GeneralCategory::Cn);
  EXPECT_EQ(general_category(0xd800), GeneralCategory::Cs);
  EXPECT_EQ(general_category(0x1fae9), GeneralCategory::So);  // new in 16.0
  EXPECT_EQ(general_category(0x1faea), GeneralCategory::Cn);  // still unassigned in 16.0
}

TEST(SplitKeys, StripsTheWhiteSpaceSetAndKeepsEmptyParts) {
  struct Case {
    std::string keys;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"cmd+space", {"cmd", "space"}},
      {" enter ", {"enter"}},
      {"", {""}},
      {"ctrl+", {"ctrl", ""}},
      {"+", {"", ""}},
      {"ctrl + shift +\tt", {"ctrl", "shift", "t"}},
      {"\u3000ctrl\u00a0+\u2000c\u205f\u0085\x1c", {"ctrl", "c"}},
      {"\u200bctrl", {"\u200bctrl"}},  // ZERO WIDTH SPACE is not white space
      {"a\u180eb", {"a\u180eb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_keys(c.keys), c.parts) << c.keys;
}

TEST(Utf8, RejectsMalformedInput) {
  EXPECT_TRUE(utf8_valid("a\u00e9\u20ac\U0001f600"));
  for (std::string bad : {"\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xff", "a\xe2\x82"}) {
    EXPECT_FALSE(utf8_valid(bad)) << testing::PrintToString(bad);
    EXPECT_THROW(utf8_decode(bad), TextError);
  }
  EXPECT_EQ(utf8_decode("a\u00e9\U0001f600"), std::u32string(U"a\u00e9\U0001f600"));
  EXPECT_EQ(utf8_encode(U"a\u00e9\u20ac\U0001f600"), "a\u00e9\u20ac\U0001f600");
}
