// What a datagram means to the bridge, decoded from the bridge's own code table.
#ifndef ORVINTA_BRIDGE_SIM_DECODER_H_
#define ORVINTA_BRIDGE_SIM_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

/// What a datagram asks the bridge to do.
enum class Action {
  On,
  Off,
  Night,
  White,
  Disco,
  DiscoSlower,
  DiscoFaster,
  Brightness,
  Color,
  Invalid
};

/// A decoded datagram.
struct Command {
  Action action = Action::Invalid;
  /// The zone the code names (0 for all, 1 to 4), or -1 for a zone-less command.
  int zone = -1;
  /// Whether the code comes right after an ON that selects its zone, which the bridge needs
  /// 100 ms to take: every zone-less code, and white.
  bool afterOn = false;
  /// Whether the code comes right after an OFF of its zone, 100 ms before it: night.
  bool afterOff = false;
  /// Brightness level 1 to 19, or colour 0 to 255; 0 for commands without a value.
  int value = 0;
  /// What is wrong with the datagram; an Invalid one changes nothing.
  std::vector<std::string> problems;
};

/// Decodes `size` bytes. Never fails: anything malformed comes back Invalid with its problems.
Command decode(const std::uint8_t* data, std::size_t size);

/// The name of colour `value` on the bridge's own chart ("red" for 176), or nullptr for a value
/// between two of its names.
const char* chartName(int value);

/// A short human name for the command: "on zone 2", "brightness 10", "color 176 (red)",
/// "invalid".
std::string describe(const Command& command);

/// The lower-case name of an action, as in the JSON output: "on", "disco-faster", ...
const char* actionName(Action action);

}  // namespace bridge

#endif  // ORVINTA_BRIDGE_SIM_DECODER_H_
