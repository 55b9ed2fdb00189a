// The state a bridge keeps for its four zones, and the rules by which datagrams change it.
#ifndef ORVINTA_BRIDGE_SIM_BRIDGE_H_
#define ORVINTA_BRIDGE_SIM_BRIDGE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder.h"

namespace bridge {

constexpr int ZoneCount = 4;
constexpr int MinDiscoSpeed = 1;
constexpr int MaxDiscoSpeed = 9;
/// How long the bridge needs after an ON before it takes a command for that zone, and after
/// any datagram before it takes the next.
constexpr double SelectionPauseSeconds = 0.100;

/// What the bridge believes of one zone's bulbs.
struct ZoneState {
  bool on = false;
  /// In night mode: lit dimly, as after an OFF and the zone's night code.
  bool night = false;
  bool white = true;
  int color = 0;  // meaningful when not white
  int brightness = 19;
  bool disco = false;
  int discoSpeed = 5;
};

/// What one datagram did.
struct Outcome {
  /// The zones (1 to 4) whose state the datagram changed or meant to change.
  std::vector<int> zones;
  /// What a real bridge would mishandle about it; empty when all is well.
  std::vector<std::string> flags;
  /// Whether it was lost on the way, as Wi-Fi loses datagrams: the bridge never saw it.
  bool lost = false;
};

/// A bridge: a selection (the zones the last ON named) and four zones.
class Bridge {
 public:
  /// Loses `percent` (0 to 100) of the datagrams from here on, as drawn by a generator that
  /// starts from `seed`: the same seed loses the same datagrams.
  void loseSome(int percent, std::uint64_t seed);

  /// Applies `command`, which arrived `time` seconds after the start, and says what it did.
  Outcome receive(const Command& command, double time);

  /// The state of zone 1 to 4.
  [[nodiscard]] const ZoneState& zone(int number) const {
    return zones[static_cast<std::size_t>(number - 1)];
  }

  /// The zone the last ON selected (0 for all), or -1 when none is selected.
  [[nodiscard]] int selection() const { return selected; }

 private:
  std::array<ZoneState, ZoneCount> zones{};
  int selected = -1;
  double selectedAt = 0;
  /// The zone of an OFF that a night code may follow (0 for all), or -1: the last datagram
  /// was no OFF, nor a night code of the OFF's zone.
  int switchedOff = -1;
  double switchedOffAt = 0;
  /// When the last datagram that was not lost arrived; negative before the first.
  double lastAt = -1;
  int lossPercent = 0;
  std::uint64_t lossState = 0;
};

/// One line for a zone: "on, white, brightness 10", "off, color 128, brightness 19, disco 6" or
/// "night, color 176 (red), brightness 19".
std::string describe(const ZoneState& zone);

}  // namespace bridge

#endif  // ORVINTA_BRIDGE_SIM_BRIDGE_H_
