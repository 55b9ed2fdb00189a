// Checks Utils::stoi against a reference conversion written here from its rules,
// Utils::parseAddress against the C library's inet_pton, and Utils::toUpper and
// Utils::truncAtNewLine for their properties.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils.h"

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// Whole text, decimal: leading white space, one optional sign, digits to the end, clamped to
/// the 32-bit range; the empty text is 0; anything else fails with 0.
bool referenceStoi(const std::string& text, std::int64_t* value) {
  *value = 0;
  if (text.empty()) return true;
  std::size_t at = 0;
  while (at < text.size() && isSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return false;
  std::int64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[at] - '0'), INT64_C(1) << 40);
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  *value = std::max<std::int64_t>(INT32_MIN, std::min<std::int64_t>(INT32_MAX, signedValue));
  return true;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::int32_t value = 12345;
  std::int64_t expected = 0;
  const bool converts = Utils::stoi(text, &value);
  check(converts == referenceStoi(text, &expected));
  check(value == expected);

  // An address is what inet_pton takes of the text before its first white space, which takes
  // only four decimal numbers 0 to 255 without leading zeros.
  if (text.find('\0') == std::string::npos) {
    std::size_t word = 0;
    while (word < text.size() && !isSpace(text[word])) ++word;
    in_addr expectedAddress{};
    const bool valid = inet_pton(AF_INET, text.substr(0, word).c_str(), &expectedAddress) == 1;
    std::uint32_t address = 0;
    const std::size_t length = Utils::parseAddress(text, &address);
    check(length == (valid ? word : 0));
    check(!valid || address == expectedAddress.s_addr);
  }

  // The terminated form stops at the zero byte and says how far it went.
  std::string terminated = text.substr(0, text.find('\0'));
  const std::size_t upTo = terminated.size();
  check(Utils::toUpper(terminated.data()) == upTo);

  // The in-place form takes any length; the copying one holds what a Text holds.
  std::string inPlace = text;
  Utils::toUpper(inPlace.data(), inPlace.size());
  check(inPlace.size() == text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool lower = text[i] >= 'a' && text[i] <= 'z';
    check(inPlace[i] == (lower ? static_cast<char>(text[i] - 'a' + 'A') : text[i]));
  }
  const std::string upper(Utils::toUpper(text).view());
  check(upper == inPlace.substr(0, Utils::Text::Capacity));
  check(terminated == inPlace.substr(0, upTo));

  const std::string cut(Utils::truncAtNewLine(text));
  const std::size_t lineFeed = text.find('\n');
  check(cut.find('\n') == std::string::npos);
  check(cut.size() == (lineFeed == std::string::npos ? text.size() : lineFeed));
  check(text.compare(0, cut.size(), cut) == 0);
  return 0;
}
