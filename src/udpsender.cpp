#include "udpsender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "turn.h"
#include "utils.h"

const char* const DefaultAddress = "192.168.1.100";
const char* const ConfigFileName = "orvinta0.conf";

namespace {

constexpr int DefaultPort = 8899;
constexpr std::uint8_t ClosingByte = 0x55;
// The bridge needs this long after a zone's selection before it takes a command for that zone.
constexpr long SelectionPauseNs = 100'000'000;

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

  /// Reads the next line of at most 255 bytes into `line`; `viewed` is its length up to its
  /// first zero byte, cut at its line feed. A read error fails the line, whatever of it was
  /// read.
  Read readLine(char (&line)[256], std::size_t* viewed) {
    std::size_t length = 0;
    std::size_t cut = sizeof line;  // where the view ends, once known
    lineEnded = false;
    while (length < sizeof line - 1 && !lineEnded) {
      if (start == end && !refill()) return Read::Failed;
      if (start == end) {  // the end of the file
        lineEnded = true;
        break;
      }
      // What the buffer holds of the line, up to its line feed, in one pass; by pointers,
      // which a CPU without an indexed load (RISC-V) moves in one instruction each.
      const char* const first = buffer + start;
      const char* const stop = first + std::min(end - start, sizeof line - 1 - length);
      const char* from = first;
      char* to = line + length;
      while (from != stop) {
        const char byte = *from++;
        *to++ = byte;
        // Only a line feed and a zero byte end the view; both are below a blank.
        if (static_cast<unsigned char>(byte) > '\n' || (byte != '\n' && byte != '\0')) continue;
        if (cut == sizeof line) cut = static_cast<std::size_t>(to - line) - 1;
        if (byte == '\n') {
          lineEnded = true;
          break;
        }
      }
      const auto taken = static_cast<std::size_t>(from - first);
      start += taken;
      length += taken;
    }
    if (length == 0) return Read::End;
    *viewed = std::min(cut, length);
    return Read::Line;
  }

  /// Passes over what is left of the line that readLine() cut at 255 bytes, up to and with its
  /// line feed; false on a read error.
  bool skipRestOfLine() {
    while (!lineEnded) {
      if (start == end && !refill()) return false;
      if (start == end || buffer[start++] == '\n') lineEnded = true;
    }
    return true;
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
  bool lineEnded = true;
};

/// The text of `line` before its first white space: the address as used, without a carriage
/// return or a comment after it.
std::string_view beforeWhiteSpace(std::string_view line) {
  std::size_t length = 0;
  while (length < line.size() && !Utils::isWhiteSpace(line[length])) ++length;
  return {line.data(), length};
}

/// The first word of `line`, leading blanks skipped: a port or the verbose switch without a
/// carriage return or a comment after it. A blank line has the empty word.
std::string_view firstWord(std::string_view line) {
  std::size_t from = 0;
  while (from < line.size() && Utils::isWhiteSpace(line[from])) ++from;
  return beforeWhiteSpace({line.data() + from, line.size() - from});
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

/// Whether `port` is a UDP port: only the low 16 bits reach the socket, so anything larger
/// would go to another port.
constexpr bool isPort(std::uint32_t port) { return port >= 1 && port <= 65535; }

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

/// Copies `text` into `buffer`, as much as it holds; returns the length copied.
std::size_t store(std::string_view text, char* buffer, std::size_t capacity) {
  const std::size_t length = std::min(text.size(), capacity);
  std::copy_n(text.data(), length, buffer);
  return length;
}

Turn turn;

}  // namespace

Utils::Text describe(const UDPSender::Destination& destination) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&destination.address);
  Utils::Text text;
  for (int i = 0; i < 4; ++i) {
    text.append(Utils::Decimal(bytes[i])).append(i < 3 ? '.' : ':');
  }
  return text.append(Utils::Decimal(destination.port));
}

// The texts are left as they are: only their first `...Length` bytes are ever read.
// cppcheck-suppress uninitMemberVar
UDPSender::UDPSender() : port(DefaultPort), verbose(false) {
  addressLength = store(DefaultAddress, address, sizeof address);
}

// cppcheck-suppress uninitMemberVar
UDPSender::UDPSender(std::string_view bridgeAddress, std::uint32_t bridgePort, bool verboseReport)
    : port(bridgePort), verbose(verboseReport) {
  addressLength = store(bridgeAddress, address, sizeof address);
}

UDPSender::UDPSender(const char* configFileName) : UDPSender() { readConfig(configFileName); }

bool UDPSender::readConfig(const char* fileName) { return readConfig(fileName, Note::None); }

bool UDPSender::readConfig(const char* fileName, Note said) {
  File file(fileName);
  note = Note::None;
  if (!file) {
    note = Note::NoFile;
    if (note != said) {
      Utils::printLine({"Unable to open ", fileName, " for reading!"});
      Utils::printLine({"Using default address (", DefaultAddress, ") and port (",
                        Utils::Decimal(DefaultPort), ")."});
    }
    return false;
  }
  // Every line is read before any setting changes: what was read before a read error may be
  // half a file, and none of it is used.
  constexpr std::size_t Lines = 4;
  char text[Lines][256];
  std::size_t lengths[Lines];
  std::size_t count = 0;
  for (; count < Lines; ++count) {
    const Read read = file.readLine(text[count], &lengths[count]);
    // The repeat line is the fourth, however long the third is.
    if (read == Read::Failed || (read == Read::Line && count == 2 && !file.skipRestOfLine())) {
      note = Note::Unreadable;
      if (note != said) {
        Utils::printLine({"Unable to read ", fileName, "!"});
        Utils::printLine({"Using default address (", DefaultAddress, ") and port (",
                          Utils::Decimal(DefaultPort), ")."});
      }
      return false;
    }
    if (read == Read::End) break;
  }
  if (count == 0) {
    note = Note::NoAddress;
    if (note != said)
      Utils::printLine({"Failed to read address from ", fileName, ". Using default address (",
                        DefaultAddress, ")."});
    return false;
  }
  const auto line = [&](std::size_t index) {
    return std::string_view(text[index], lengths[index]);
  };
  addressLength = store(line(0), address, sizeof address);
  if (count == 1) {
    note = Note::NoPort;
    if (note != said)
      Utils::printLine({"Failed to read port number from ", fileName, ". Using default port (",
                        Utils::Decimal(DefaultPort), ")."});
    return false;
  }
  const std::string_view portWord = firstWord(line(1));
  std::int32_t number = 0;
  // A port that is no number leaves the default port, and verbose off; the repeat line is
  // still read.
  const bool portRead = Utils::stoi(portWord, &number);
  if (portRead) {
    // A negative number is stored as its unsigned 32-bit image; send() refuses it, naming the
    // number as written.
    port = static_cast<std::uint32_t>(number);
    // Only a port that send() refuses is shown, and its text kept.
    portTextLength = isPort(port) ? 0 : store(portWord, portText, sizeof portText);
  }
  if (count == 2) return false;
  if (portRead) verbose = isWord(firstWord(line(2)), "VERBOSE");
  if (count == Lines && isWord(firstWord(line(3)), "REPEAT")) {
    const std::string_view repeatWord = firstWord(afterFirstWord(line(3)));
    // A count that is no number is kept as 0, which send() refuses, naming it as written.
    Utils::stoi(repeatWord, &repeat);
    repeatTextLength = store(repeatWord, repeatText, sizeof repeatText);
  }
  return portRead;
}

bool UDPSender::send(std::uint8_t command, std::uint8_t parameter) const {
  Request request;
  request.command = command;
  request.parameter = parameter;
  return send(request);
}

bool UDPSender::send(const Request& request) const {
  // The address is the line's text before its first white space, and four decimal numbers 0
  // to 255 without leading zeros: inet_addr would turn an unreadable address into the broadcast
  // address without a word, and inet_aton reads 010 as octal and 127.1 as 127.0.0.1, each to
  // another host than the one the text names.
  in_addr bridge{};
  const std::string_view bridgeAddress(address, Utils::parseAddress(getAddress(), &bridge.s_addr));
  if (bridgeAddress.empty()) {
    Utils::printLine({"Invalid bridge address (", Utils::visible(getAddress()), ")."});
    return false;
  }
  if (!isPort(port)) {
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
  if (request.required != nullptr &&
      (request.required->address != to.address || request.required->port != to.port)) {
    Utils::printLine({"Bridge changed from ", describe(*request.required), " to ", describe(to),
                      " after the zone was selected; command not sent."});
    return false;
  }

  if (turn.take(to, bridgeAddress) && request.readAgain) {
    // It waited for other runs: the file read before may no longer name the bridge, nor say
    // what it said. What it says now goes, to whichever bridge it names, and a note of this
    // reading that the first did not print is printed now: a file gone meanwhile is said.
    UDPSender now;
    now.readConfig(ConfigFileName, note);
    Request again = request;
    again.readAgain = false;
    return now.send(again);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    const int error = errno;
    if (verbose) {
      Utils::printLine({"Failed to open UDP socket: ", std::strerror(error)});
    }
    return false;
  }

  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(to.port);
  destination.sin_addr = bridge;
  // Sends one datagram, once its time has come; a turn that another run took meanwhile sends
  // the zone's selection again first, since that run's datagrams came after it.
  const auto sendOne = [&](const std::uint8_t(&datagram)[3], std::int32_t copy,
                           std::int32_t count) {
    const bool sent =
        ::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&destination),
                 sizeof destination) == static_cast<ssize_t>(sizeof datagram);
    const int error = errno;
    turn.afterSend(sent);
    if (!sent) {
      if (verbose) Utils::printLine({"Failed to send data: ", std::strerror(error)});
      return false;
    }
    if (request.sentTo != nullptr) *request.sentTo = to;
    if (verbose && count == 1) {
      Utils::printLine({"Sent UDP command", HexByte(datagram[0]), HexByte(datagram[1]),
                        HexByte(datagram[2]), " to ", bridgeAddress, ":", Utils::Decimal(port)});
    } else if (verbose) {
      Utils::printLine({"Sent UDP command", HexByte(datagram[0]), HexByte(datagram[1]),
                        HexByte(datagram[2]), " to ", bridgeAddress, ":", Utils::Decimal(port),
                        " (copy ", Utils::Decimal(copy), " of ", Utils::Decimal(count), ")"});
    }
    return true;
  };
  const std::uint8_t datagram[3] = {request.command, request.parameter, ClosingByte};
  const std::int32_t count = request.copies == Copies::One ? 1 : repeat;
  bool sent = true;
  for (std::int32_t copy = 1; copy <= count; ++copy) {
    while (turn.beforeSend() == Turn::Start::Retaken && request.selection >= 0) {
      const std::uint8_t selection[3] = {static_cast<std::uint8_t>(request.selection), 0,
                                         ClosingByte};
      if (!sendOne(selection, 1, 1)) {
        ::close(fd);
        return false;
      }
      Utils::waitFor(SelectionPauseNs);
    }
    sent = sendOne(datagram, copy, count) && sent;
  }
  ::close(fd);
  return sent;
}

bool UDPSender::sendFromFile(const Request& request) {
  const UDPSender sender(ConfigFileName);
  const bool sent = sender.send(request);
  if (!sent) {
    Utils::printLine("Failed to send command to LED bulb");
  }
  return sent;
}

bool UDPSender::sendCommand(std::uint8_t command, std::uint8_t parameter, Destination* sentTo) {
  Request request;
  request.command = command;
  request.parameter = parameter;
  request.sentTo = sentTo;
  request.readAgain = true;
  return sendFromFile(request);
}

bool UDPSender::sendCommandAfter(const Destination* selected, std::uint8_t selection,
                                 std::uint8_t command, std::uint8_t parameter, Copies copies) {
  Request request;
  request.command = command;
  request.parameter = parameter;
  request.copies = copies;
  request.required = selected;
  request.selection = selection;
  return sendFromFile(request);
}

void UDPSender::releaseBridge(bool exiting) { turn.release(exiting); }
