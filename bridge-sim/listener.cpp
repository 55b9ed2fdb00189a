#include "listener.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bridge {

namespace {

/// The whole of `text` as a decimal number, or false.
bool parseCount(const std::string& text, std::uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno == 0;
}

/// The kernel's count of datagrams dropped on the socket with inode `inode`, from one reading
/// of /proc/net/udp. Returns false when the socket is not listed.
bool droppedFromProcOnce(ino_t inode, std::uint64_t* dropped) {
  std::FILE* table = std::fopen("/proc/net/udp", "r");
  if (table == nullptr) return false;
  // Read in as few reads as can be, a page each rather than stdio's 1 KiB for a /proc file:
  // the kernel writes the table anew from where each read ended, and a socket opened or
  // closed in between moves the lines after it.
  std::vector<char> buffer(std::size_t{1} << 20);
  std::setvbuf(table, buffer.data(), _IOFBF, buffer.size());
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

/// The kernel's count of datagrams dropped on the socket with inode `inode`, from
/// /proc/net/udp. Returns false when the socket is not listed.
bool droppedFromProc(ino_t inode, std::uint64_t* dropped) {
  // A table longer than one read may still miss a line; the socket is ours and open, so a
  // reading that misses it is read again.
  constexpr int Readings = 10;
  for (int reading = 0; reading < Readings; ++reading) {
    if (droppedFromProcOnce(inode, dropped)) return true;
  }
  return false;
}

}  // namespace

bool Listener::listen(const std::string& address, std::uint16_t port, std::string* error) {
  fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    *error = std::string("cannot open a UDP socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int reason = errno;
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
             (reason == EADDRINUSE ? std::string("port in use") : std::strerror(reason));
    return false;
  }
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    *error = std::string("cannot tell the port it listens on: ") + std::strerror(errno);
    return false;
  }
  boundPort = ntohs(local.sin_port);

  // Arrival times come from the kernel, so that a slow reader of the output cannot make two
  // datagrams seem closer together than they arrived. Where the option is missing (under some
  // emulators), the ioctl asks for the same stamp; its first call turns stamping on.
  const int on = 1;
  stampsInMessage = ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
  if (!stampsInMessage) {
    timespec none{};
    ::ioctl(fd, SIOCGSTAMPNS, &none);
  }
  // The kernel drops datagrams that arrive while the receive queue is full, as it is when the
  // output is slow; it counts them, and the count comes with every datagram read. Where the
  // option is missing, the same count is read from the kernel's table of sockets.
  dropsInMessage = ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
  struct stat socketFile {};
  ::fstat(fd, &socketFile);
  inode = socketFile.st_ino;
  return true;
}

Listener::~Listener() {
  if (fd >= 0) ::close(fd);
}

bool Listener::receive(Received* datagram) {
  sockaddr_in peer{};
  iovec buffer{datagram->data, sizeof datagram->data};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t))];
  msghdr message{};
  message.msg_name = &peer;
  message.msg_namelen = sizeof peer;
  message.msg_iov = &buffer;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // With MSG_TRUNC the result is the datagram's real length, even when it was cut short.
  const ssize_t size = ::recvmsg(fd, &message, MSG_TRUNC | MSG_DONTWAIT);
  if (size < 0) return false;
  datagram->length = static_cast<std::size_t>(size);

  bool stamped = false;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET) continue;
    if (header->cmsg_type == SO_TIMESTAMPNS) {
      std::memcpy(&datagram->arrivedAt, CMSG_DATA(header), sizeof datagram->arrivedAt);
      stamped = true;
    } else if (header->cmsg_type == SO_RXQ_OVFL) {
      std::uint32_t count = 0;
      std::memcpy(&count, CMSG_DATA(header), sizeof count);
      droppedSoFar = count;
    }
  }
  if (!stamped) {
    clock_gettime(CLOCK_REALTIME, &datagram->arrivedAt);
    if (!stampsInMessage) ::ioctl(fd, SIOCGSTAMPNS, &datagram->arrivedAt);
  }
  if (!dropsInMessage) droppedFromProc(inode, &droppedSoFar);

  char peerAddress[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &peer.sin_addr, peerAddress, sizeof peerAddress);
  datagram->source = std::string(peerAddress) + ":" + std::to_string(ntohs(peer.sin_port));
  return true;
}

// Not const: it changes what the socket takes.
void Listener::stopTaking() {  // NOLINT(readability-make-member-function-const)
  // A filter that keeps no byte of any datagram: the kernel drops each, counting it as it
  // counts the drops of a full queue. Where it is refused, the drain's time limit still ends
  // the stop.
  sock_filter dropAll{BPF_RET | BPF_K, 0, 0, 0};
  const sock_fprog program{1, &dropAll};
  ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

// Not const: it empties the socket's queue.
long Listener::drain(  // NOLINT(readability-make-member-function-const)
    std::chrono::steady_clock::time_point until) {
  long count = 0;
  std::uint8_t discard[1];
  // The clock is read every so many datagrams: a read takes well under a microsecond.
  constexpr long Between = 256;
  while (::recv(fd, discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
    if (++count % Between == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  return count;
}

std::uint64_t Listener::recountDropped() {
  // The count that came with the last datagram read misses any drop after it; the kernel's
  // table has them all.
  droppedFromProc(inode, &droppedSoFar);
  return droppedSoFar;
}

}  // namespace bridge
