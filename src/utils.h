// Text operations shared by the command line and the configuration reader.
#ifndef ORVINTA_UTILS_H_
#define ORVINTA_UTILS_H_

#include <cstdint>
#include <string>

namespace Utils {

/// Returns an upper-cased copy of `text`; only the ASCII letters a to z change.
std::string toUpper(const std::string& text);

/// Upper-cases `text` where it stands; its length never changes.
void toUpper(std::string& text);

/// Returns everything in `text` before its first line feed, or all of it when it has none.
/// Carriage returns and spaces are kept.
std::string truncAtNewLine(const std::string& text);

/// Converts the whole of `text` to a decimal number in `destination` (which must not be null).
/// Leading white space and one sign are accepted; values beyond the 32-bit range are clamped to
/// its limits. Returns false, with 0 in `destination`, when anything follows the number or there
/// are no digits; the empty text converts to 0.
bool stoi(const std::string& text, std::int32_t* destination);

/// Writes `line` and a line feed to standard output and flushes it at once, so that messages
/// keep their order with anything else the caller's terminal or script shows.
void printLine(const std::string& line);

}  // namespace Utils

#endif  // ORVINTA_UTILS_H_
