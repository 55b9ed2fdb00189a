// orvinta: switches, dims and colours RGBW LED bulbs through their Wi-Fi bridge.
//
//   orvinta [ZONE] COMMAND [PARAMETER]
//
// Exits with 0 when every datagram went out, 1 on a malformed request or a failed send.

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "commands.h"
#include "udpsender.h"
#include "utils.h"

namespace {

constexpr std::int32_t AllZones = 0;
constexpr std::int32_t LastZone = 4;
constexpr std::int32_t MinBrightness = 1;
constexpr std::int32_t MaxBrightness = 19;
constexpr std::int32_t MinColor = 0;
constexpr std::int32_t MaxColor = 255;

// The usage screen's lines before and after its usage line; the compiler counts them.
constexpr std::string_view AboutHead[] = {
    "Orvinta/Harlowen/Kivendra RGBW v3.0/v4.0 Command Line Utility",
    "Version 1.03 (02/23/2014)",
    "---------->>>>> https://orvinta-cli.example.org <<<<<----------",
    "",
    "Works with the Orvinta wireless bridge v3.0/v4.0 and with the Orvinta RGBW LED bulbs.",
    "https://www.orvinta.example/products/wifi-bridge",
    "https://www.orvinta.example/products/rgbw-bulb",
    "https://shop.kivendra.example/wifi-bridge",
    "https://shop.kivendra.example/rgbw-bulb",
    "",
    "For technical details visit: https://orvinta-cli.example.org/protocol",
    "",
};

constexpr std::string_view AboutTail[] = {
    "",
    "The optional ZONE argument specifies which bulb zone the command refers to.",
    "If this argument is omitted, the command is considered to refer to all zones.",
    "Possible values:",
    "  ALL/0 - All zones",
    "  1     - Zone 1",
    "  2     - Zone 2",
    "  3     - Zone 3",
    "  4     - Zone 4",
    "",
    "The COMMAND argument specifies the command to be sent to the given bulb zone.",
    "Some commands require a parameter (see below).",
    "Accepted commands:",
    "  ON                 - Turn the bulbs in the given zone on.",
    "  OFF                - Turn the bulbs in the given zone off.",
    "  WHITE/W            - Set the color of the bulbs in the given zone to white.",
    "  DISCO/D [+/-]      - If no parameter is specified, turn disco mode on.",
    "                       The '+' optional parameter increases the disco speed.",
    "                       The '-' optional parameter decreases the disco speed.",
    "  BRIGHTNESS/B VALUE - Set the brightness of the bulbs in the given zone.",
    "                       The VALUE mandatory parameter specifies the brightness",
    "                       and must be an integer number in the range 1-19.",
    "  COLOR/C VALUE      - Set the color of the bulbs in the given zone.",
    "                       The VALUE mandatory parameter specifies the color",
    "                       and must be an integer number in the range 0-255.",
    "",
};

/// Writes the usage screen, naming `programName` in its usage line.
void printAbout(std::string_view programName) {
  for (const std::string_view line : AboutHead) {
    Utils::printLine(line);
  }
  Utils::printLine({"Usage: ", programName, " [ZONE] COMMAND [PARAMETER]"});
  for (const std::string_view line : AboutTail) {
    Utils::printLine(line);
  }
}

/// Converts a brightness or colour parameter; an empty one counts as missing.
bool parseValue(std::string_view parameter, std::int32_t min, std::int32_t max,
                std::int32_t* value) {
  return !parameter.empty() && Utils::stoi(parameter, value) && *value >= min && *value <= max;
}

/// Sends the command named by `command` to `zone`, or prints the usage screen and returns false
/// when the zone, the command word or its parameter is not one the bridge takes.
bool processCommand(std::string_view programName, std::int32_t zone, std::string_view command,
                    std::string_view parameter) {
  std::int32_t value = 0;
  if (zone < AllZones || zone > LastZone) {
    // Refused here, so that no zone table is ever indexed with it.
  } else if (command == "ON") {
    if (parameter.empty()) return sendOnCommand(zone);
  } else if (command == "OFF") {
    if (parameter.empty()) return sendOffCommand(zone);
  } else if (command == "WHITE" || command == "W") {
    if (parameter.empty()) return sendWhiteCommand(zone);
  } else if (command == "DISCO" || command == "D") {
    if (parameter.empty()) return sendDiscoCommand(zone);
    if (parameter == "-") return sendDiscoDecCommand(zone);
    if (parameter == "+") return sendDiscoIncCommand(zone);
  } else if (command == "BRIGHTNESS" || command == "B") {
    if (parseValue(parameter, MinBrightness, MaxBrightness, &value)) {
      return sendBrightnessCommand(zone, value);
    }
  } else if (command == "COLOR" || command == "C") {
    if (parseValue(parameter, MinColor, MaxColor, &value)) return sendColorCommand(zone, value);
  }
  printAbout(programName);
  return false;
}

/// Splits the upper-cased arguments into zone, command word and parameter: the first argument is
/// the zone when it is a number or ALL, and the command word otherwise.
bool processCommand(std::string_view programName, std::string_view first, std::string_view second,
                    std::string_view third) {
  std::int32_t zone = AllZones;
  if (Utils::stoi(first, &zone) || first == "ALL") {
    return processCommand(programName, zone, second, third);
  }
  return processCommand(programName, zone, first, second);
}

/// Argument `index`, upper-cased where it stands (its letters only, so nothing else of it
/// changes), or the empty text when there is none.
std::string_view upperCased(int argc, char* argv[], int index) {
  if (index >= argc || argv[index] == nullptr) return {};
  Utils::toUpper(argv[index], std::strlen(argv[index]));
  return argv[index];
}

}  // namespace

int main(int argc, char* argv[]) {
  // Output is best effort: a reader that has gone away, or a file past its size limit, must not
  // stop a datagram going out. The write fails, and nothing else happens.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string_view programName = argc > 0 && argv[0] != nullptr ? argv[0] : "orvinta";
  if (argc < 2 || argc > 4) {
    printAbout(programName);
    Utils::finishOutput();
    return 1;
  }
  const std::string_view first = upperCased(argc, argv, 1);
  const std::string_view second = upperCased(argc, argv, 2);
  const std::string_view third = upperCased(argc, argv, 3);
  const bool done = processCommand(programName, first, second, third);
  // Every datagram has gone out: the bridge is free for other runs, and what standard output
  // has not taken yet may wait for it now.
  UDPSender::releaseBridge();
  Utils::finishOutput();
  return done ? 0 : 1;
}
