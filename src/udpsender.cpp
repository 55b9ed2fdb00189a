#include "udpsender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "utils.h"

const char* const DefaultAddress = "192.168.1.100";
const char* const ConfigFileName = "orvinta0.conf";

namespace {

constexpr int DefaultPort = 8899;
constexpr std::uint8_t ClosingByte = 0x55;

enum class Read { Line, End, Failed };

/// A file read line by line through a buffer of its own; closed when it goes.
class File {
 public:
  // openat whatever the C library and the CPU: the one system call that a system call
  // filter or a trace sees for every build. The buffer is left as it is: only what a read
  // put there is ever taken from it.
  // cppcheck-suppress uninitMemberVar
  explicit File(const char* name) : descriptor(::openat(AT_FDCWD, name, O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (descriptor >= 0) ::close(descriptor);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  explicit operator bool() const { return descriptor >= 0; }

  /// Reads the next line of at most 255 bytes into `line`, and `view` views it up to its
  /// first zero byte, cut at its line feed. A read error fails the line, whatever of it was
  /// read.
  Read readLine(char (&line)[256], std::string_view* view) {
    std::size_t length = 0;
    while (length < sizeof line - 1) {
      if (start == end && !refill()) return Read::Failed;
      if (start == end) break;  // the end of the file
      const char byte = buffer[start++];
      line[length++] = byte;
      if (byte == '\n') break;
    }
    if (length == 0) return Read::End;
    line[length] = '\0';
    *view = Utils::truncAtNewLine(line);
    return Read::Line;
  }

 private:
  /// Reads what comes next into the empty buffer; false on a read error.
  bool refill() {
    ssize_t got = 0;
    do {
      got = ::read(descriptor, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    start = 0;
    end = got > 0 ? static_cast<std::size_t>(got) : 0;
    return got >= 0;
  }

  int descriptor;
  char buffer[1024];
  std::size_t start = 0;
  std::size_t end = 0;
};

/// Whether `byte` ends a number or a word on a configuration line: the C set of white space,
/// " \t\n\v\f\r".
constexpr bool isWhiteSpace(char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

/// The text of `line` before its first white space: the address as used, without a carriage
/// return or a comment after it.
std::string_view beforeWhiteSpace(std::string_view line) {
  return {line.data(), static_cast<std::size_t>(
                           std::find_if(line.begin(), line.end(), isWhiteSpace) - line.begin())};
}

/// The first word of `line`, leading blanks skipped: a port or the verbose switch without a
/// carriage return or a comment after it. A blank line has the empty word.
std::string_view firstWord(std::string_view line) {
  const auto* begin = std::find_if_not(line.begin(), line.end(), isWhiteSpace);
  line.remove_prefix(static_cast<std::size_t>(begin - line.begin()));
  return beforeWhiteSpace(line);
}

/// Whether `word` is `upper` in any case.
bool isWord(std::string_view word, std::string_view upper) {
  return word.size() == upper.size() &&
         std::equal(word.begin(), word.end(), upper.begin(), [](char byte, char letter) {
           return (byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte) ==
                  letter;
         });
}

/// What follows the first word of `line` and the white space after it.
std::string_view afterFirstWord(std::string_view line) {
  const std::string_view word = firstWord(line);
  line.remove_prefix(static_cast<std::size_t>(word.data() + word.size() - line.data()));
  return line;
}

/// Converts `text`, which must be four decimal numbers 0 to 255 without leading zeros.
/// inet_addr would turn an unreadable address into the broadcast address without a word, and
/// inet_aton reads 010 as octal and 127.1 as 127.0.0.1, each to another host than the one the
/// text names.
bool parseAddress(std::string_view text, in_addr* address) {
  char terminated[INET_ADDRSTRLEN] = {};
  if (text.size() >= sizeof terminated) return false;
  std::copy(text.begin(), text.end(), terminated);
  return inet_pton(AF_INET, terminated, address) == 1;
}

/// " 0x" and a byte in lower-case hexadecimal without leading zeros.
class HexByte {
 public:
  explicit HexByte(std::uint8_t byte) {
    static constexpr char Hex[] = "0123456789abcdef";
    if (byte >= 0x10) text[length++] = Hex[byte >> 4];
    text[length++] = Hex[byte & 0xF];
  }
  operator std::string_view() const { return {text, length}; }  // NOLINT

 private:
  char text[5] = {' ', '0', 'x'};
  std::size_t length = 3;
};

/// ADDRESS:PORT of a destination, as the verbose report writes them.
Utils::Text describe(const UDPSender::Destination& destination) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&destination.address);
  Utils::Text text;
  for (int i = 0; i < 4; ++i) {
    text.append(Utils::Decimal(bytes[i])).append(i < 3 ? '.' : ':');
  }
  return text.append(Utils::Decimal(destination.port));
}

/// Copies `text` into `buffer`, as much as it holds; returns the length copied.
std::size_t store(std::string_view text, char* buffer, std::size_t capacity) {
  const std::size_t length = std::min(text.size(), capacity);
  std::copy_n(text.data(), length, buffer);
  return length;
}

// A bridge loses a datagram that comes less than this after the one before it.
constexpr std::int64_t SpacingNs = 100'000'000;
// A live run never goes this long without a datagram while it holds a bridge: it waits at most
// one spacing before each of its datagrams, and does little else (one read of a three-line
// file, one socket) even on an emulated CPU. A holder silent for longer is stopped or stuck.
constexpr std::int64_t HolderSilenceNs = 1'000'000'000;
// The most a datagram takes to go after its time was recorded.
constexpr std::int64_t SendingNs = 1'000'000;
// How often a run that waits for the bridge looks again.
constexpr std::int64_t LookAgainNs = 5'000'000;

// The folders tried for a bridge's lock, in order: every local user must reach the same one.
// /run/lock is the machine's tmpfs for locks (Debian, Raspberry Pi OS), /var/lock the older
// name and the routers' one, /tmp where neither is.
constexpr const char* LockFolders[] = {"/run/lock", "/var/lock", "/tmp"};

// A lock file holds two times of the monotonic clock, in nanoseconds, as 20 decimal digits
// each: when the last datagram went to the bridge, and when its holder last showed it was
// alive (took the lock, or sent).
constexpr std::size_t StampDigits = 20;
constexpr std::size_t SentAt = 0;
constexpr std::size_t AliveAt = StampDigits + 1;
constexpr std::size_t RecordSize = 2 * StampDigits + 2;
constexpr std::int64_t NoStamp = -1;

struct Record {
  std::int64_t sent = NoStamp;
  std::int64_t alive = NoStamp;
};

/// The stamp at `at` in `bytes`, or NoStamp when it is not 20 digits.
std::int64_t stampAt(const char* bytes, std::size_t size, std::size_t at) {
  if (size < at + StampDigits) return NoStamp;
  std::int64_t stamp = 0;
  for (std::size_t i = at; i < at + StampDigits; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9' || stamp > (INT64_MAX - 9) / 10) return NoStamp;
    stamp = stamp * 10 + (bytes[i] - '0');
  }
  return stamp;
}

/// Writes `digits` decimal digits of `number` at `to`, leading zeros included.
void putDigits(std::uint32_t number, std::size_t digits, char* to) {
  for (std::size_t i = digits; i-- > 0; number /= 10) to[i] = static_cast<char>('0' + number % 10);
}

/// Writes `stamp` (not negative) as 20 digits at `to`: two at a time while it needs 64 bits,
/// then in 32. A 32-bit CPU has no 64-bit division; the compiler makes one by 100 a few
/// multiplications, but one by ten a digit costs hundreds of instructions a stamp.
void putStamp(std::int64_t stamp, char* to) {
  auto value = static_cast<std::uint64_t>(stamp);
  std::size_t at = StampDigits;
  while (value > UINT32_MAX) {
    const std::uint64_t rest = value / 100;
    const auto pair = static_cast<std::uint32_t>(value - rest * 100);
    to[--at] = static_cast<char>('0' + pair % 10);
    to[--at] = static_cast<char>('0' + pair / 10);
    value = rest;
  }
  putDigits(static_cast<std::uint32_t>(value), at, to);
}

/// When a datagram may go after one whose time another run recorded, which it may have
/// written just before the datagram went.
std::int64_t afterRecorded(std::int64_t sentAt) { return sentAt + SpacingNs + SendingNs; }

/// This run's turn at a bridge: the lock that keeps other runs' datagrams to it from coming
/// between this run's, and the time of the last datagram to it, which the next waits 100 ms
/// after.
class Turn {
 public:
  /// Takes the lock of `bridge`, unless this run holds it already, waiting while another run
  /// holds it and is alive.
  void take(const UDPSender::Destination& bridge, bool verbose) {
    if (taken && bridge.address == at.address && bridge.port == at.port) return;
    release();
    at = bridge;
    taken = true;
    nextAt = NoStamp;
    const char* reason = open();
    if (reason == nullptr) reason = lock();
    if (reason != nullptr && verbose) {
      Utils::printLine({"No lock for bridge ", describe(at), " (", reason,
                        "); other runs may send between its datagrams."});
    }
    const Record record = read();
    const std::int64_t now = Utils::monotonicNow();
    if (held) write(record.sent, now);
    // A time in the future, which no run can have written, counts as now: it costs one
    // spacing, never more.
    if (record.sent != NoStamp) nextAt = afterRecorded(std::min(record.sent, now));
  }

  /// Waits until 100 ms after the last datagram to the bridge.
  void waitForSpacing() {
    // Without the lock, other runs may have sent since.
    if (!held && fd >= 0) {
      const std::int64_t sentAt = read().sent;
      if (sentAt != NoStamp && sentAt <= Utils::monotonicNow()) {
        nextAt = std::max(nextAt, afterRecorded(sentAt));
      }
    }
    if (nextAt != NoStamp) Utils::waitUntil(nextAt);
  }

  /// Records that a datagram goes to the bridge now, before it goes: a run killed while it
  /// sends still leaves its time for the next.
  void sending() const {
    if (fd >= 0) write(Utils::monotonicNow(), held ? Utils::monotonicNow() : NoStamp);
  }

  /// Records that a datagram went to the bridge now.
  void sent() {
    const std::int64_t now = Utils::monotonicNow();
    nextAt = now + SpacingNs;
    // A run that goes without the lock leaves the holder's sign of life as it is.
    if (fd >= 0) write(now, held ? now : NoStamp);
  }

  void release() {
    if (fd >= 0) ::close(fd);  // which unlocks it
    fd = -1;
    held = false;
    writable = false;
    taken = false;
  }

 private:
  /// Opens the bridge's lock file in the first folder that has it or lets this run make it;
  /// returns why there is none, or nullptr. It is opened without following a symbolic link
  /// and without waiting for a FIFO's writer, and used only when it is a regular file with no
  /// other name, so that no write reaches a file that is not a lock of this tool.
  const char* open() {
    Utils::Text name;
    name.append("/orvinta-").append(describe(at)).append(".lock");
    name.data()[name.view().rfind(':')] = '-';
    name.append('\0');
    int error = ENOENT;
    for (const char* folder : LockFolders) {
      Utils::Text path(folder);
      path.append(name);
      error = openOrMake(path.data());
      if (fd >= 0 || !folderUnusable(error)) break;
    }
    if (fd < 0) return std::strerror(error);
    struct stat file {};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_nlink != 1) {
      ::close(fd);
      fd = -1;
      return "not a lock file";
    }
    return nullptr;
  }

  /// Opens `path`, read-write where it may, read-only where it may not (a lock of another
  /// user's can still be taken), or makes it, for every user; returns the error, or 0.
  int openOrMake(const char* path) {
    constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (;;) {
      fd = ::openat(AT_FDCWD, path, O_RDWR | Flags);
      writable = fd >= 0;
      if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::openat(AT_FDCWD, path, O_RDONLY | Flags);
      if (fd >= 0) return 0;
      if (errno != ENOENT) return errno;
      // The folder is a shared one: make the file only where no name is, not even a link.
      fd = ::openat(AT_FDCWD, path, O_RDWR | O_CREAT | O_EXCL | Flags, 0666);
      if (fd >= 0) {
        writable = true;
        ::fchmod(fd, 0666);  // whatever the umask, so that every user's runs keep its times
        return 0;
      }
      if (errno != EEXIST) return errno;  // made by another run just now: open it
    }
  }

  /// Whether an error means that this run cannot use the folder at all, so the next is tried.
  static bool folderUnusable(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
           error == EROFS;
  }

  /// Waits for the lock while its holder is alive; returns why it goes on without, or nullptr.
  const char* lock() {
    std::int64_t alive = Utils::monotonicNow();
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held = true;
        return nullptr;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return std::strerror(errno);
      const std::int64_t now = Utils::monotonicNow();
      // A sign of life that cannot be right (garbage, a read that met a write, in the future)
      // tells nothing: the last one seen, or the wait's start, stands.
      const std::int64_t readAlive = read().alive;
      if (readAlive != NoStamp && readAlive <= now) alive = std::max(alive, readAlive);
      if (now - alive > HolderSilenceNs) {
        Utils::printLine({"Another run holds bridge ", describe(at),
                          " but has sent nothing for a second; sending without waiting for it."});
        return nullptr;
      }
      Utils::waitUntil(now + LookAgainNs);
    }
  }

  [[nodiscard]] Record read() const {
    char bytes[RecordSize];
    if (fd < 0) return {};
    const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    if (got <= 0) return {};
    const auto size = static_cast<std::size_t>(got);
    return {stampAt(bytes, size, SentAt), stampAt(bytes, size, AliveAt)};
  }

  /// Writes the time of the last datagram and, unless NoStamp, the holder's sign of life.
  void write(std::int64_t sentAt, std::int64_t aliveAt) const {
    if (!writable) return;
    char bytes[RecordSize];
    putStamp(sentAt == NoStamp ? 0 : sentAt, bytes + SentAt);
    bytes[StampDigits] = ' ';
    if (aliveAt == NoStamp) {
      (void)!::pwrite(fd, bytes, StampDigits, 0);
      return;
    }
    putStamp(aliveAt, bytes + AliveAt);
    bytes[RecordSize - 1] = '\n';
    (void)!::pwrite(fd, bytes, sizeof bytes, 0);
  }

  UDPSender::Destination at;
  bool taken = false;
  int fd = -1;
  bool writable = false;
  bool held = false;
  /// When the next datagram may go, NoStamp for at once.
  std::int64_t nextAt = NoStamp;
};

Turn turn;

}  // namespace

UDPSender::UDPSender() : port(DefaultPort), verbose(false) {
  addressLength = store(DefaultAddress, address, sizeof address);
}

UDPSender::UDPSender(std::string_view bridgeAddress, std::uint32_t bridgePort, bool verboseReport)
    : port(bridgePort), verbose(verboseReport) {
  addressLength = store(bridgeAddress, address, sizeof address);
}

UDPSender::UDPSender(const char* configFileName) : UDPSender() { readConfig(configFileName); }

bool UDPSender::readConfig(const char* fileName) {
  const UDPSender before = *this;
  File file(fileName);
  if (!file) {
    Utils::printLine({"Unable to open ", fileName, " for reading!"});
    Utils::printLine({"Using default address (", DefaultAddress, ") and port (",
                      Utils::Decimal(DefaultPort), ")."});
    return false;
  }
  char buffer[256];
  std::string_view line;
  // What was read before a read error may be half a file: none of it is used.
  const auto readFailed = [&] {
    *this = before;
    Utils::printLine({"Unable to read ", fileName, "!"});
    Utils::printLine({"Using default address (", DefaultAddress, ") and port (",
                      Utils::Decimal(DefaultPort), ")."});
    return false;
  };
  Read read = file.readLine(buffer, &line);
  if (read == Read::Failed) return readFailed();
  if (read == Read::End) {
    Utils::printLine({"Failed to read address from ", fileName, ". Using default address (",
                      DefaultAddress, ")."});
    return false;
  }
  addressLength = store(line, address, sizeof address);

  read = file.readLine(buffer, &line);
  if (read == Read::Failed) return readFailed();
  if (read == Read::End) {
    Utils::printLine({"Failed to read port number from ", fileName, ". Using default port (",
                      Utils::Decimal(DefaultPort), ")."});
    return false;
  }
  const std::string_view portWord = firstWord(line);
  std::int32_t number = 0;
  if (!Utils::stoi(portWord, &number)) {
    return false;
  }
  // A negative number is stored as its unsigned 32-bit image; send() refuses it, naming the
  // number as written.
  port = static_cast<std::uint32_t>(number);
  portTextLength = store(portWord, portText, sizeof portText);

  read = file.readLine(buffer, &line);
  if (read == Read::Failed) return readFailed();
  if (read == Read::End) {
    return false;
  }
  verbose = isWord(firstWord(line), "VERBOSE");

  read = file.readLine(buffer, &line);
  if (read == Read::Failed) return readFailed();
  if (read == Read::Line && isWord(firstWord(line), "REPEAT")) {
    const std::string_view count = firstWord(afterFirstWord(line));
    // A count that is no number is kept as 0, which send() refuses, naming it as written.
    Utils::stoi(count, &repeat);
    repeatTextLength = store(count, repeatText, sizeof repeatText);
  }
  return true;
}

bool UDPSender::send(std::uint8_t command, std::uint8_t parameter) const {
  return send(command, parameter, Copies::AsConfigured, nullptr, nullptr);
}

bool UDPSender::send(std::uint8_t command, std::uint8_t parameter, Copies copies,
                     const Destination* required, Destination* sentTo) const {
  const std::string_view bridgeAddress = beforeWhiteSpace(getAddress());
  in_addr bridge{};
  if (!parseAddress(bridgeAddress, &bridge)) {
    Utils::printLine({"Invalid bridge address (", Utils::visible(getAddress()), ")."});
    return false;
  }
  // Only the low 16 bits reach the socket, so anything larger would go to another port.
  if (port < 1 || port > 65535) {
    const Utils::Decimal number(port);
    Utils::printLine({"Invalid port number (",
                      portTextLength == 0 ? std::string_view(number)
                                          : std::string_view(portText, portTextLength),
                      "), must be in the range 1-65535."});
    return false;
  }
  if (repeat < 1 || repeat > MaxRepeat) {
    Utils::printLine({"Invalid repeat count (", Utils::visible({repeatText, repeatTextLength}),
                      "), must be in the range 1-10."});
    return false;
  }
  const Destination to{bridge.s_addr, static_cast<std::uint16_t>(port)};
  if (required != nullptr && (required->address != to.address || required->port != to.port)) {
    Utils::printLine({"Bridge changed from ", describe(*required), " to ", describe(to),
                      " after the zone was selected; command not sent."});
    return false;
  }

  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    const int error = errno;
    if (verbose) {
      Utils::printLine({"Failed to open UDP socket: ", std::strerror(error)});
    }
    return false;
  }

  const std::uint8_t datagram[3] = {command, parameter, ClosingByte};
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(to.port);
  destination.sin_addr = bridge;

  turn.take(to, verbose);
  const std::int32_t count = copies == Copies::One ? 1 : repeat;
  bool sent = true;
  for (std::int32_t copy = 1; copy <= count; ++copy) {
    turn.waitForSpacing();
    turn.sending();
    if (::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&destination),
                 sizeof destination) < 0) {
      const int error = errno;
      sent = false;
      if (verbose) {
        Utils::printLine({"Failed to send data: ", std::strerror(error)});
      }
      continue;
    }
    turn.sent();
    if (sentTo != nullptr) *sentTo = to;
    if (verbose && count == 1) {
      Utils::printLine({"Sent UDP command", HexByte(datagram[0]), HexByte(datagram[1]),
                        HexByte(datagram[2]), " to ", bridgeAddress, ":", Utils::Decimal(port)});
    } else if (verbose) {
      Utils::printLine({"Sent UDP command", HexByte(datagram[0]), HexByte(datagram[1]),
                        HexByte(datagram[2]), " to ", bridgeAddress, ":", Utils::Decimal(port),
                        " (copy ", Utils::Decimal(copy), " of ", Utils::Decimal(count), ")"});
    }
  }
  ::close(fd);
  return sent;
}

bool UDPSender::sendFromFile(std::uint8_t command, std::uint8_t parameter, Copies copies,
                             const Destination* required, Destination* sentTo) {
  const UDPSender sender(ConfigFileName);
  const bool sent = sender.send(command, parameter, copies, required, sentTo);
  if (!sent) {
    Utils::printLine("Failed to send command to LED bulb");
  }
  return sent;
}

bool UDPSender::sendCommand(std::uint8_t command, std::uint8_t parameter, Destination* sentTo) {
  return sendFromFile(command, parameter, Copies::AsConfigured, nullptr, sentTo);
}

bool UDPSender::sendCommandAfter(const Destination& selected, std::uint8_t command,
                                 std::uint8_t parameter, Copies copies) {
  return sendFromFile(command, parameter, copies, &selected, nullptr);
}

void UDPSender::releaseBridge() { turn.release(); }
