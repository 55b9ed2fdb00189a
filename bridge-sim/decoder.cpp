/*
 * Turns the three bytes of a datagram into a Command through one constant code table, and
 * commands, actions and colours into text. The decoder checks length, closing byte and code in
 * that order, then reads the middle byte as the action requires. Malformed input comes back as an
 * Invalid command carrying its problem as text, not as an error. Nothing is remembered between
 * calls: rules that depend on earlier datagrams are left to Bridge::receive, which gets the hints
 * it needs in afterOn and afterOff.
 */
#include "decoder.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace bridge {

namespace {

// What a code is sent right after: nothing, an ON that selects its zone, or its zone's OFF.
enum class After { Alone, On, Off };
constexpr After Alone = After::Alone;
constexpr After AfterOn = After::On;
constexpr After AfterOff = After::Off;

// cppcheck does not follow the fields through find_if's iterator, hence the suppressions.
struct Code {
  // cppcheck-suppress unusedStructMember
  Action action;
  // cppcheck-suppress unusedStructMember
  int zone;  // -1: the command acts on the selected zones
  // The lookup key. It must stay unique in the table, because the search takes the first match.
  std::uint8_t byte;
  // cppcheck-suppress unusedStructMember
  After after;
};

// The bridge's command codes (protocol 3.0 and 4.0, RGBW bulbs). The compiler counts them.
constexpr Code Codes[] = {
    {Action::On, 0, 0x42, Alone},
    {Action::Off, 0, 0x41, Alone},
    {Action::Night, 0, 0xC1, AfterOff},
    {Action::White, 0, 0xC2, AfterOn},
    {Action::On, 1, 0x45, Alone},
    {Action::Off, 1, 0x46, Alone},
    {Action::Night, 1, 0xC6, AfterOff},
    {Action::White, 1, 0xC5, AfterOn},
    {Action::On, 2, 0x47, Alone},
    {Action::Off, 2, 0x48, Alone},
    {Action::Night, 2, 0xC8, AfterOff},
    {Action::White, 2, 0xC7, AfterOn},
    {Action::On, 3, 0x49, Alone},
    {Action::Off, 3, 0x4A, Alone},
    {Action::Night, 3, 0xCA, AfterOff},
    {Action::White, 3, 0xC9, AfterOn},
    {Action::On, 4, 0x4B, Alone},
    {Action::Off, 4, 0x4C, Alone},
    {Action::Night, 4, 0xCC, AfterOff},
    {Action::White, 4, 0xCB, AfterOn},
    {Action::Disco, -1, 0x4D, AfterOn},
    {Action::DiscoSlower, -1, 0x43, AfterOn},
    {Action::DiscoFaster, -1, 0x44, AfterOn},
    {Action::Brightness, -1, 0x4E, AfterOn},
    {Action::Color, -1, 0x40, AfterOn},
};

// Brightness byte for each level: 0x02 is level 1, 0x19 level 19.
constexpr std::array<std::uint8_t, 19> LevelBytes = {0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                                     0x0B, 0x0D, 0x0E, 0x0F, 0x10, 0x12, 0x13,
                                                     0x14, 0x15, 0x17, 0x18, 0x19};

// The message in decode spells this value out as text, so the two must change together.
constexpr std::uint8_t ClosingByte = 0x55;

// The bridge's colour chart: a name every sixteen colour values, from violet at 0.
constexpr const char* ChartNames[] = {
    "violet", "royal-blue",    "baby-blue", "aqua", "mint", "seafoam-green", "green", "lime-green",
    "yellow", "yellow-orange", "orange",    "red",  "pink", "fuchsia",       "lilac", "lavender",
};
// Sixteen names sixteen apart cover the values 0 to 255.
constexpr int ChartStep = 16;

std::string hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(byte));
  return text;
}

// Leaves the action at its default, Invalid, so that Bridge::receive passes the problem on but
// changes no zone.
Command invalid(std::string problem) {
  Command command;
  command.problems.push_back(std::move(problem));
  return command;
}

}  // namespace

Command decode(const std::uint8_t* data, std::size_t size) {
  // Comes before any byte is read, since a shorter datagram, even an empty one, has no data[2].
  if (size != 3) {
    return invalid("wrong length (" + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
                   ", not 3)");
  }
  if (data[2] != ClosingByte) {
    return invalid("closing byte " + hex(data[2]) + ", not 0x55");
  }
  const auto* const code =
      std::find_if(std::begin(Codes), std::end(Codes),
                   [&](const Code& candidate) { return candidate.byte == data[0]; });
  if (code == std::end(Codes)) {
    return invalid("unknown code " + hex(data[0]));
  }

  Command command;
  command.action = code->action;
  command.zone = code->zone;
  command.afterOn = code->after == AfterOn;
  command.afterOff = code->after == AfterOff;
  if (code->action == Action::Brightness) {
    // Levels count from 1, so a value still 0 after the loop means no match: 0x08 at index 4 gives
    // level 5, while 0x06 is refused.
    for (std::size_t level = 0; level < LevelBytes.size(); ++level) {
      if (LevelBytes[level] == data[1]) command.value = static_cast<int>(level) + 1;
    }
    if (command.value == 0) {
      return invalid("brightness byte " + hex(data[1]) + " is not in the table");
    }
  } else if (code->action == Action::Color) {
    command.value = data[1];
  } else if (data[1] != 0) {
    // Noted but not refused: the command keeps its action, and the bridge still applies it.
    command.problems.push_back("parameter byte " + hex(data[1]) + " on a command that takes none");
  }
  return command;
}

const char* actionName(Action action) {
  switch (action) {
    case Action::On:
      return "on";
    case Action::Off:
      return "off";
    case Action::Night:
      return "night";
    case Action::White:
      return "white";
    case Action::Disco:
      return "disco";
    case Action::DiscoSlower:
      return "disco-slower";
    case Action::DiscoFaster:
      return "disco-faster";
    case Action::Brightness:
      return "brightness";
    case Action::Color:
      return "color";
    case Action::Invalid:
      break;
  }
  return "invalid";
}

const char* chartName(int value) {
  // Negatives need their own test, as -16 % 16 is 0 too. 176 gives index 11, "red"; 256 would give
  // 16, one past the last name.
  if (value < 0 || value % ChartStep != 0 || value / ChartStep >= 16) return nullptr;
  return ChartNames[value / ChartStep];
}

std::string describe(const Command& command) {
  std::string text = actionName(command.action);
  if (command.zone == 0) {
    text += " all zones";
  } else if (command.zone > 0) {
    text += " zone " + std::to_string(command.zone);
  }
  if (command.action == Action::Brightness || command.action == Action::Color) {
    text += " " + std::to_string(command.value);
  }
  // Only a colour is looked up; brightness 16 would otherwise be called "royal-blue".
  const char* const name = command.action == Action::Color ? chartName(command.value) : nullptr;
  if (name != nullptr) text += std::string(" (") + name + ")";
  return text;
}

}  // namespace bridge
