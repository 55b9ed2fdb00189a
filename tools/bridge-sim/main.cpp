// orvinta-bridge-sim: a stand-in for the bulbs' Wi-Fi bridge. Listens for command datagrams,
// decodes each, keeps the zones' state, and flags what a real bridge would mishandle.

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bridge.h"
#include "decoder.h"

namespace {

constexpr const char* Usage =
    "usage: orvinta-bridge-sim [--listen ADDRESS:PORT] [--json] [--count N] [--idle SECONDS]\n"
    "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:8899; port 0: any free port)\n"
    "  --json                 one JSON object per datagram instead of a line of text\n"
    "  --count N              exit after N datagrams\n"
    "  --idle SECONDS         exit after SECONDS with no datagram\n";

struct Options {
  // Usage states these defaults too, so both have to change together.
  std::string address = "127.0.0.1";
  unsigned port = 8899;
  bool json = false;
  long count = 0;   // 0: no limit
  double idle = 0;  // 0: no limit
};

// Shared between the signal handler and main; volatile sig_atomic_t is a type that a handler may
// write.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int /*signal*/) { stopRequested = 1; }

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "orvinta-bridge-sim: %s\n", message.c_str());
  std::exit(2);
}

// Accepts what strtod does, such as 1e3 for 1000, provided nothing follows the number. errno is
// cleared first because strtod sets it on overflow but does not reset it. An empty text leaves end
// at text, and a NaN fails the range test. value is written even when the result is false.
bool parseNumber(const char* text, double min, double max, double* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && *value >= min && *value <= max;
}

Options parseOptions(int argc, char* argv[]) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // An option that needs a value but comes last falls through to the final branch and is
    // reported there.
    const bool hasValue = i + 1 < argc;
    double number = 0;
    if (option == "--help" || option == "-h") {
      std::fputs(Usage, stdout);
      std::exit(0);
    } else if (option == "--json") {
      options.json = true;
    } else if (option == "--listen" && hasValue) {
      const std::string where = argv[++i];
      const std::size_t colon = where.rfind(':');
      in_addr ignored{};
      // The missing colon is tested first, because the later conditions use its position. The
      // floor test refuses a port such as 80.5.
      if (colon == std::string::npos ||
          inet_pton(AF_INET, where.substr(0, colon).c_str(), &ignored) != 1 ||
          !parseNumber(where.c_str() + colon + 1, 0, 65535, &number) ||
          number != std::floor(number)) {
        fail("--listen takes an IPv4 ADDRESS:PORT, such as 127.0.0.1:8899, not '" + where + "'");
      }
      options.address = where.substr(0, colon);
      options.port = static_cast<unsigned>(number);
    } else if (option == "--count" && hasValue) {
      // The least count is 1, since 0 stands for no limit; --idle excludes 0 for the same reason.
      if (!parseNumber(argv[++i], 1, 1e9, &number) || number != std::floor(number)) {
        fail(std::string("--count takes a whole number of datagrams, not '") + argv[i] + "'");
      }
      options.count = static_cast<long>(number);
    } else if (option == "--idle" && hasValue) {
      if (!parseNumber(argv[++i], 0.001, 1e6, &number)) {
        fail(std::string("--idle takes a number of seconds, not '") + argv[i] + "'");
      }
      options.idle = number;
    } else {
      std::fputs(Usage, stderr);
      fail(hasValue || option.rfind("--", 0) != 0 ? "unknown option '" + option + "'"
                                                  : option + " needs a value");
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
  // The text has passed inet_pton in parseOptions or is the default, so this cannot fail.
  inet_pton(AF_INET, options.address.c_str(), &local.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // Saved before the message is built, because the string work may change errno.
    const int error = errno;
    fail("cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " +
         (error == EADDRINUSE ? std::string("port in use") : std::strerror(error)));
  }
  return fd;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // A line feed becomes the escape u000a. The cast to unsigned char keeps bytes from 0x80 up
      // out of this branch where char is signed; they pass through unchanged.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// In white mode the colour is null rather than the stored number, while the speed is given whether
// or not disco is on.
std::string jsonZone(const bridge::ZoneState& zone) {
  return std::string("{\"on\":") + (zone.on ? "true" : "false") +
         ",\"mode\":" + (zone.white ? "\"white\"" : "\"color\"") +
         ",\"color\":" + (zone.white ? "null" : std::to_string(zone.color)) +
         ",\"brightness\":" + std::to_string(zone.brightness) +
         ",\"disco\":" + (zone.disco ? "true" : "false") +
         ",\"disco_speed\":" + std::to_string(zone.discoSpeed) + "}";
}

// state must already have taken the command, as the zones are shown as they stand after it. The
// returned line has no line feed at its end; puts in main adds it.
std::string report(const Options& options, const bridge::Bridge& state,
                   const bridge::Command& command, const bridge::Outcome& outcome, double time,
                   const std::string& source, const std::uint8_t* data, std::size_t size) {
  char text[64];
  std::string line;
  if (options.json) {
    std::snprintf(text, sizeof text, "{\"time\":%.6f", time);
    line = text;
    line += ",\"source\":" + jsonString(source) + ",\"bytes\":[";
    for (std::size_t i = 0; i < size; ++i) line += (i ? "," : "") + std::to_string(data[i]);
    line += "],\"meaning\":" + jsonString(bridge::describe(command));
    line += ",\"action\":" + jsonString(bridge::actionName(command.action));
    // A negative zone is written as null, and a value is given for brightness and colour alone.
    line += ",\"zone\":" + (command.zone < 0 ? std::string("null") : std::to_string(command.zone));
    line += ",\"value\":" +
            (command.action == bridge::Action::Brightness || command.action == bridge::Action::Color
                 ? std::to_string(command.value)
                 : std::string("null"));
    line += ",\"zones\":{";
    for (std::size_t i = 0; i < outcome.zones.size(); ++i) {
      line += std::string(i ? "," : "") + "\"" + std::to_string(outcome.zones[i]) +
              "\":" + jsonZone(state.zone(outcome.zones[i]));
    }
    line += "},\"flags\":[";
    for (std::size_t i = 0; i < outcome.flags.size(); ++i) {
      line += (i ? "," : "") + jsonString(outcome.flags[i]);
    }
    return line + "]}";
  }
  std::snprintf(text, sizeof text, "%9.3fs ", time);
  line = text;
  // Text output shows at most eight bytes: of ten, the first eight and then an ellipsis. JSON
  // gives them all.
  const std::size_t shown = std::min<std::size_t>(size, 8);
  for (std::size_t i = 0; i < shown; ++i) {
    std::snprintf(text, sizeof text, " %02x", static_cast<unsigned>(data[i]));
    line += text;
  }
  if (size > shown) line += " ...";
  line += "  " + bridge::describe(command);
  for (std::size_t i = 0; i < outcome.zones.size(); ++i) {
    line += std::string(i ? "; " : "  | ") + "zone " + std::to_string(outcome.zones[i]) + ": " +
            bridge::describe(state.zone(outcome.zones[i]));
  }
  for (const std::string& flag : outcome.flags) line += "  !! " + flag;
  return line;
}

}  // namespace

int main(int argc, char* argv[]) {
  const Options options = parseOptions(argc, argv);
  const int fd = bindSocket(options);

  // With port 0 the kernel picks the port, so the real one is asked for before it is printed.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  std::printf("listening on %s:%u\n", options.address.c_str(),
              static_cast<unsigned>(ntohs(local.sin_port)));
  // Flushed at once, because output to a pipe is held back and a program that starts this one may
  // be waiting for the line.
  std::fflush(stdout);

  // The signals stay blocked but while waiting in ppoll, so that one arriving just before the
  // wait cannot be missed.
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t stopSignals;
  sigset_t waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  // waitMask holds the mask from before the block; the two signals are taken out of it in case
  // they were already blocked when the program started.
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);

  // Arrival times come from the kernel, so that a slow terminal cannot make two datagrams seem
  // closer together than they arrived.
  // Where the option is missing (under some emulators), the ioctl asks for the same stamp.
  const int on = 1;
  const bool stampsInMessage = ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
  if (!stampsInMessage) {
    // The first ask turns stamping on, for the datagrams to come.
    timespec none{};
    ::ioctl(fd, SIOCGSTAMPNS, &none);
  }
  timespec startedAt{};
  // The same clock as the kernel's stamps, so that the two can be subtracted. The idle limit uses
  // the steady clock, which a change of the system time does not move.
  clock_gettime(CLOCK_REALTIME, &startedAt);
  auto lastDatagram = std::chrono::steady_clock::now();
  bridge::Bridge state;
  long seen = 0;
  long flagged = 0;
  // A signal ends ppoll with an error, and the continue after it brings control back to this test
  // of the flag.
  while (stopRequested == 0 && (options.count == 0 || seen < options.count)) {
    pollfd ready{fd, POLLIN, 0};
    timespec wait{};
    timespec* timeout = nullptr;
    // What is left of the limit is worked out anew on each pass, so a wait cut short does not
    // start it over. With 2.5 seconds left the wait is 2 seconds and 500000000 nanoseconds.
    // Without a limit timeout stays null, and ppoll waits for a datagram or a signal.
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

    std::uint8_t data[2048];
    sockaddr_in peer{};
    iovec buffer{data, sizeof data};
    // CMSG_SPACE counts the header and padding along with the stamp, and the macros below need the
    // buffer aligned for a cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    // Built anew on each pass, because recvmsg overwrites the name and control lengths with those
    // it received.
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(fd, &message, 0);
    if (size < 0) continue;
    lastDatagram = std::chrono::steady_clock::now();
    timespec arrivedAt{};
    // The present time stands in until a kernel stamp replaces it, from the ioctl or from the
    // control message.
    clock_gettime(CLOCK_REALTIME, &arrivedAt);
    if (!stampsInMessage) {
      ::ioctl(fd, SIOCGSTAMPNS, &arrivedAt);
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_TIMESTAMPNS) {
        // Copied, because the data of a control message need not be aligned for a timespec.
        std::memcpy(&arrivedAt, CMSG_DATA(header), sizeof arrivedAt);
      }
    }
    // The nanosecond part may be negative and still adds up: from 10.9 to 12.1 is 2 - 0.8 = 1.2
    // seconds. Subtracting the integers first keeps digits that a double would lose on the full
    // times.
    const double time = static_cast<double>(arrivedAt.tv_sec - startedAt.tv_sec) +
                        static_cast<double>(arrivedAt.tv_nsec - startedAt.tv_nsec) / 1e9;
    char peerAddress[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, peerAddress, sizeof peerAddress);
    const std::string source =
        std::string(peerAddress) + ":" + std::to_string(ntohs(peer.sin_port));

    const auto bytes = static_cast<std::size_t>(size);
    const bridge::Command command = bridge::decode(data, bytes);
    const bridge::Outcome outcome = state.receive(command, time);
    ++seen;
    // Counts datagrams, not flags: one with two flags adds 1.
    if (!outcome.flags.empty()) ++flagged;
    std::puts(report(options, state, command, outcome, time, source, data, bytes).c_str());
    std::fflush(stdout);
  }
  ::close(fd);
  // Reached after a stop signal, the count or the idle limit, so a run ended by any of them still
  // gives its totals.
  if (options.json) {
    std::printf("{\"summary\":{\"datagrams\":%ld,\"flagged\":%ld}}\n", seen, flagged);
  } else {
    std::printf("%ld datagram%s seen, %ld flagged\n", seen, seen == 1 ? "" : "s", flagged);
  }
  return 0;
}
