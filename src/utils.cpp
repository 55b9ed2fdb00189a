#include "utils.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <limits>

namespace {

// Output waits here until standard output takes it. A run queues a few lines per datagram,
// or the usage screen, so it never fills; if it did, the tool would wait for its reader as it
// waits at the end.
constexpr std::size_t OutputCapacity = 16384;
char queued[OutputCapacity];
std::size_t queuedLength = 0;

constexpr long NsPerSecond = 1'000'000'000;

// How long a run waits for standard output to take what is queued, once it has nothing else
// to do: a reader that takes nothing for this long has stalled, and the run ends without it.
constexpr long OutputGraceNs = NsPerSecond;

/// How long from now until `deadline` on the monotonic clock; zero once it has passed.
timespec timeUntil(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
  if (left.tv_nsec < 0) {
    left.tv_nsec += NsPerSecond;
    --left.tv_sec;
  }
  return left.tv_sec < 0 ? timespec{} : left;
}

/// How writeQueued() waits for standard output: not at all, or until a deadline while the run
/// goes on (a pause), or until a deadline once it has nothing else to do.
enum class Wait { Never, UntilDeadline, AtTheEnd };

/// Whether a write to standard output would stop the run now: it is the controlling terminal,
/// set to stop background jobs that write (`stty tostop`), and another process group has it
/// in the foreground, while SIGTTOU is neither ignored nor blocked.
bool writeWouldStop() {
  termios settings{};
  if (::tcgetattr(STDOUT_FILENO, &settings) != 0 || (settings.c_lflag & TOSTOP) == 0) {
    return false;
  }
  const pid_t foreground = ::tcgetpgrp(STDOUT_FILENO);
  if (foreground < 0 || foreground == ::getpgrp()) return false;
  struct sigaction action {};
  sigset_t blocked;
  return ::sigaction(SIGTTOU, nullptr, &action) == 0 && action.sa_handler != SIG_IGN &&
         ::sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 && sigismember(&blocked, SIGTTOU) == 0;
}

extern "C" void cutShort(int /*signal*/) {}

/// Bounds the one write to standard output made in its lifetime to `ns`: a terminal may take
/// part of a write that poll said it would take, and then block until its reader reads, which
/// would hold the run, and its datagrams, for as long. SIGALRM then cuts the write short, and
/// what it took counts. It comes again every millisecond after: a run held between arming it
/// and the write (a busy machine) would otherwise meet the only one before the write began.
class WriteBound {
 public:
  explicit WriteBound(long ns) {
    static bool caught = false;
    if (!caught) {
      struct sigaction action {};
      action.sa_handler = cutShort;  // without SA_RESTART: the write returns
      sigemptyset(&action.sa_mask);
      caught = ::sigaction(SIGALRM, &action, nullptr) == 0;
      // The signal is this run's own, whatever mask its parent left it: blocked, it would
      // never cut the write short.
      sigset_t alarm;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    }
    itimerval bound{};
    bound.it_value.tv_sec = ns / NsPerSecond;
    bound.it_value.tv_usec = std::max(1L, (ns % NsPerSecond) / 1000);
    bound.it_interval.tv_usec = 1000;
    ::setitimer(ITIMER_REAL, &bound, nullptr);
  }
  ~WriteBound() {
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
  }
  WriteBound(const WriteBound&) = delete;
  WriteBound& operator=(const WriteBound&) = delete;
};

// While the run goes on, a write may hold it this long at most.
constexpr long WriteBoundNs = 1'000'000;

/// Writes queued output while standard output takes it, waiting for it as `wait` says. Each
/// write is at most PIPE_BUF bytes after standard output polled writable, which a pipe takes
/// whole without blocking.
void writeQueued(Wait wait, const timespec* deadline) {
  // A background run on such a terminal would be stopped before its datagrams; it keeps its
  // lines until the end, when job control may stop it as it stops any other program.
  if (wait != Wait::AtTheEnd && queuedLength > 0 && writeWouldStop()) return;
  while (queuedLength > 0) {
    timespec left{};
    if (wait != Wait::Never) left = timeUntil(*deadline);
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    const int ready = ::ppoll(&out, 1, &left, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return;  // not taken in time: it stays queued
    if (ready < 0 || (out.revents & POLLNVAL) != 0) {
      queuedLength = 0;
      return;
    }
    // What is left until the deadline now: ppoll's wrappers leave their argument as it was.
    if (wait != Wait::Never) left = timeUntil(*deadline);
    const bool lastChance = wait != Wait::Never && left.tv_sec == 0 && left.tv_nsec == 0;
    ssize_t written = 0;
    int error = 0;
    {
      const WriteBound bound(
          wait == Wait::Never || lastChance
              ? WriteBoundNs
              : static_cast<long>(std::min<time_t>(left.tv_sec, 10)) * NsPerSecond + left.tv_nsec);
      written = ::write(STDOUT_FILENO, queued, std::min<std::size_t>(queuedLength, PIPE_BUF));
      error = errno;
    }
    errno = error;
    // Cut short before it took anything: later, or, once the time is up, not at all.
    if (written < 0 && errno == EINTR && (wait == Wait::Never || lastChance)) return;
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN && wait == Wait::Never) return;
    if (written < 0 && errno == EAGAIN) continue;
    if (written <= 0) {
      // A closed pipe, a full disk, a file past its size limit, a device that takes nothing:
      // the rest is lost, and nothing else changes.
      queuedLength = 0;
      return;
    }
    const auto done = static_cast<std::size_t>(written);
    std::memmove(queued, queued + done, queuedLength - done);
    queuedLength -= done;
  }
}

/// The monotonic clock's time `ns` nanoseconds from now.
timespec fromNow(long ns) {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += ns / NsPerSecond;
  at.tv_nsec += ns % NsPerSecond;
  if (at.tv_nsec >= NsPerSecond) {
    at.tv_nsec -= NsPerSecond;
    ++at.tv_sec;
  }
  return at;
}

/// Waits until `deadline` (monotonic nanoseconds), which is `until`; returns the time then.
std::int64_t sleepUntil(std::int64_t deadline, const timespec& until) {
  Utils::writeOutput(until);
  // A system call filter may refuse clock_nanosleep (EPERM), or an emulator not know it: then
  // ppoll sleeps instead, and where that is refused too, the clock is watched. Sending early
  // is never the way out. The sleep comes before the clock is read: one for a deadline that
  // has passed ends at once.
  bool sleeps = true;
  bool polls = true;
  for (;;) {
    if (sleeps) {
      const int error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
      sleeps = error == 0 || error == EINTR;
    } else if (polls) {
      timespec left = timeUntil(until);
      polls = ::ppoll(nullptr, 0, &left, nullptr) == 0 || errno == EINTR;
    }
    const std::int64_t now = Utils::monotonicNow();
    if (now >= deadline) return now;
  }
}

/// Writes what is queued as standard output takes it, for at most OutputGraceNs; drops what
/// it has not taken by then, and at once what it never can (a descriptor open for reading only).
void drainQueued() {
  if (queuedLength == 0) return;
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
    queuedLength = 0;
    return;
  }
  const timespec until = fromNow(OutputGraceNs);
  writeQueued(Wait::AtTheEnd, &until);
  queuedLength = 0;
}

void queue(std::string_view text) {
  while (!text.empty()) {
    if (queuedLength == OutputCapacity) drainQueued();
    const std::size_t part = std::min(text.size(), OutputCapacity - queuedLength);
    std::memcpy(queued + queuedLength, text.data(), part);
    queuedLength += part;
    text.remove_prefix(part);
  }
}

}  // namespace

namespace Utils {

Text& Text::append(std::string_view text) {
  const std::size_t part = std::min(text.size(), Capacity - length);
  if (part == 0) return *this;  // an empty view may point nowhere, which memcpy must not see
  std::memcpy(bytes + length, text.data(), part);
  length += part;
  return *this;
}

Text& Text::append(char byte) { return append(std::string_view(&byte, 1)); }

Decimal::Decimal(std::int64_t number) {
  const bool negative = number < 0;
  // In unsigned arithmetic, so that the most negative number has its digits too.
  std::uint64_t rest =
      negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
  do {
    digits[--start] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) digits[--start] = '-';
}

Text toUpper(std::string_view text) {
  Text copy(text);
  toUpper(copy.data(), copy.size());
  return copy;
}

namespace {

/// `byte` upper-cased as toupper does in the C locale, which is the one this program runs in,
/// without a call for each letter.
char upper(char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

}  // namespace

void toUpper(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) text[i] = upper(text[i]);
}

std::size_t toUpper(char* text) {
  std::size_t length = 0;
  for (; text[length] != '\0'; ++length) text[length] = upper(text[length]);
  return length;
}

// Views are cut by hand: substr checks its start, and could throw, for all the compiler knows.
std::string_view truncAtNewLine(std::string_view text) {
  return {text.data(), std::min(text.find('\n'), text.size())};
}

bool stoi(std::string_view text, std::int32_t* destination) {
  assert(destination != nullptr);
  // As strtol in base 10 reads it: C white space, one sign, digits; the text converts when
  // nothing follows them. A text with no digits converts only when it is empty. One that
  // starts above the digits, a command word or a name, is none at its first byte.
  if (!text.empty() && static_cast<unsigned char>(text[0]) > '9') {
    *destination = 0;
    return false;
  }
  std::size_t at = 0;
  while (at < text.size() && isWhiteSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t digitsFrom = at;
  // The magnitude in 32 bits, which a 32-bit CPU multiplies in one instruction. Nine digits
  // cannot leave its range, and are taken without a look at it; past them it stays at 2^31,
  // however many digits follow.
  constexpr std::uint32_t Limit = 2'147'483'648U;
  constexpr std::size_t SafeDigits = 9;
  const auto digitAt = [text](std::size_t index) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[index] - '0'));
  };
  std::uint32_t magnitude = 0;
  const std::size_t safeEnd = std::min(text.size(), digitsFrom + SafeDigits);
  while (at < safeEnd && digitAt(at) <= 9) magnitude = magnitude * 10 + digitAt(at++);
  while (at < text.size() && digitAt(at) <= 9) {
    magnitude = magnitude > Limit / 10 ? Limit : std::min(magnitude * 10 + digitAt(at), Limit);
    ++at;
  }
  const bool converts = at == digitsFrom ? text.empty() : at == text.size();
  if (!converts) {
    *destination = 0;
    return false;
  }
  if (negative) {
    *destination = magnitude == Limit ? std::numeric_limits<std::int32_t>::min()
                                      : -static_cast<std::int32_t>(magnitude);
  } else {
    *destination = static_cast<std::int32_t>(std::min(magnitude, Limit - 1));
  }
  return true;
}

std::size_t parseAddress(std::string_view line, std::uint32_t* address) {
  unsigned char bytes[4];
  std::size_t at = 0;
  for (std::size_t part = 0; part < sizeof bytes; ++part) {
    if (part > 0) {
      if (at == line.size() || line[at] != '.') return 0;
      ++at;
    }
    const std::size_t from = at;
    std::uint32_t value = 0;
    while (at < line.size() && at - from < 3 && line[at] >= '0' && line[at] <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(line[at++] - '0');
    }
    const std::size_t digits = at - from;
    if (digits == 0 || (digits > 1 && line[from] == '0') || value > 255) return 0;
    bytes[part] = static_cast<unsigned char>(value);
  }
  if (at < line.size() && !isWhiteSpace(line[at])) return 0;
  std::memcpy(address, bytes, sizeof bytes);
  return at;
}

Text visible(std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  Text shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      shown.append("\\\\");
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown.append(c);
    } else if (byte == '\t') {
      shown.append("\\t");
    } else if (byte == '\r') {
      shown.append("\\r");
    } else {
      shown.append("\\x").append(Hex[byte >> 4]).append(Hex[byte & 0xF]);
    }
  }
  return shown;
}

void printLine(std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) queue(part);
  queue("\n");
  writeQueued(Wait::Never, nullptr);
}

void writeOutput(const timespec& deadline) { writeQueued(Wait::UntilDeadline, &deadline); }

bool outputQueued() { return queuedLength > 0; }

void finishOutput() { drainQueued(); }

void guardStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    // The lowest free number is the one that is closed.
    if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
      (void)!::openat(AT_FDCWD, "/dev/null", O_RDWR | O_NOCTTY);
    }
  }
}

std::int64_t monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * NsPerSecond + now.tv_nsec;
}

std::int64_t waitUntil(std::int64_t deadline) {
  const std::uint64_t seconds = wholeSeconds(deadline);
  return sleepUntil(
      deadline, {static_cast<time_t>(seconds),
                 static_cast<long>(static_cast<std::uint64_t>(deadline) - seconds * NsPerSecond)});
}

std::int64_t waitFor(long ns) {
  const timespec until = fromNow(ns);
  return sleepUntil(static_cast<std::int64_t>(until.tv_sec) * NsPerSecond + until.tv_nsec, until);
}

}  // namespace Utils
