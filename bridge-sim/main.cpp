// orvinta-bridge-sim: a stand-in for the bulbs' Wi-Fi bridge. Listens for command datagrams,
// decodes each, keeps the zones' state, and flags what a real bridge would mishandle.
//
// Every datagram sent to it is accounted for: reported (its line written whole), dropped by
// the kernel, or left unreported (read or still queued when it stopped).

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge.h"
#include "decoder.h"
#include "listener.h"
#include "output.h"
#include "report.h"

namespace {

constexpr const char* Usage =
    "usage: orvinta-bridge-sim [--listen ADDRESS:PORT] [--json] [--count N] [--idle SECONDS]\n"
    "                          [--loss PERCENT [--seed N]]\n"
    "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:8899; port 0: any free port)\n"
    "  --json                 one JSON object per line instead of a line of text\n"
    "  --count N              exit after N datagrams, 1 to 1000000000\n"
    "  --idle SECONDS         exit after SECONDS with no datagram, such as 0.5 or 2\n"
    "  --loss PERCENT         lose PERCENT (0 to 100) of the datagrams, as Wi-Fi does\n"
    "  --seed N               which ones: the same N loses the same (default 1)\n"
    "  --help                 show this and exit\n";

// From a stop (a signal, the count, the idle time), how long it may take to finish a cut line
// and write the summary.
constexpr std::chrono::milliseconds StopLimit{1000};
constexpr long MaxCount = 1000000000;
constexpr double MinIdle = 0.001;
constexpr double MaxIdle = 1e6;

// Exit statuses besides 0.
constexpr int BadUsage = 2;
constexpr int OutputFailed = 3;

struct Options {
  std::string address = "127.0.0.1";
  unsigned port = 8899;
  bool json = false;
  long count = 0;   // 0: no limit
  double idle = 0;  // 0: no limit
  long loss = -1;   // -1: no loss modelled
  long seed = 1;
};

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int /*signal*/) { stopRequested = 1; }

[[noreturn]] void fail(const std::string& message, int status = BadUsage) {
  std::fprintf(stderr, "orvinta-bridge-sim: %s\n", message.c_str());
  std::exit(status);
}

/// Only decimal digits, at least one and at most `most`.
bool allDigits(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

/// A port is one to five decimal digits, 0 to 65535: no sign, space, fraction or exponent.
bool parsePort(std::string_view text, unsigned* port) {
  if (!allDigits(text, 5)) return false;
  *port = static_cast<unsigned>(std::stoul(std::string(text)));
  return *port <= 65535;
}

/// A whole number of plain decimal digits from `least` to `most`.
bool parseWhole(std::string_view text, long least, long most, long* number) {
  if (!allDigits(text, 10)) return false;
  *number = std::stol(std::string(text));
  return *number >= least && *number <= most;
}

/// Seconds are plain decimal, digits with an optional fraction: 0.5, 2.
bool parseSeconds(std::string_view text, double* seconds) {
  const std::size_t point = text.find('.');
  if (!allDigits(text.substr(0, point), 7) ||
      (point != std::string_view::npos && !allDigits(text.substr(point + 1), 9))) {
    return false;
  }
  *seconds = std::strtod(std::string(text).c_str(), nullptr);
  return *seconds >= MinIdle && *seconds <= MaxIdle;
}

Options parseOptions(int argc, const char* const argv[]) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(Usage, stdout);
      std::exit(0);
    }
    if (option == "--json") {
      options.json = true;
      continue;
    }
    if (option != "--listen" && option != "--count" && option != "--idle" && option != "--loss" &&
        option != "--seed") {
      std::fputs(Usage, stderr);
      fail("unknown option '" + option + "'");
    }
    if (i + 1 == argc) {
      std::fputs(Usage, stderr);
      fail(option + " needs a value");
    }
    const std::string value = argv[++i];
    if (option == "--listen") {
      const std::size_t colon = value.rfind(':');
      in_addr ignored{};
      if (colon == std::string::npos ||
          inet_pton(AF_INET, value.substr(0, colon).c_str(), &ignored) != 1 ||
          !parsePort(std::string_view(value).substr(colon + 1), &options.port)) {
        fail("--listen takes an IPv4 ADDRESS:PORT, such as 127.0.0.1:8899, not '" + value + "'");
      }
      options.address = value.substr(0, colon);
    } else if (option == "--count") {
      if (!parseWhole(value, 1, MaxCount, &options.count)) {
        fail("--count takes a whole number of datagrams, not '" + value + "'");
      }
    } else if (option == "--loss") {
      if (!parseWhole(value, 0, 100, &options.loss)) {
        fail("--loss takes a whole percentage from 0 to 100, not '" + value + "'");
      }
    } else if (option == "--seed") {
      if (!parseWhole(value, 0, MaxCount, &options.seed)) {
        fail("--seed takes a whole number from 0 to 1000000000, not '" + value + "'");
      }
    } else if (!parseSeconds(value, &options.idle)) {
      fail("--idle takes a number of seconds, not '" + value + "'");
    }
  }
  if (options.loss < 0 &&
      std::find(argv + 1, argv + argc, std::string_view("--seed")) != argv + argc) {
    fail("--seed goes with --loss");
  }
  return options;
}

/// Catches SIGINT and SIGTERM, which end the run with its summary, and blocks them but inside
/// ppoll, so that one arriving just before a wait cannot be missed, nor one during a blocked
/// write. Returns the mask to wait with.
sigset_t catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) {
    fail(std::string("cannot catch SIGINT and SIGTERM: ") + std::strerror(errno));
  }
  sigset_t stopSignals;
  sigset_t waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  return waitMask;
}

/// A failed write ends the run. A reader that has gone away (EPIPE, where SIGPIPE is ignored)
/// ends it quietly, as SIGPIPE would; any other failure is said on standard error.
[[noreturn]] void outputFailed(const bridge::Output& output) {
  if (output.error() == EPIPE) std::exit(0);
  fail(std::string("cannot write to standard output: ") + std::strerror(output.error()),
       OutputFailed);
}

double secondsSince(const timespec& start, const timespec& now) {
  const double seconds = static_cast<double>(now.tv_sec - start.tv_sec) +
                         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
  // A clock stepped back must not make a datagram arrive before the start.
  return seconds < 0 ? 0 : seconds;
}

/// Waits for a datagram, a stop signal or `deadline`, whichever comes first.
void waitForDatagram(const bridge::Listener& listener, const bridge::Deadline& deadline,
                     const sigset_t& waitMask) {
  if (bridge::passed(deadline)) return;
  const timespec wait = deadline ? bridge::timeLeft(*deadline) : timespec{};
  pollfd ready{listener.descriptor(), POLLIN, 0};
  ::ppoll(&ready, 1, deadline ? &wait : nullptr, &waitMask);
}

/// A datagram taken while the output blocked, kept until its line can be written.
struct Held {
  std::vector<std::uint8_t> bytes;  // as read: at most the receive buffer
  std::size_t length = 0;
  timespec arrivedAt{};
  std::string source;
  std::uint64_t dropped = 0;
};

// The most datagrams kept while the output blocks; those beyond it are read and left
// unreported, so that a flood cannot fill the memory.
constexpr std::size_t MaxHeld = 4096;

/// One run of the stand-in: every datagram that arrives until a stop signal, the count or the
/// idle time, counted into its totals; then the end, within the stop limit.
class Session {
 public:
  Session(const Options& chosen, bridge::Listener& socket, bridge::Output& out,
          const timespec& start, const sigset_t& mask)
      : options(chosen),
        listener(socket),
        output(out),
        startedAt(start),
        waitMask(mask),
        idle(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(options.idle))) {
    totals.lossModelled = options.loss >= 0;
    if (options.loss > 0) {
      state.loseSome(static_cast<int>(options.loss), static_cast<std::uint64_t>(options.seed));
    }
    idleAt = idleFrom(std::chrono::steady_clock::now());
  }

  /// Writes `listening` first, then reports until a stop, and ends.
  void run(const std::string& listening) {
    const bridge::Output::Result first = write(listening);
    if (first == bridge::Output::Result::Failed) outputFailed(output);
    if (first == bridge::Output::Result::Stopped) {
      inFlight = {true, false, false, false};
    } else {
      reportUntilStop();
    }
    close();
  }

 private:
  /// A line that the output did not take whole when the run stopped.
  struct InFlight {
    bool present = false;
    bool datagram = false;  // else the first line
    bool flagged = false;
    bool lost = false;
  };

  [[nodiscard]] bridge::Deadline idleFrom(std::chrono::steady_clock::time_point last) const {
    if (options.idle > 0) return last + idle;
    return std::nullopt;
  }

  /// Whether the count is reached: datagrams reported, lost, in writing, or taken while the
  /// output blocked.
  [[nodiscard]] bool countReached() const {
    return options.count > 0 && totals.reported + totals.lost + (writing ? 1 : 0) +
                                        static_cast<long>(held.size()) + notHeld >=
                                    options.count;
  }

  /// Takes what has arrived while the output blocks, until the count is reached.
  void takeArrivals() {
    while (!countReached() && listener.receive(buffer.get())) {
      idleAt = idleFrom(std::chrono::steady_clock::now());
      if (held.size() == MaxHeld) {
        ++notHeld;
      } else {
        held.push_back(justRead());
      }
    }
  }

  /// The datagram just read into the buffer.
  [[nodiscard]] Held justRead() const {
    const std::size_t received = std::min(buffer->length, sizeof buffer->data);
    return {std::vector<std::uint8_t>(buffer->data, buffer->data + received), buffer->length,
            buffer->arrivedAt, buffer->source, listener.dropped()};
  }

  /// Writes `line` until the idle time or a stop; with a count, what arrives while the output
  /// takes nothing is taken meanwhile, so that the count ends the run all the same.
  bridge::Output::Result write(const std::string& line) {
    const int watch = options.count > 0 ? listener.descriptor() : -1;
    bridge::Output::Result result = output.writeLine(line, idleAt, true, watch);
    while (result == bridge::Output::Result::Arrived) {
      takeArrivals();
      if (countReached()) return bridge::Output::Result::Stopped;
      result = output.carryOn(idleAt, true, watch);
    }
    return result;
  }

  /// The line of `datagram`, as the bridge's state now has it.
  std::string lineOf(const Held& taken, bridge::Outcome* outcome) {
    bridge::Arrival arrival;
    arrival.time = secondsSince(startedAt, taken.arrivedAt);
    arrival.source = taken.source;
    arrival.data = taken.bytes.data();
    arrival.length = taken.length;
    arrival.received = taken.bytes.size();
    arrival.dropped = taken.dropped;
    // The decoder looks at the bytes only of a datagram three bytes long, which is never cut.
    const bridge::Command command = bridge::decode(taken.bytes.data(), taken.length);
    *outcome = state.receive(command, arrival.time);
    return bridge::formatArrival(arrival, command, *outcome, state, options.json);
  }

  /// Counts a datagram whose line was written whole.
  void tally(bool flagged, bool lost) {
    if (lost) {
      ++totals.lost;
      return;
    }
    ++totals.reported;
    if (flagged) ++totals.flagged;
  }

  void reportUntilStop() {
    while (!bridge::stopSignalled(stopRequested) && !countReached() &&
           !(idleAt && std::chrono::steady_clock::now() >= *idleAt)) {
      Held next;
      if (!held.empty()) {
        next = std::move(held.front());
        held.pop_front();
      } else {
        waitForDatagram(listener, idleAt, waitMask);
        if (!listener.receive(buffer.get())) continue;
        idleAt = idleFrom(std::chrono::steady_clock::now());
        next = justRead();
      }
      bridge::Outcome outcome;
      // The idle time runs on while the output blocks.
      writing = true;
      const bridge::Output::Result result = write(lineOf(next, &outcome));
      writing = false;
      if (result == bridge::Output::Result::Failed) outputFailed(output);
      if (result == bridge::Output::Result::Stopped) {
        inFlight = {true, true, !outcome.flags.empty(), outcome.lost};
        return;
      }
      tally(!outcome.flags.empty(), outcome.lost);
    }
  }

  /// Ends the run within the stop limit, however many signals follow and however many
  /// datagrams keep coming: takes no more, counts what is still queued, finishes the line that
  /// was cut, writes the lines of the datagrams taken while the output blocked as far as the
  /// time allows, and the summary unless a cut line stays cut.
  void close() {
    const auto limit = std::chrono::steady_clock::now() + StopLimit;
    listener.stopTaking();
    // Half the limit at most, so that the summary still has its time where the kernel would
    // not stop the flood.
    totals.unreported += listener.drain(std::chrono::steady_clock::now() + StopLimit / 2);
    totals.unreported += notHeld;
    if (inFlight.present) {
      const bridge::Output::Result rest =
          output.cut() ? output.finish(limit) : bridge::Output::Result::Stopped;
      if (rest == bridge::Output::Result::Failed) outputFailed(output);
      if (inFlight.datagram && rest == bridge::Output::Result::Written) {
        tally(inFlight.flagged, inFlight.lost);
      } else if (inFlight.datagram) {
        ++totals.unreported;
      }
    }
    for (; !held.empty(); held.pop_front()) {
      bridge::Outcome outcome;
      const bridge::Output::Result result =
          output.cut() ? bridge::Output::Result::Stopped
                       : output.writeLine(lineOf(held.front(), &outcome), limit, false);
      if (result == bridge::Output::Result::Failed) outputFailed(output);
      if (result == bridge::Output::Result::Written) {
        tally(!outcome.flags.empty(), outcome.lost);
      } else {
        ++totals.unreported;
      }
    }
    if (output.cut()) return;  // nothing may follow a cut line
    // Counted once the output takes the summary, so that the drops of datagrams that keep
    // coming while it waits for its reader are in it.
    output.waitUntilWritable(limit);
    totals.dropped = listener.recountDropped();
    if (output.writeLine(bridge::formatSummary(totals, options.json), limit, false) ==
        bridge::Output::Result::Failed) {
      outputFailed(output);
    }
  }

  const Options& options;
  bridge::Listener& listener;
  bridge::Output& output;
  const timespec& startedAt;
  const sigset_t& waitMask;
  const std::chrono::steady_clock::duration idle;
  bridge::Deadline idleAt;
  bridge::Bridge state;
  bridge::Totals totals;
  std::unique_ptr<bridge::Received> buffer = std::make_unique<bridge::Received>();
  std::deque<Held> held;
  long notHeld = 0;
  bool writing = false;  // a datagram's line
  InFlight inFlight;
};

}  // namespace

int main(int argc, char* argv[]) {
  const Options options = parseOptions(argc, argv);
  // With standard output closed, its socket would become descriptor 1 and its lines datagrams.
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) fail("standard output is closed", OutputFailed);
  // A file past its size limit refuses the write, which is said as any failed write is.
  std::signal(SIGXFSZ, SIG_IGN);
  const sigset_t waitMask = catchStopSignals();
  bridge::Output output(waitMask, stopRequested);

  // Taken before the socket exists, so that no datagram can have arrived before the start.
  timespec startedAt{};
  clock_gettime(CLOCK_REALTIME, &startedAt);
  bridge::Listener listener;
  std::string error;
  if (!listener.listen(options.address, static_cast<std::uint16_t>(options.port), &error)) {
    fail(error);
  }
  const std::string where = options.address + ":" + std::to_string(listener.port());
  Session(options, listener, output, startedAt, waitMask)
      .run(bridge::formatListening(where, options.json));
  return 0;
}
