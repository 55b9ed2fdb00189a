#include "utils.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Output waits here until standard output takes it. A run queues a few lines per datagram,
// or the usage screen, so it never fills; if it did, the tool would wait for its reader.
constexpr std::size_t OutputCapacity = 16384;
char queued[OutputCapacity];
std::size_t queuedLength = 0;

constexpr long NsPerSecond = 1'000'000'000;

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

enum class Wait { Never, UntilDeadline, Always };

/// Writes queued output while standard output takes it, waiting for it as `wait` says. Each
/// write is at most PIPE_BUF bytes after standard output polled writable, which a pipe takes
/// whole without blocking.
void writeQueued(Wait wait, const timespec* deadline) {
  while (queuedLength > 0) {
    timespec left{};
    if (wait == Wait::UntilDeadline) left = timeUntil(*deadline);
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    const int ready = ::ppoll(&out, 1, wait == Wait::Always ? nullptr : &left, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return;  // not taken in time: it stays queued
    if (ready < 0 || (out.revents & POLLNVAL) != 0) {
      queuedLength = 0;
      return;
    }
    const ssize_t written =
        ::write(STDOUT_FILENO, queued, std::min<std::size_t>(queuedLength, PIPE_BUF));
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && wait == Wait::Never) return;
      if (errno == EAGAIN) continue;
      // A closed pipe, a full disk, a file past its size limit: the rest is lost, and
      // nothing else changes.
      queuedLength = 0;
      return;
    }
    const auto done = static_cast<std::size_t>(written);
    std::memmove(queued, queued + done, queuedLength - done);
    queuedLength -= done;
  }
}

void queue(std::string_view text) {
  while (!text.empty()) {
    if (queuedLength == OutputCapacity) writeQueued(Wait::Always, nullptr);
    if (queuedLength == OutputCapacity) return;  // never taken: dropped
    const std::size_t part = std::min(text.size(), OutputCapacity - queuedLength);
    std::memcpy(queued + queuedLength, text.data(), part);
    queuedLength += part;
    text.remove_prefix(part);
  }
}

}  // namespace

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

std::string visible(std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\r') {
      shown += "\\r";
    } else {
      shown += "\\x";
      shown += Hex[byte >> 4];
      shown += Hex[byte & 0xF];
    }
  }
  return shown;
}

void printLine(std::string_view line) {
  queue(line);
  queue("\n");
  writeQueued(Wait::Never, nullptr);
}

void writeOutput(const timespec* deadline) {
  writeQueued(deadline != nullptr ? Wait::UntilDeadline : Wait::Always, deadline);
}

}  // namespace Utils
