// Text operations shared by the command line and the configuration reader, and the one place
// where output is written. Nothing here takes memory from the heap: texts are views of what
// others hold, or held in place in a `Text`.
#ifndef ORVINTA_UTILS_H_
#define ORVINTA_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string_view>

namespace Utils {

/// A text of at most `Capacity` bytes held in place: an upper-cased word, a line shown with
/// its bytes made visible. What would go past the capacity is left out; no text of this
/// program comes near it (a configuration line is at most 255 bytes, four times that made
/// visible).
class Text {
 public:
  static constexpr std::size_t Capacity = 1280;

  Text() = default;
  explicit Text(std::string_view text) { append(text); }

  /// Adds `text` at the end.
  Text& append(std::string_view text);
  /// Adds one byte at the end.
  Text& append(char byte);

  [[nodiscard]] std::string_view view() const { return {bytes, length}; }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  [[nodiscard]] char* data() { return bytes; }
  [[nodiscard]] std::size_t size() const { return length; }
  bool operator==(std::string_view other) const { return view() == other; }

 private:
  char bytes[Capacity] = {};
  std::size_t length = 0;
};

/// A number in decimal, held in place for as long as the expression that made it.
class Decimal {
 public:
  explicit Decimal(std::int64_t number);
  operator std::string_view() const { return {digits + start, sizeof digits - start}; }  // NOLINT

 private:
  char digits[20] = {};
  std::size_t start = sizeof digits;
};

/// Returns an upper-cased copy of `text` (its first `Text::Capacity` bytes); only the ASCII
/// letters a to z change.
Text toUpper(std::string_view text);

/// Upper-cases the `length` bytes at `text` where they stand; their number never changes.
void toUpper(char* text, std::size_t length);

/// Upper-cases the text at `text` up to its zero byte, where it stands; returns its length.
std::size_t toUpper(char* text);

/// Returns everything in `text` before its first line feed, or all of it when it has none.
/// Carriage returns and spaces are kept.
std::string_view truncAtNewLine(std::string_view text);

/// Converts the whole of `text` to a decimal number in `destination` (which must not be null).
/// Leading white space and one sign are accepted; values beyond the 32-bit range are clamped to
/// its limits. Returns false, with 0 in `destination`, when anything follows the number or there
/// are no digits; the empty text converts to 0.
bool stoi(std::string_view text, std::int32_t* destination);

/// Whether the `count` bytes at `a` and at `b` are the same: compared in place, where a memcmp
/// would be a call on a CPU that cannot load a word from any address. A CPU that loads words from
/// any address compares a fixed count a word at a time, which the compiler writes out.
inline bool sameBytes(const char* a, const char* b, std::size_t count) {
#if defined(__x86_64__) || defined(__aarch64__)
  if (__builtin_constant_p(count)) return __builtin_memcmp(a, b, count) == 0;
#endif
  for (std::size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// Writes `digits` decimal digits of `number` at `to`, leading zeros included: in 32 bits,
/// which a 32-bit CPU divides by ten without a call.
inline void putDigits(std::uint32_t number, std::size_t digits, char* to) {
  for (std::size_t i = digits; i-- > 0; number /= 10) to[i] = static_cast<char>('0' + number % 10);
}

/// Whether `byte` is white space in C: one of " \t\n\v\f\r".
constexpr bool isWhiteSpace(char byte) {
  // Most bytes are above a blank, and are none.
  return static_cast<unsigned char>(byte) <= ' ' && (byte == ' ' || (byte >= '\t' && byte <= '\r'));
}

/// Reads the address that `line` starts with: four decimal numbers 0 to 255 without leading
/// zeros, which end the line or white space follows. Puts their four bytes in `address`, in
/// their order (network order, as `in_addr` holds them), and returns the address's length; 0
/// when the line's text before its first white space is anything else.
std::size_t parseAddress(std::string_view line, std::uint32_t* address);

/// Returns `text` with every byte outside printable ASCII, and the backslash, written as an
/// escape (`\r`, `\t`, `\x1b`, `\\`), so that text taken from a file shows on a terminal as
/// it stands in the file.
Text visible(std::string_view text);

/// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, so that no
/// file or socket opened later takes its number and the messages meant for standard output.
void guardStandardDescriptors();

/// Queues the parts of one line, and a line feed, for standard output and writes at once as
/// much of what is queued as standard output takes without waiting, so that a reader that
/// reads sees each line as it happens, and a reader that does not never holds back a datagram.
void printLine(std::initializer_list<std::string_view> parts);
inline void printLine(std::string_view line) { printLine({line}); }

/// Writes queued output as standard output takes it, until all is written or until
/// `deadline` on the monotonic clock. Output is best effort: a failed write drops what is
/// queued.
void writeOutput(const timespec& deadline);

/// Whether output waits for standard output to take it.
bool outputQueued();

/// Writes the rest of the queued output, once the run has nothing else to do: as standard
/// output takes it, for a second at most, after which what it has not taken is dropped, so
/// that a run ends whatever its output does.
void finishOutput();

/// The monotonic clock's time, in nanoseconds: shared by every process of the machine, and
/// never set back.
std::int64_t monotonicNow();

/// The whole seconds in `ns` (0 to INT64_MAX) in 32-bit multiplications: the high half of its
/// product with 10^9's reciprocal scaled by 2^93, exact for every number below 2^63.
constexpr std::uint64_t wholeSecondsIn32Bits(std::int64_t ns) {
  const auto value = static_cast<std::uint64_t>(ns);
  constexpr std::uint64_t Reciprocal = 0x89705f4136b4a598;  // ceil(2^93 / 10^9)
  constexpr std::uint64_t Low = 0xFFFFFFFF;
  const std::uint64_t lowLow = (value & Low) * (Reciprocal & Low);
  const std::uint64_t lowHigh = (value & Low) * (Reciprocal >> 32);
  const std::uint64_t highLow = (value >> 32) * (Reciprocal & Low);
  const std::uint64_t middle = (lowLow >> 32) + (lowHigh & Low) + (highLow & Low);
  const std::uint64_t high =
      (value >> 32) * (Reciprocal >> 32) + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
  return high >> 29;
}

/// The whole seconds in `ns` (0 to INT64_MAX). A 64-bit CPU divides by the constant with a
/// multiplication; a 32-bit one would call the compiler's library (about a hundred instructions
/// on 32-bit ARM), and takes four multiplications instead.
constexpr std::uint64_t wholeSeconds(std::int64_t ns) {
  if constexpr (sizeof(void*) >= 8) {
    return static_cast<std::uint64_t>(ns) / 1'000'000'000;
  } else {
    return wholeSecondsIn32Bits(ns);
  }
}

/// Waits until `deadline` (monotonicNow()'s nanoseconds), writing meanwhile what output
/// standard output takes. Never returns before it: a sleep that a signal cuts short, or that
/// the system refuses, is made up another way. Returns the time it ended, at or after it.
std::int64_t waitUntil(std::int64_t deadline);

/// As waitUntil(), until `ns` from now: without the 64-bit division that a deadline in
/// nanoseconds takes, a call to the compiler's library on a 32-bit CPU.
std::int64_t waitFor(long ns);

}  // namespace Utils

#endif  // ORVINTA_UTILS_H_
