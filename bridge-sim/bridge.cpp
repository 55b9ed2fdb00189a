#include "bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bridge {

namespace {

/// The zones 1 to 4 that `zone` names (0: all of them).
std::vector<int> zonesOf(int zone) {
  if (zone == 0) return {1, 2, 3, 4};
  return {zone};
}

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds * 1000);
  return text;
}

/// What `command` does to one zone it acts on.
void apply(const Command& command, ZoneState* state) {
  state->night = command.action == Action::Night;
  switch (command.action) {
    case Action::On:
      state->on = true;
      break;
    case Action::Off:
      state->on = false;
      break;
    case Action::Night:
      state->on = true;
      break;
    case Action::White:
      state->white = true;
      state->disco = false;
      break;
    case Action::Disco:
      state->disco = true;
      break;
    case Action::DiscoSlower:
      state->discoSpeed = std::max(MinDiscoSpeed, state->discoSpeed - 1);
      break;
    case Action::DiscoFaster:
      state->discoSpeed = std::min(MaxDiscoSpeed, state->discoSpeed + 1);
      break;
    case Action::Brightness:
      state->brightness = command.value;
      break;
    case Action::Color:
      state->white = false;
      state->color = command.value;
      state->disco = false;
      break;
    case Action::Invalid:
      break;
  }
}

// Arrival times are whole nanoseconds; compared as such, a gap of exactly 100 ms is not
// taken for less by the rounding of seconds in binary.
long long nanoseconds(double seconds) { return std::llround(seconds * 1e9); }

}  // namespace

void Bridge::loseSome(int percent, std::uint64_t seed) {
  lossPercent = percent;
  lossState = seed;
}

Outcome Bridge::receive(const Command& command, double time) {
  Outcome outcome;
  if (lossPercent > 0) {
    // splitmix64: the same numbers from a seed on every machine and C library.
    std::uint64_t z = (lossState += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    if (static_cast<int>(z % 100) < lossPercent) {
      outcome.lost = true;
      return outcome;
    }
  }
  outcome.flags = command.problems;
  // The bridge takes one datagram at a time and loses the next if it comes too soon, from
  // whichever sender.
  const bool tooSoon =
      lastAt >= 0 && nanoseconds(time - lastAt) < nanoseconds(SelectionPauseSeconds);
  const double sinceLast = time - lastAt;
  lastAt = time;
  const auto flagTooSoon = [&] {
    if (tooSoon) {
      outcome.flags.push_back("only " + milliseconds(sinceLast) +
                              " ms after the datagram before it, needs 100 ms");
    }
  };
  if (command.action == Action::Invalid) {
    flagTooSoon();
    return outcome;
  }

  if (command.zone < 0 && selected < 0) {
    outcome.flags.emplace_back("no zone selected: no ON came before this command");
    flagTooSoon();
    return outcome;
  }
  // A command that comes after an ON needs time after it: a zone-less one after whatever the
  // ON selected, one that names its zone after an ON that selected that zone.
  const bool followsSelection =
      command.afterOn && (command.zone < 0 || selected == 0 || selected == command.zone);
  // A night code is the second half of night mode: it takes only right after its zone's OFF,
  // and 100 ms after it.
  const bool followsOff = command.afterOff && switchedOff == command.zone;
  if (command.afterOff && !followsOff) {
    outcome.flags.emplace_back("no OFF of its zone came right before this night code");
  }
  if (followsSelection && selected >= 0 &&
      nanoseconds(time - selectedAt) < nanoseconds(SelectionPauseSeconds)) {
    outcome.flags.push_back("only " + milliseconds(time - selectedAt) +
                            " ms after the ON that selected its zone, needs 100 ms");
  } else if (followsOff && nanoseconds(time - switchedOffAt) < nanoseconds(SelectionPauseSeconds)) {
    outcome.flags.push_back("only " + milliseconds(time - switchedOffAt) +
                            " ms after the OFF of its zone, needs 100 ms");
  } else {
    flagTooSoon();
  }
  if (command.action == Action::Off) {
    switchedOff = command.zone;
    switchedOffAt = time;
  } else if (!followsOff) {
    switchedOff = -1;
  }

  outcome.zones = zonesOf(command.zone < 0 ? selected : command.zone);
  for (const int number : outcome.zones) {
    apply(command, &zones[static_cast<std::size_t>(number - 1)]);
  }

  if (command.action == Action::On) {
    selected = command.zone;
    selectedAt = time;
  } else if (command.action == Action::Off) {
    // Only an ON selects; switching off ends the selection.
    selected = -1;
  }
  return outcome;
}

std::string describe(const ZoneState& zone) {
  std::string text = zone.night ? "night" : zone.on ? "on" : "off";
  if (zone.white) {
    text += ", white";
  } else {
    text += ", color " + std::to_string(zone.color);
    const char* const name = chartName(zone.color);
    if (name != nullptr) text += std::string(" (") + name + ")";
  }
  text += ", brightness " + std::to_string(zone.brightness);
  if (zone.disco) text += ", disco " + std::to_string(zone.discoSpeed);
  return text;
}

}  // namespace bridge
