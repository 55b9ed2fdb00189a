// The bridge's command set: which datagrams each user command sends, and in which order.
// A zone is 0 for all zones or 1 to 4; callers pass no other. Every function returns true only
// when each datagram it tried was handed to the network. A command that names no zone of its own
// (disco, brightness, colour) is held back when the zone's selection did not go out, and so is
// night mode's code when its zone's OFF did not.
#ifndef ORVINTA_COMMANDS_H_
#define ORVINTA_COMMANDS_H_

#include <cstdint>

/// Switches the zone on; this also selects it for the command that follows.
bool sendOnCommand(std::int32_t zone);

/// Switches the zone off.
bool sendOffCommand(std::int32_t zone);

/// Switches the zone off, then to its night light. The bridge takes the night code only right
/// after its zone's OFF, so it is held back when no OFF went out, or when the file now names
/// another bridge than the OFF went to.
bool sendNightCommand(std::int32_t zone);

/// Selects the zone, then sets its bulbs to white; the white datagram names the zone, so it goes
/// out even when the selection did not.
bool sendWhiteCommand(std::int32_t zone);

/// Selects the zone, then turns disco mode on.
bool sendDiscoCommand(std::int32_t zone);

/// Selects the zone, then makes disco mode slower.
bool sendDiscoDecCommand(std::int32_t zone);

/// Selects the zone, then makes disco mode faster.
bool sendDiscoIncCommand(std::int32_t zone);

/// Selects the zone, then sets its brightness; `value` is 1 to 19.
bool sendBrightnessCommand(std::int32_t zone, std::int32_t value);

/// Selects the zone, then sets its colour; `value` is 0 to 255.
bool sendColorCommand(std::int32_t zone, std::int32_t value);

#endif  // ORVINTA_COMMANDS_H_
