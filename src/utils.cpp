#include "utils.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace Utils {

std::string toUpper(const std::string& text) {
  std::string copy(text);
  toUpper(copy);
  return copy;
}

void toUpper(std::string& text) {
  for (char& c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
}

std::string truncAtNewLine(const std::string& text) { return text.substr(0, text.find('\n')); }

bool stoi(const std::string& text, std::int32_t* destination) {
  assert(destination != nullptr);
  const char* begin = text.c_str();
  char* end = nullptr;
  const long value = std::strtol(begin, &end, 10);
  // A NUL inside the text stops the conversion early, so it fails like any other stray byte.
  if (end != begin + text.size()) {
    *destination = 0;
    return false;
  }
  constexpr long Min = std::numeric_limits<std::int32_t>::min();
  constexpr long Max = std::numeric_limits<std::int32_t>::max();
  *destination = static_cast<std::int32_t>(std::clamp(value, Min, Max));
  return true;
}

void printLine(const std::string& line) {
  // Output is best effort: a full or closed standard output must not change what is sent.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace Utils
