// Text operations shared by the command line and the configuration reader.
#ifndef ORVINTA_UTILS_H_
#define ORVINTA_UTILS_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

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

/// Returns `text` with every byte outside printable ASCII, and the backslash, written as an
/// escape (`\r`, `\t`, `\x1b`, `\\`), so that text taken from a file shows on a terminal as
/// it stands in the file.
std::string visible(std::string_view text);

/// Queues `line` and a line feed for standard output and writes at once as much of what is
/// queued as standard output takes without waiting, so that a reader that reads sees each
/// line as it happens, and a reader that does not never holds back a datagram.
void printLine(std::string_view line);

/// Writes queued output as standard output takes it, until all is written or, when
/// `deadline` is given, until that time on the monotonic clock. Output is best effort: a
/// failed write drops what is queued.
void writeOutput(const timespec* deadline);

}  // namespace Utils

#endif  // ORVINTA_UTILS_H_
