// A recording stand-in for the bridge command set, linked into the front end's unit test and
// fuzzer in place of the real one, so that no datagram is ever sent.
#ifndef ORVINTA_TESTS_RECORDING_COMMANDS_H_
#define ORVINTA_TESTS_RECORDING_COMMANDS_H_

#include <cstdint>
#include <string>
#include <vector>

/// One call of a command function.
struct RecordedCall {
  std::string function;
  std::int32_t zone;
  std::int32_t value;  // -1 for functions without a value

  bool operator==(const RecordedCall& other) const {
    return function == other.function && zone == other.zone && value == other.value;
  }
};

/// Whether `call` has a zone from 0 to 4 and, for brightness and colour, a value in range (and
/// no value for the other functions).
bool inRange(const RecordedCall& call);

/// The front end's main, renamed so that a test or fuzzer can call it.
int orvintaMain(int argc, char* argv[]);

/// The calls made since the last clear.
extern std::vector<RecordedCall> recordedCalls;

/// What every recorded command function returns.
extern bool recordedResult;

#endif  // ORVINTA_TESTS_RECORDING_COMMANDS_H_
