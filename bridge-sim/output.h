// The stand-in's standard output: whole lines, written so that a stop signal or a deadline is
// seen even while a reader is slow.
#ifndef ORVINTA_BRIDGE_SIM_OUTPUT_H_
#define ORVINTA_BRIDGE_SIM_OUTPUT_H_

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

namespace bridge {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// The time from now until `deadline`, as ppoll takes it; zero once it has passed.
timespec timeLeft(std::chrono::steady_clock::time_point deadline);

/// Whether `deadline` is given and has passed.
bool passed(const Deadline& deadline);

/// Whether a stop was requested: `flag`, set by the handler of SIGINT and SIGTERM, or one of
/// them pending. A ppoll that returns ready leaves a signal that came meanwhile pending and
/// blocked, and a socket or an output that is always ready would never let it in.
bool stopSignalled(const volatile std::sig_atomic_t& flag);

/// Standard output. The stop signals stay blocked but inside ppoll, and no write waits: a pipe
/// or a terminal is written through a description of its own that does not block, which
/// leaves the one standard output shares with others as it was, and a socket with
/// MSG_DONTWAIT. Each write is at most PIPE_BUF bytes, which a pipe takes whole or not at all.
/// A line that would take a file past the process's file-size limit is refused whole, as
/// EFBIG.
class Output {
 public:
  /// Arrived: `watch` became readable while the output took nothing; what is left of the line
  /// stays pending for carryOn().
  enum class Result { Written, Stopped, Failed, Arrived };

  /// `waitMask` is the signal mask to wait with; `stop` is set by the stop signals' handler
  /// (see stopSignalled()).
  Output(const sigset_t& waitMask, const volatile std::sig_atomic_t& stop);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Writes `line` and a line feed. Stopped, when `deadline` passed, or a stop was requested
  /// while `stoppable`, before all was written: what is left stays pending (see cut()).
  /// Failed on a write error, whose number error() gives. With a `watch` descriptor, Arrived
  /// when it has something to read while the output takes nothing.
  Result writeLine(const std::string& line, const Deadline& deadline, bool stoppable,
                   int watch = -1);

  /// Goes on writing the line that writeLine() or carryOn() left pending, as writeLine() does.
  Result carryOn(const Deadline& deadline, bool stoppable, int watch);

  /// Writes the rest of a line that writeLine() left cut, until `deadline`, whatever is
  /// requested meanwhile.
  Result finish(const Deadline& deadline);

  /// Waits until the output would take a byte, or `deadline`, whatever is requested meanwhile.
  void waitUntilWritable(const Deadline& deadline) const;

  /// Whether a line is written in part: nothing may follow it but its own rest.
  [[nodiscard]] bool cut() const { return done > 0 && done < text.size(); }

  /// The error number of the last failed write.
  [[nodiscard]] int error() const { return failure; }

 private:
  Result write(const Deadline& deadline, bool stoppable, int watch);
  /// Whether the rest of the line fits below the file-size limit.
  [[nodiscard]] bool fits() const;

  int fd = STDOUT_FILENO;
  enum class Kind { Other, Socket, File } kind = Kind::Other;
  sigset_t mask;
  const volatile std::sig_atomic_t& stopRequested;
  std::string text;
  std::size_t done = 0;
  int failure = 0;
};

}  // namespace bridge

#endif  // ORVINTA_BRIDGE_SIM_OUTPUT_H_
