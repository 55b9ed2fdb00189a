// orvinta: switches, dims and colours RGBW LED bulbs through their Wi-Fi bridge.
//
//   orvinta [ZONE] COMMAND [PARAMETER]
//
// Exits with 0 when every datagram went out, 1 on a malformed request or a failed send.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <iterator>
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
constexpr std::int32_t MaxPercent = 100;

struct ColorName {
  std::string_view name;
  std::uint8_t value;
};

// The bridge's own colour chart, one name every sixteen steps of its wheel, upper-cased as the
// arguments are.
constexpr ColorName ColorNames[] = {
    {"VIOLET", 0x00},
    {"ROYAL-BLUE", 0x10},
    {"BABY-BLUE", 0x20},
    {"AQUA", 0x30},
    {"MINT", 0x40},
    {"SEAFOAM-GREEN", 0x50},
    {"GREEN", 0x60},
    {"LIME-GREEN", 0x70},
    {"YELLOW", 0x80},
    {"YELLOW-ORANGE", 0x90},
    {"ORANGE", 0xA0},
    {"RED", 0xB0},
    {"PINK", 0xC0},
    {"FUCHSIA", 0xD0},
    {"LILAC", 0xE0},
    {"LAVENDER", 0xF0},
    // The names that most people give two of them.
    {"CYAN", 0x30},
    {"MAGENTA", 0xD0},
};

// Where red stands on the bridge's wheel, which runs the other way round from the hue circle.
constexpr std::int32_t WheelRed = 176;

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
void printAbout(const char* programName) {
  for (const std::string_view line : AboutHead) {
    Utils::printLine(line);
  }
  Utils::printLine({"Usage: ", programName, " [ZONE] COMMAND [PARAMETER]"});
  for (const std::string_view line : AboutTail) {
    Utils::printLine(line);
  }
}

/// Whether `word` is `name`, a known number of bytes.
template <std::size_t Size>
bool is(std::string_view word, const char (&name)[Size]) {
  return word.size() == Size - 1 && Utils::sameBytes(word.data(), name, Size - 1);
}

/// Converts a brightness or colour parameter; an empty one counts as missing.
bool parseValue(std::string_view parameter, std::int32_t min, std::int32_t max,
                std::int32_t* value) {
  return !parameter.empty() && Utils::stoi(parameter, value) && *value >= min && *value <= max;
}

/// Whether `word` is `name`, or `name` with any of its hyphens left out: one pass, which leaves
/// most names at their first letter.
bool isColorName(std::string_view word, std::string_view name) {
  std::size_t at = 0;
  for (const char letter : name) {
    if (at < word.size() && word[at] == letter) {
      ++at;
    } else if (letter != '-') {
      return false;
    }
  }
  return at == word.size();
}

/// Looks `word` up in the colour chart.
bool parseColorName(std::string_view word, std::int32_t* value) {
  const auto* const found =
      std::find_if(std::begin(ColorNames), std::end(ColorNames),
                   [word](const ColorName& color) { return isColorName(word, color.name); });
  if (found == std::end(ColorNames)) return false;
  *value = found->value;
  return true;
}

/// The value of an upper-cased hexadecimal digit, or -1.
std::int32_t hexDigit(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

enum class Hue { Value, Grey, NotRGB };

/// Converts `#RRGGBB` to the place of its hue on the bridge's wheel: the hue H in degrees, as
/// (176 - round(H * 256 / 360)) mod 256, so that red is 176. Whole numbers only: the boards
/// without an FPU have no floating point to spare. Within the sector of the hue circle that the
/// largest component starts, H is 60 * (sector + between / spread); H * 256 / 360 is then
/// 128 * (sector * spread + between) / (3 * spread), rounded half up, which never ties.
Hue parseHexColor(std::string_view word, std::int32_t* value) {
  if (word.size() != 7 || word[0] != '#') return Hue::NotRGB;
  std::int32_t rgb[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int32_t high = hexDigit(word[1 + 2 * i]);
    const std::int32_t low = hexDigit(word[2 + 2 * i]);
    if (high < 0 || low < 0) return Hue::NotRGB;
    rgb[i] = high * 16 + low;
  }
  const std::int32_t red = rgb[0];
  const std::int32_t green = rgb[1];
  const std::int32_t blue = rgb[2];
  const std::int32_t largest =
      red > green ? (red > blue ? red : blue) : (green > blue ? green : blue);
  const std::int32_t smallest =
      red < green ? (red < blue ? red : blue) : (green < blue ? green : blue);
  const std::int32_t spread = largest - smallest;
  if (spread == 0) return Hue::Grey;
  std::int32_t sixths = 0;  // the hue in sixths of the circle, times the spread: 0 to 6 * spread
  if (largest == red) {
    sixths = green - blue;
    if (sixths < 0) sixths += 6 * spread;
  } else if (largest == green) {
    sixths = 2 * spread + blue - red;
  } else {
    sixths = 4 * spread + red - green;
  }
  const std::int32_t steps = (256 * sixths + 3 * spread) / (6 * spread);
  *value = (WheelRed - steps + 256) % 256;
  return Hue::Value;
}

/// Converts a brightness in percent, `P%` with P from 1 to 100 written as any value is (leading
/// blanks, a sign and leading zeros allowed), to the bridge's level: max(1, round(P * 19 / 100)).
bool parsePercent(std::string_view parameter, std::int32_t* level) {
  if (parameter.size() < 2 || parameter.back() != '%') return false;
  parameter.remove_suffix(1);
  std::int32_t percent = 0;
  if (!parseValue(parameter, 1, MaxPercent, &percent)) return false;
  const std::int32_t rounded = (2 * MaxBrightness * percent + MaxPercent) / (2 * MaxPercent);
  *level = rounded < MinBrightness ? MinBrightness : rounded;
  return true;
}

/// Sends the command named by `command` to `zone`, or prints the usage screen and returns false
/// when the zone, the command word or its parameter is not one the bridge takes.
bool processCommand(const char* programName, std::int32_t zone, std::string_view command,
                    std::string_view parameter) {
  std::int32_t value = 0;
  if (zone < AllZones || zone > LastZone) {
    // Refused here, so that no zone table is ever indexed with it.
  } else if (is(command, "ON")) {
    if (parameter.empty()) return sendOnCommand(zone);
  } else if (is(command, "OFF")) {
    if (parameter.empty()) return sendOffCommand(zone);
  } else if (is(command, "NIGHT") || is(command, "N")) {
    if (parameter.empty()) return sendNightCommand(zone);
  } else if (is(command, "WHITE") || is(command, "W")) {
    if (parameter.empty()) return sendWhiteCommand(zone);
  } else if (is(command, "DISCO") || is(command, "D")) {
    if (parameter.empty()) return sendDiscoCommand(zone);
    if (is(parameter, "-")) return sendDiscoDecCommand(zone);
    if (is(parameter, "+")) return sendDiscoIncCommand(zone);
  } else if (is(command, "BRIGHTNESS") || is(command, "B")) {
    if (parseValue(parameter, MinBrightness, MaxBrightness, &value) ||
        parsePercent(parameter, &value)) {
      return sendBrightnessCommand(zone, value);
    }
  } else if (is(command, "COLOR") || is(command, "COLOUR") || is(command, "C")) {
    // White light is no place on the wheel, but the word users try first for it.
    if (is(parameter, "WHITE")) return sendWhiteCommand(zone);
    if (parseValue(parameter, MinColor, MaxColor, &value) || parseColorName(parameter, &value)) {
      return sendColorCommand(zone, value);
    }
    const Hue hue = parseHexColor(parameter, &value);
    if (hue == Hue::Value) return sendColorCommand(zone, value);
    if (hue == Hue::Grey) {
      Utils::printLine(
          {"Color ", parameter, " is a grey, which has no hue; use WHITE for white light."});
      return false;
    }
  }
  printAbout(programName);
  return false;
}

/// Splits the upper-cased arguments into zone, command word and parameter: the first argument is
/// the zone when it is a number or ALL, and the command word otherwise.
bool processCommand(const char* programName, std::string_view first, std::string_view second,
                    std::string_view third) {
  std::int32_t zone = AllZones;
  if (Utils::stoi(first, &zone) || is(first, "ALL")) {
    return processCommand(programName, zone, second, third);
  }
  return processCommand(programName, zone, first, second);
}

/// Argument `index`, upper-cased where it stands (its letters only, so nothing else of it
/// changes), or the empty text when there is none.
std::string_view upperCased(int argc, char* argv[], int index) {
  if (index >= argc || argv[index] == nullptr) return {};
  return {argv[index], Utils::toUpper(argv[index])};
}

}  // namespace

int main(int argc, char* argv[]) {
  Utils::guardStandardDescriptors();
  // Output is best effort: a reader that has gone away, or a file past its size limit, must not
  // stop a datagram going out. The write fails, and nothing else happens.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Measured only where the usage screen names it.
  const char* const programName = argc > 0 && argv[0] != nullptr ? argv[0] : "orvinta";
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
  // has not taken yet may wait for it now. With nothing to wait for, the run ends at once, and
  // its exit lets go of the bridge without a call of its own.
  UDPSender::releaseBridge(!Utils::outputQueued());
  Utils::finishOutput();
  return done ? 0 : 1;
}
