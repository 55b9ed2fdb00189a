// The stand-in's socket: where it listens, and each datagram as the kernel delivered it, with
// the kernel's arrival time and its count of datagrams dropped for want of room.
#ifndef ORVINTA_BRIDGE_SIM_LISTENER_H_
#define ORVINTA_BRIDGE_SIM_LISTENER_H_

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace bridge {

/// The largest datagram read whole; a longer one is reported with its real length.
constexpr std::size_t ReceiveBuffer = 2048;

/// One datagram, as read.
struct Received {
  std::uint8_t data[ReceiveBuffer];
  /// The datagram's real length, which may exceed what `data` holds.
  std::size_t length = 0;
  /// The kernel's arrival time, on the real-time clock.
  timespec arrivedAt{};
  /// The sender, as ADDRESS:PORT.
  std::string source;
};

/// A UDP socket bound to one IPv4 address and port.
class Listener {
 public:
  /// Binds to `address`:`port` (0: any free port). On failure returns false with the reason
  /// in `error`.
  bool listen(const std::string& address, std::uint16_t port, std::string* error);
  ~Listener();

  /// The descriptor to wait on for the next datagram.
  [[nodiscard]] int descriptor() const { return fd; }
  /// The port it listens on.
  [[nodiscard]] std::uint16_t port() const { return boundPort; }

  /// Reads the next queued datagram without waiting. Returns false when none is queued.
  bool receive(Received* datagram);

  /// Takes no more datagrams: from now on the kernel drops each one that arrives, and counts
  /// it with the others it dropped, so that a flood cannot keep the queue from emptying.
  void stopTaking();

  /// Reads and discards the datagrams still queued, without waiting, until none is left or
  /// `until` passes; returns how many.
  long drain(std::chrono::steady_clock::time_point until);

  /// The kernel's count of datagrams dropped on this socket, as of the last datagram read.
  [[nodiscard]] std::uint64_t dropped() const { return droppedSoFar; }

  /// The kernel's count of datagrams dropped on this socket until now, drops after the last
  /// datagram read included.
  std::uint64_t recountDropped();

 private:
  int fd = -1;
  std::uint16_t boundPort = 0;
  bool stampsInMessage = false;
  bool dropsInMessage = false;
  std::uint64_t droppedSoFar = 0;
  ino_t inode = 0;
};

}  // namespace bridge

#endif  // ORVINTA_BRIDGE_SIM_LISTENER_H_
