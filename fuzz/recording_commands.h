// A recording stand-in for the bridge command set, linked into the front-end fuzzer in place
// of the real one, so that no datagram is ever sent.
#ifndef ORVINTA_FUZZ_RECORDING_COMMANDS_H_
#define ORVINTA_FUZZ_RECORDING_COMMANDS_H_

#include <cstdint>
#include <string>
#include <vector>

/// One call of a command function.
struct RecordedCall {
  std::string function;
  std::int32_t zone;
  std::int32_t value;  // -1 for functions without a value
};

/// The calls made since the last clear.
extern std::vector<RecordedCall> recordedCalls;

/// What every recorded command function returns.
extern bool recordedResult;

#endif  // ORVINTA_FUZZ_RECORDING_COMMANDS_H_
