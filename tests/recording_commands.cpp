/*
 * Appends the name, zone and value of a send call to one global vector and returns one global
 * result, so a caller can choose success or failure beforehand and compare the calls afterwards.
 * Neither global is reset here: a caller that wants a fresh start clears the vector and sets the
 * result itself.
 */
#include "recording_commands.h"

#include "commands.h"

std::vector<RecordedCall> recordedCalls;
bool recordedResult = true;

namespace {

bool record(const char* function, std::int32_t zone, std::int32_t value = -1) {
  recordedCalls.push_back({function, zone, value});
  return recordedResult;
}

}  // namespace

bool inRange(const RecordedCall& call) {
  if (call.zone < 0 || call.zone > 4) return false;
  if (call.function == "brightness") return call.value >= 1 && call.value <= 19;
  if (call.function == "color") return call.value >= 0 && call.value <= 255;
  // record fills in -1 where a send function passes no value.
  return call.value == -1;
}

bool sendOnCommand(std::int32_t zone) { return record("on", zone); }
bool sendOffCommand(std::int32_t zone) { return record("off", zone); }
bool sendNightCommand(std::int32_t zone) { return record("night", zone); }
bool sendWhiteCommand(std::int32_t zone) { return record("white", zone); }
bool sendDiscoCommand(std::int32_t zone) { return record("disco", zone); }
bool sendDiscoDecCommand(std::int32_t zone) { return record("disco-slower", zone); }
bool sendDiscoIncCommand(std::int32_t zone) { return record("disco-faster", zone); }
bool sendBrightnessCommand(std::int32_t zone, std::int32_t value) {
  return record("brightness", zone, value);
}
bool sendColorCommand(std::int32_t zone, std::int32_t value) {
  return record("color", zone, value);
}
