#include "udpsender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "utils.h"

const char* const DefaultAddress = "192.168.1.100";
const char* const ConfigFileName = "orvinta0.conf";

namespace {

constexpr int DefaultPort = 8899;
constexpr std::uint8_t ClosingByte = 0x55;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class Read { Line, End, Failed };

/// Reads the next line of at most 255 bytes into `line`, cut at its line feed.
Read readLine(std::FILE* file, std::string& line) {
  char buffer[256];
  if (std::fgets(buffer, sizeof buffer, file) == nullptr) {
    return std::ferror(file) != 0 ? Read::Failed : Read::End;
  }
  line = Utils::truncAtNewLine(buffer);
  return Read::Line;
}

// What ends a number or a word on a configuration line: the C set of white space.
constexpr const char* WhiteSpace = " \t\n\v\f\r";

/// The text of `line` before its first white space: the address as used, without a carriage
/// return or a comment after it.
std::string beforeWhiteSpace(const std::string& line) {
  return line.substr(0, line.find_first_of(WhiteSpace));
}

/// The first word of `line`, leading blanks skipped: a port or the verbose switch without a
/// carriage return or a comment after it. A blank line has the empty word.
std::string firstWord(const std::string& line) {
  const std::size_t begin = line.find_first_not_of(WhiteSpace);
  return begin == std::string::npos ? std::string() : beforeWhiteSpace(line.substr(begin));
}

/// Converts `text`, which must be four decimal numbers 0 to 255 without leading zeros.
/// inet_addr would turn an unreadable address into the broadcast address without a word, and
/// inet_aton reads 010 as octal and 127.1 as 127.0.0.1, each to another host than the one the
/// text names.
bool parseAddress(const std::string& text, in_addr* address) {
  return inet_pton(AF_INET, text.c_str(), address) == 1;
}

std::string hexByte(std::uint8_t byte) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text = " 0x";
  if (byte >= 0x10) text += Hex[byte >> 4];
  text += Hex[byte & 0xF];
  return text;
}

/// ADDRESS:PORT of a destination, as the verbose report writes them.
std::string describe(const UDPSender::Destination& destination) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&destination.address);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]) + ":" +
         std::to_string(destination.port);
}

}  // namespace

UDPSender::UDPSender() : address(DefaultAddress), port(DefaultPort), verbose(false) {}

UDPSender::UDPSender(std::string bridgeAddress, std::uint32_t bridgePort, bool verboseReport)
    : address(std::move(bridgeAddress)), port(bridgePort), verbose(verboseReport) {}

UDPSender::UDPSender(const std::string& configFileName) : UDPSender() {
  readConfig(configFileName);
}

bool UDPSender::readConfig(const std::string& fileName) {
  const UDPSender before = *this;
  try {
    const File file(std::fopen(fileName.c_str(), "r"));
    if (!file) {
      Utils::printLine("Unable to open " + fileName + " for reading!");
      Utils::printLine("Using default address (" + std::string(DefaultAddress) + ") and port (" +
                       std::to_string(DefaultPort) + ").");
      return false;
    }
    std::string line;
    Read read = readLine(file.get(), line);
    if (read == Read::End) {
      Utils::printLine("Failed to read address from " + fileName + ". Using default address (" +
                       DefaultAddress + ").");
      return false;
    }
    if (read == Read::Line) {
      address = line;
      read = readLine(file.get(), line);
      if (read == Read::End) {
        Utils::printLine("Failed to read port number from " + fileName + ". Using default port (" +
                         std::to_string(DefaultPort) + ").");
        return false;
      }
    }
    if (read == Read::Line) {
      const std::string portWord = firstWord(line);
      std::int32_t number = 0;
      if (!Utils::stoi(portWord, &number)) {
        return false;
      }
      // A negative number is stored as its unsigned 32-bit image; send() refuses it, naming
      // the number as written.
      port = static_cast<std::uint32_t>(number);
      portText = portWord;
      read = readLine(file.get(), line);
      if (read == Read::End) {
        return false;
      }
    }
    if (read == Read::Failed) {
      // What was read before the error may be half a file: none of it is used.
      *this = before;
      Utils::printLine("Unable to read " + fileName + "!");
      Utils::printLine("Using default address (" + std::string(DefaultAddress) + ") and port (" +
                       std::to_string(DefaultPort) + ").");
      return false;
    }
    verbose = Utils::toUpper(firstWord(line)) == "VERBOSE";
    return true;
  } catch (...) {
    return false;
  }
}

bool UDPSender::send(std::uint8_t command, std::uint8_t parameter) const {
  return send(command, parameter, nullptr, nullptr);
}

bool UDPSender::send(std::uint8_t command, std::uint8_t parameter, const Destination* required,
                     Destination* sentTo) const {
  const std::string bridgeAddress = beforeWhiteSpace(address);
  in_addr bridge{};
  if (!parseAddress(bridgeAddress, &bridge)) {
    Utils::printLine("Invalid bridge address (" + Utils::visible(address) + ").");
    return false;
  }
  // Only the low 16 bits reach the socket, so anything larger would go to another port.
  if (port < 1 || port > 65535) {
    Utils::printLine("Invalid port number (" +
                     (portText.empty() ? std::to_string(port) : portText) +
                     "), must be in the range 1-65535.");
    return false;
  }
  const Destination to{bridge.s_addr, static_cast<std::uint16_t>(port)};
  if (required != nullptr && (required->address != to.address || required->port != to.port)) {
    Utils::printLine("Bridge changed from " + describe(*required) + " to " + describe(to) +
                     " after the zone was selected; command not sent.");
    return false;
  }

  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    const int error = errno;
    if (verbose) {
      Utils::printLine(std::string("Failed to open UDP socket: ") + std::strerror(error));
    }
    return false;
  }

  const std::uint8_t datagram[3] = {command, parameter, ClosingByte};
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(to.port);
  destination.sin_addr = bridge;

  bool sent = false;
  if (::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&destination),
               sizeof destination) < 0) {
    const int error = errno;
    if (verbose) {
      Utils::printLine(std::string("Failed to send data: ") + std::strerror(error));
    }
  } else {
    sent = true;
    if (sentTo != nullptr) *sentTo = to;
    if (verbose) {
      Utils::printLine("Sent UDP command" + hexByte(datagram[0]) + hexByte(datagram[1]) +
                       hexByte(datagram[2]) + " to " + bridgeAddress + ":" + std::to_string(port));
    }
  }
  ::close(fd);
  return sent;
}

bool UDPSender::sendFromFile(std::uint8_t command, std::uint8_t parameter,
                             const Destination* required, Destination* sentTo) {
  const UDPSender sender(ConfigFileName);
  const bool sent = sender.send(command, parameter, required, sentTo);
  if (!sent) {
    Utils::printLine("Failed to send command to LED bulb");
  }
  return sent;
}

bool UDPSender::sendCommand(std::uint8_t command, std::uint8_t parameter, Destination* sentTo) {
  return sendFromFile(command, parameter, nullptr, sentTo);
}

bool UDPSender::sendCommandAfter(const Destination& selected, std::uint8_t command,
                                 std::uint8_t parameter) {
  return sendFromFile(command, parameter, &selected, nullptr);
}
