// Feeds arbitrary datagrams to the stand-in bridge's decoder and state, and checks that every
// zone stays within its ranges and that only well-formed datagrams are acted on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bridge.h"
#include "decoder.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is a run of datagrams, each one length byte (0 to 7) and that many bytes.
  bridge::Bridge state;
  double time = 0;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = data[at] & 7;
    time += (data[at] >> 3) * 0.01;
    ++at;
    const std::size_t available = size - at < length ? size - at : length;
    const bridge::Command command = bridge::decode(data + at, available);
    const int before = state.selection();
    const bridge::Outcome outcome = state.receive(command, time);
    if (command.action == bridge::Action::Invalid) {
      check(!command.problems.empty() && outcome.zones.empty());
      check(state.selection() == before);
    } else {
      check(available == 3 && data[at + 2] == 0x55);
      check(command.zone >= -1 && command.zone <= 4);
    }
    for (const int zone : outcome.zones) check(zone >= 1 && zone <= bridge::ZoneCount);
    for (int zone = 1; zone <= bridge::ZoneCount; ++zone) {
      const bridge::ZoneState& z = state.zone(zone);
      check(z.brightness >= 1 && z.brightness <= 19);
      check(z.color >= 0 && z.color <= 255);
      check(z.discoSpeed >= bridge::MinDiscoSpeed && z.discoSpeed <= bridge::MaxDiscoSpeed);
    }
    check(!bridge::describe(command).empty());
    at += available;
  }
  return 0;
}
