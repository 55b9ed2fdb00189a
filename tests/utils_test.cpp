/*
 * Checks the helpers of Utils against tables of inputs and expected results, one loop to a table.
 * Where a helper writes through a pointer, the target starts at a marker value, so the loop also
 * pins down what a refused input leaves there: a failed integer conversion stores 0, a refused
 * address stores nothing. The division by a billion is also compared with the plain quotient over
 * a long repeatable sequence. The tests share no state and can run in any order.
 */
#include "utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Empty text converts to 0, yet blanks alone are refused. Numbers out of range still convert,
// clamped to the nearer limit: 2147483648 gives 2147483647.
TEST(UtilsTest, StoiConvertsWholeDecimalTexts) {
  struct Case {
    std::string text;
    bool converts;
    std::int32_t value;
  };
  constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
  // The literal with a NUL is split in two because "\03" would be read as one octal escape; the
  // explicit length 4 keeps the bytes after the NUL.
  const Case cases[] = {
      {"", true, 0},
      {"0", true, 0},
      {"007", true, 7},
      {"-3", true, -3},
      {"+12", true, 12},
      {"  12", true, 12},
      {"\t\n\v\f\r12", true, 12},
      {"2147483647", true, Max},
      {"2147483648", true, Max},
      {"4294967296", true, Max},
      {"-4294967296", true, Min},
      {"999999999", true, 999999999},
      {"99999999999999999999999", true, Max},
      {"-2147483648", true, Min},
      {"-2147483649", true, Min},
      {"-99999999999999999999999", true, Min},
      {"12 ", false, 0},
      {"3.5", false, 0},
      {"0x10", false, 0},
      {"abc", false, 0},
      {"12abc", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+ 5", false, 0},
      {"- 5", false, 0},
      {"++5", false, 0},
      {"   ", false, 0},
      {std::string("12\0"
                   "3",
                   4),
       false, 0},
      {std::string("\0", 1), false, 0},
  };
  for (const Case& c : cases) {
    // Neither 0 nor any expected value, so a refusal that left the target unwritten would fail the
    // check.
    std::int32_t value = 42;
    EXPECT_EQ(Utils::stoi(c.text, &value), c.converts) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

// The quotient itself can exceed 32 bits: the largest input gives 9223372036 seconds, above 2^32 =
// 4294967296.
TEST(UtilsTest, WholeSecondsIn32BitsIsTheQuotientBelow2To63) {
  constexpr std::int64_t Billion = 1'000'000'000;
  constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
  // The ends, each side of a second and of 2^32 seconds, and a spread of others.
  std::int64_t cases[] = {0,
                          1,
                          Billion - 1,
                          Billion,
                          Billion + 1,
                          (std::int64_t{1} << 32) * Billion - 1,
                          (std::int64_t{1} << 32) * Billion,
                          Max - 1,
                          Max};
  for (const std::int64_t ns : cases) {
    EXPECT_EQ(Utils::wholeSecondsIn32Bits(ns), static_cast<std::uint64_t>(ns / Billion)) << ns;
  }
  // A xorshift generator: the seed must not be zero, or every later state would be zero too. Being
  // fixed, it gives the same inputs on each run.
  std::uint64_t state = 88172645463325252;
  for (int i = 0; i < 1'000'000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Shifting by 1 to 40 bits varies the magnitude from below 2^63 down to below 2^24. The shift
    // of at least 1 clears the sign bit, so ns is never negative.
    const auto ns = static_cast<std::int64_t>(state >> (1 + i % 40));
    // ASSERT ends the test at the first mismatch instead of reporting up to a million.
    ASSERT_EQ(Utils::wholeSecondsIn32Bits(ns), static_cast<std::uint64_t>(ns / Billion)) << ns;
  }
  EXPECT_EQ(Utils::wholeSeconds(Max), static_cast<std::uint64_t>(Max / Billion));
}

TEST(UtilsTest, ParseAddressTakesFourDecimalNumbersBeforeWhiteSpace) {
  struct Case {
    std::string line;
    std::size_t length;
    std::uint8_t bytes[4];
  };
  const Case cases[] = {
      {"127.0.0.1", 9, {127, 0, 0, 1}},
      {"0.0.0.0", 7, {0, 0, 0, 0}},
      {"255.255.255.255", 15, {255, 255, 255, 255}},
      {"10.20.30.40 # porch", 11, {10, 20, 30, 40}},
      {"1.2.3.4\t", 7, {1, 2, 3, 4}},
      {"1.2.3.4\r", 7, {1, 2, 3, 4}},
      {"1.2.3.4\v5", 7, {1, 2, 3, 4}},
      {"", 0, {}},
      {" 1.2.3.4", 0, {}},
      {"1.2.3", 0, {}},
      {"1.2.3.", 0, {}},
      {"1.2.3.4.", 0, {}},
      {"1.2.3.4.5", 0, {}},
      {"1..3.4", 0, {}},
      {"256.1.1.1", 0, {}},
      {"1.2.3.256", 0, {}},
      {"1234.1.1.1", 0, {}},
      {"01.2.3.4", 0, {}},
      {"1.2.3.00", 0, {}},
      {"1.2.3.4x", 0, {}},
      {"1.2.3.-4", 0, {}},
      {"1.2.3.+4", 0, {}},
      {std::string("1.2.3.4\0", 8), 0, {}},
  };
  for (const Case& c : cases) {
    std::uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(Utils::parseAddress(c.line, &address), c.length) << '"' << c.line << '"';
    std::uint32_t expected = 0xDEADBEEF;
    // The bytes are compared in memory order, first number first, so the expectation holds on
    // hosts of either endianness. For a refusal the marker stays.
    if (c.length > 0) std::memcpy(&expected, c.bytes, sizeof expected);
    EXPECT_EQ(address, expected) << '"' << c.line << '"';
  }
}

// Only the line feed and what follows it go; a carriage return before it stays.
TEST(UtilsTest, TruncAtNewLineCutsAtTheFirstLineFeed) {
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1\r\n", "127.0.0.1\r"},
      {"no line feed", "no line feed"},
      {"\nafter", ""},
      {"one\ntwo\n", "one"},
      {"", ""},
      {" spaced \n", " spaced "},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Utils::truncAtNewLine(text), expected) << '"' << text << '"';
  }
}

TEST(UtilsTest, ToUpperChangesOnlyAsciiLetters) {
  const std::pair<std::string, std::string> cases[] = {
      {"disco", "DISCO"},
      {"On", "ON"},
      {"verbose ", "VERBOSE "},
      {"+-09 azAZ", "+-09 AZAZ"},
      {"\xe9\xff\x80z", "\xe9\xff\x80Z"},
      {std::string("a\0b", 3), std::string("A\0B", 3)},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Utils::toUpper(text), expected);
    // The overload taking a pointer and a length works in place, so it gets a copy; the length
    // carries it past an embedded NUL.
    std::string inPlace = text;
    Utils::toUpper(inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, expected);
  }
}

// A backslash is doubled, so that text already containing "\r" as two characters differs from an
// escaped carriage return.
TEST(UtilsTest, VisibleEscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"127.0.0.1 # kitchen", "127.0.0.1 # kitchen"},
      {"127.0.0.300\r", "127.0.0.300\\r"},
      {"a\tb", "a\\tb"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("\0\x7f\x80\xff", 4), "\\x00\\x7f\\x80\\xff"},
      {"a\\b", "a\\\\b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utils::visible(c.text), c.shown) << c.shown;
  }
}

}  // namespace
