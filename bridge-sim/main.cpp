// orvinta-bridge-sim: a stand-in for the bulbs' Wi-Fi bridge. Listens for command datagrams,
// decodes each, keeps the zones' state, and flags what a real bridge would mishandle.

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"
#include "decoder.h"
#include "report.h"

namespace {

constexpr const char* Usage =
    "usage: orvinta-bridge-sim [--listen ADDRESS:PORT] [--json] [--count N] [--idle SECONDS]\n"
    "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:8899; port 0: any free port)\n"
    "  --json                 one JSON object per line instead of a line of text\n"
    "  --count N              exit after N datagrams\n"
    "  --idle SECONDS         exit after SECONDS with no datagram\n"
    "  --help                 show this and exit\n";

// The largest datagram read whole; a longer one is reported with its real length.
constexpr std::size_t ReceiveBuffer = 2048;
// How long the closing summary may wait for standard output to take it.
constexpr int SummaryWaitMilliseconds = 1000;

struct Options {
  std::string address = "127.0.0.1";
  unsigned port = 8899;
  bool json = false;
  long count = 0;   // 0: no limit
  double idle = 0;  // 0: no limit
};

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int /*signal*/) { stopRequested = 1; }

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "orvinta-bridge-sim: %s\n", message.c_str());
  std::exit(2);
}

bool parseNumber(const char* text, double min, double max, double* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && *value >= min && *value <= max;
}

/// A port is one to five decimal digits, 0 to 65535: no sign, space, fraction or exponent.
bool parsePort(std::string_view text, unsigned* port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  *port = value;
  return value <= 65535;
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
    if (option != "--listen" && option != "--count" && option != "--idle") {
      std::fputs(Usage, stderr);
      fail("unknown option '" + option + "'");
    }
    if (i + 1 == argc) {
      std::fputs(Usage, stderr);
      fail(option + " needs a value");
    }
    const std::string value = argv[++i];
    double number = 0;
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
      if (!parseNumber(value.c_str(), 1, 1e9, &number) || number != std::floor(number)) {
        fail("--count takes a whole number of datagrams, not '" + value + "'");
      }
      options.count = static_cast<long>(number);
    } else {
      if (!parseNumber(value.c_str(), 0.001, 1e6, &number)) {
        fail("--idle takes a number of seconds, not '" + value + "'");
      }
      options.idle = number;
    }
  }
  return options;
}

int bindSocket(const Options& options) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) fail(std::string("cannot open a UDP socket: ") + std::strerror(errno));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(options.port));
  inet_pton(AF_INET, options.address.c_str(), &local.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    fail("cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " +
         (error == EADDRINUSE ? std::string("port in use") : std::strerror(error)));
  }
  return fd;
}

/// Standard output, written so that a stop signal is seen even while a reader is slow: the
/// signals stay blocked but inside ppoll, and each write is at most what a pipe that polls
/// writable takes without blocking.
class Output {
 public:
  explicit Output(const sigset_t& waitMask) : mask(waitMask) {}

  /// Writes `line` and a line feed. Returns false, leaving the rest unwritten, when a stop was
  /// requested, when `milliseconds` (-1: no limit) passed with nothing taken, or on an error.
  bool writeLine(const std::string& line, int milliseconds = -1) {
    const std::string text = (midLine ? "\n" : "") + line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      if (milliseconds < 0 && stopRequested != 0) return false;
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
      const int polled = ::ppoll(&ready, 1, milliseconds < 0 ? nullptr : &wait, &mask);
      if (polled == 0) return false;
      if (polled < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      const std::size_t chunk = std::min<std::size_t>(text.size() - done, PIPE_BUF);
      const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, chunk);
      if (written < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      done += static_cast<std::size_t>(written);
      midLine = done < text.size();
    }
    return true;
  }

 private:
  sigset_t mask;
  bool midLine = false;
};

/// The kernel's arrival time of the datagram just read, and its count of dropped datagrams.
struct Ancillary {
  timespec arrivedAt{};
  bool stamped = false;
  std::uint32_t dropped = 0;
  bool counted = false;
};

Ancillary readAncillary(msghdr* message) {
  Ancillary found;
  for (cmsghdr* header = CMSG_FIRSTHDR(message); header != nullptr;
       header = CMSG_NXTHDR(message, header)) {
    if (header->cmsg_level != SOL_SOCKET) continue;
    if (header->cmsg_type == SO_TIMESTAMPNS) {
      std::memcpy(&found.arrivedAt, CMSG_DATA(header), sizeof found.arrivedAt);
      found.stamped = true;
    } else if (header->cmsg_type == SO_RXQ_OVFL) {
      std::memcpy(&found.dropped, CMSG_DATA(header), sizeof found.dropped);
      found.counted = true;
    }
  }
  return found;
}

/// The whole of `text` as a decimal number, or false.
bool parseCount(const std::string& text, std::uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno == 0;
}

/// The kernel's count of datagrams dropped on the socket with inode `inode`, from
/// /proc/net/udp: for where the count does not come with each datagram (under some emulators),
/// and for the summary. Returns false when the socket is not listed.
bool droppedFromProc(ino_t inode, std::uint64_t* dropped) {
  std::FILE* table = std::fopen("/proc/net/udp", "r");
  if (table == nullptr) return false;
  bool found = false;
  char line[512];
  // Columns: sl local remote st queues tr retrnsmt uid timeout inode ref pointer drops.
  constexpr std::size_t InodeColumn = 9;
  constexpr std::size_t DropsColumn = 12;
  while (!found && std::fgets(line, sizeof line, table) != nullptr) {
    std::vector<std::string> columns;
    const std::string text = line;
    std::size_t at = text.find_first_not_of(" \t\n");
    while (at != std::string::npos) {
      const std::size_t end = text.find_first_of(" \t\n", at);
      columns.push_back(text.substr(at, end - at));
      at = text.find_first_not_of(" \t\n", end);
    }
    std::uint64_t number = 0;
    found = columns.size() > DropsColumn && parseCount(columns[InodeColumn], &number) &&
            number == inode && parseCount(columns[DropsColumn], dropped);
  }
  std::fclose(table);
  return found;
}

double secondsSince(const timespec& start, const timespec& now) {
  const double seconds = static_cast<double>(now.tv_sec - start.tv_sec) +
                         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
  // A clock stepped back must not make a datagram arrive before the start.
  return seconds < 0 ? 0 : seconds;
}

}  // namespace

int main(int argc, char* argv[]) {
  const Options options = parseOptions(argc, argv);

  // SIGINT and SIGTERM end the run with its summary. They stay blocked but while waiting in
  // ppoll, so that one arriving just before a wait cannot be missed, nor one during a blocked
  // write.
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
  Output output(waitMask);

  // Taken before the socket exists, so that no datagram can have arrived before the start.
  timespec startedAt{};
  clock_gettime(CLOCK_REALTIME, &startedAt);
  const int fd = bindSocket(options);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    fail(std::string("cannot tell the port it listens on: ") + std::strerror(errno));
  }

  // Arrival times come from the kernel, so that a slow reader of the output cannot make two
  // datagrams seem closer together than they arrived. Where the option is missing (under some
  // emulators), the ioctl asks for the same stamp; its first call turns stamping on.
  const int on = 1;
  const bool stampsInMessage = ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
  if (!stampsInMessage) {
    timespec none{};
    ::ioctl(fd, SIOCGSTAMPNS, &none);
  }
  // The kernel drops datagrams that arrive while the receive queue is full, as it is when the
  // output is slow; it counts them, and the count comes with every datagram read.
  // Where the option is missing, the same count is read from the kernel's table of sockets.
  const bool dropsInMessage = ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
  struct stat socketFile {};
  ::fstat(fd, &socketFile);

  output.writeLine(bridge::formatListening(
      options.address + ":" + std::to_string(ntohs(local.sin_port)), options.json));

  auto lastDatagram = std::chrono::steady_clock::now();
  bridge::Bridge state;
  bridge::Totals totals;
  while (stopRequested == 0 && (options.count == 0 || totals.datagrams < options.count)) {
    pollfd ready{fd, POLLIN, 0};
    timespec wait{};
    timespec* timeout = nullptr;
    if (options.idle > 0) {
      const double left =
          options.idle -
          std::chrono::duration<double>(std::chrono::steady_clock::now() - lastDatagram).count();
      if (left <= 0) break;
      wait.tv_sec = static_cast<time_t>(left);
      wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
      timeout = &wait;
    }
    // A signal, or time to check the idle limit.
    if (::ppoll(&ready, 1, timeout, &waitMask) <= 0) continue;

    std::uint8_t data[ReceiveBuffer];
    sockaddr_in peer{};
    iovec buffer{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // With MSG_TRUNC the result is the datagram's real length, even when it was cut short.
    const ssize_t size = ::recvmsg(fd, &message, MSG_TRUNC);
    if (size < 0) continue;
    lastDatagram = std::chrono::steady_clock::now();
    Ancillary ancillary = readAncillary(&message);
    if (!ancillary.stamped) {
      clock_gettime(CLOCK_REALTIME, &ancillary.arrivedAt);
      if (!stampsInMessage) ::ioctl(fd, SIOCGSTAMPNS, &ancillary.arrivedAt);
    }
    if (ancillary.counted) {
      totals.dropped = ancillary.dropped;
    } else if (!dropsInMessage) {
      droppedFromProc(socketFile.st_ino, &totals.dropped);
    }

    char peerAddress[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, peerAddress, sizeof peerAddress);
    bridge::Arrival arrival;
    arrival.time = secondsSince(startedAt, ancillary.arrivedAt);
    arrival.source = std::string(peerAddress) + ":" + std::to_string(ntohs(peer.sin_port));
    arrival.data = data;
    arrival.length = static_cast<std::size_t>(size);
    arrival.received = std::min(arrival.length, sizeof data);
    arrival.dropped = totals.dropped;

    // The decoder looks at the bytes only of a datagram three bytes long, which is never cut.
    const bridge::Command command = bridge::decode(data, arrival.length);
    const bridge::Outcome outcome = state.receive(command, arrival.time);
    ++totals.datagrams;
    if (!outcome.flags.empty()) ++totals.flagged;
    if (!output.writeLine(bridge::formatArrival(arrival, command, outcome, state, options.json))) {
      break;
    }
  }
  // The count that came with the last datagram read misses any drop after it; the kernel's
  // table has them all.
  droppedFromProc(socketFile.st_ino, &totals.dropped);
  ::close(fd);
  output.writeLine(bridge::formatSummary(totals, options.json), SummaryWaitMilliseconds);
  return 0;
}
