#include "commands.h"

#include <array>
#include <cassert>
#include <cstddef>

#include "udpsender.h"
#include "utils.h"

namespace {

// Indexed by zone; 0 addresses all zones.
constexpr std::array<std::uint8_t, 5> OnCodes = {0x42, 0x45, 0x47, 0x49, 0x4B};
constexpr std::array<std::uint8_t, 5> OffCodes = {0x41, 0x46, 0x48, 0x4A, 0x4C};
// WHITE is the zone's ON with its high bit set, and NIGHT the zone's OFF with it.
constexpr std::array<std::uint8_t, 5> WhiteCodes = {0xC2, 0xC5, 0xC7, 0xC9, 0xCB};
constexpr std::array<std::uint8_t, 5> NightCodes = {0xC1, 0xC6, 0xC8, 0xCA, 0xCC};

// These act on the zone that the ON datagram just before them selected.
constexpr std::uint8_t DiscoCode = 0x4D;
constexpr std::uint8_t DiscoSlowerCode = 0x43;
constexpr std::uint8_t DiscoFasterCode = 0x44;
constexpr std::uint8_t BrightnessCode = 0x4E;
constexpr std::uint8_t ColorCode = 0x40;

// Indexed by brightness minus 1. The bridge's scale skips 0x06, 0x07, 0x0C, 0x11 and 0x16.
constexpr std::array<std::uint8_t, 19> BrightnessBytes = {0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                                          0x0B, 0x0D, 0x0E, 0x0F, 0x10, 0x12, 0x13,
                                                          0x14, 0x15, 0x17, 0x18, 0x19};

// The bridge needs this long after an ON datagram before it takes a command for that zone.
constexpr long ZoneSelectionPauseNs = 100'000'000;

std::size_t zoneIndex(std::int32_t zone) {
  assert(zone >= 0 && zone < static_cast<std::int32_t>(OnCodes.size()));
  return static_cast<std::size_t>(zone);
}

/// Waits until the zone-selection pause has passed on the monotonic clock, writing meanwhile
/// what output standard output takes; a signal that cuts the sleep short does not shorten the
/// pause.
void pauseForZoneSelection() { Utils::waitFor(ZoneSelectionPauseNs); }

/// Sends the zone's ON, waits for the bridge, then `white`, a code that names its zone: it goes
/// out even when the ON did not, since it cannot act on another zone than its own.
bool sendWhite(std::uint8_t on, std::uint8_t white) {
  const bool onSent = UDPSender::sendCommand(on, 0);
  pauseForZoneSelection();
  const bool whiteSent =
      UDPSender::sendCommandAfter(nullptr, on, white, 0, UDPSender::Copies::AsConfigured);
  return onSent && whiteSent;
}

/// Sends `selection` (the zone's ON, or its OFF before the night code), waits for the bridge,
/// then a command that acts on what the selection just did at that bridge. When no copy of the
/// selection went out, or the file now names another bridge than it went to, the command
/// would act on whatever that bridge did last, so it is held back. `copies` says whether the
/// command may go as often as the file's repeat line asks: not one that the bridge takes as a
/// step from the last (disco and its speeds).
bool sendAfterSelecting(std::uint8_t selection, std::uint8_t command, std::uint8_t parameter,
                        UDPSender::Copies copies) {
  UDPSender::Destination selected;
  const bool allSelected = UDPSender::sendCommand(selection, 0, &selected);
  if (selected.port == 0) return false;  // no copy went out
  pauseForZoneSelection();
  return UDPSender::sendCommandAfter(&selected, selection, command, parameter, copies) &&
         allSelected;
}

}  // namespace

bool sendOnCommand(std::int32_t zone) {
  return UDPSender::sendCommand(OnCodes[zoneIndex(zone)], 0);
}

bool sendOffCommand(std::int32_t zone) {
  return UDPSender::sendCommand(OffCodes[zoneIndex(zone)], 0);
}

bool sendNightCommand(std::int32_t zone) {
  return sendAfterSelecting(OffCodes[zoneIndex(zone)], NightCodes[zoneIndex(zone)], 0,
                            UDPSender::Copies::AsConfigured);
}

bool sendWhiteCommand(std::int32_t zone) {
  return sendWhite(OnCodes[zoneIndex(zone)], WhiteCodes[zoneIndex(zone)]);
}

bool sendDiscoCommand(std::int32_t zone) {
  return sendAfterSelecting(OnCodes[zoneIndex(zone)], DiscoCode, 0, UDPSender::Copies::One);
}

bool sendDiscoDecCommand(std::int32_t zone) {
  return sendAfterSelecting(OnCodes[zoneIndex(zone)], DiscoSlowerCode, 0, UDPSender::Copies::One);
}

bool sendDiscoIncCommand(std::int32_t zone) {
  return sendAfterSelecting(OnCodes[zoneIndex(zone)], DiscoFasterCode, 0, UDPSender::Copies::One);
}

bool sendBrightnessCommand(std::int32_t zone, std::int32_t value) {
  assert(value >= 1 && value <= static_cast<std::int32_t>(BrightnessBytes.size()));
  return sendAfterSelecting(OnCodes[zoneIndex(zone)], BrightnessCode,
                            BrightnessBytes[static_cast<std::size_t>(value - 1)],
                            UDPSender::Copies::AsConfigured);
}

bool sendColorCommand(std::int32_t zone, std::int32_t value) {
  return sendAfterSelecting(OnCodes[zoneIndex(zone)], ColorCode,
                            static_cast<std::uint8_t>(value & 0xFF),
                            UDPSender::Copies::AsConfigured);
}
