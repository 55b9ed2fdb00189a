// What the stand-in prints: one line per datagram, as text or as a JSON object, and the lines
// that open and close a run.
#ifndef ORVINTA_BRIDGE_SIM_REPORT_H_
#define ORVINTA_BRIDGE_SIM_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge.h"
#include "decoder.h"

namespace bridge {

/// One datagram as it arrived.
struct Arrival {
  /// Seconds from the start to the kernel's arrival time; never negative.
  double time = 0;
  /// The sender, as ADDRESS:PORT.
  std::string source;
  /// The bytes that were read: at most the receive buffer, even when the datagram was longer.
  const std::uint8_t* data = nullptr;
  std::size_t received = 0;
  /// The datagram's real length.
  std::size_t length = 0;
  /// Datagrams the kernel has dropped so far because they arrived faster than they were read.
  std::uint64_t dropped = 0;
};

/// A run's totals, for the closing summary. Every datagram sent to the stand-in is in one of
/// three: reported (its line written whole), dropped by the kernel, or unreported (read, or
/// still queued, when it stopped).
struct Totals {
  long reported = 0;
  /// Of the reported, those with a flag.
  long flagged = 0;
  std::uint64_t dropped = 0;
  long unreported = 0;
  /// With --loss, a fourth: lost on the way, as Wi-Fi loses them (their line written whole,
  /// but the bridge never saw them); without it, none and not shown.
  bool lossModelled = false;
  long lost = 0;
};

/// `text` as a JSON string, quotes included: quotes, backslashes and control bytes escaped.
std::string jsonString(const std::string& text);

/// The first line: where the stand-in listens ("127.0.0.1:8899").
std::string formatListening(const std::string& where, bool json);

/// The line for one datagram: its time, bytes, meaning, the state of the zones it touched in
/// `state`, and its flags.
std::string formatArrival(const Arrival& arrival, const Command& command, const Outcome& outcome,
                          const Bridge& state, bool json);

/// The closing line: datagrams reported, flagged, (lost,) dropped and unreported.
std::string formatSummary(const Totals& totals, bool json);

}  // namespace bridge

#endif  // ORVINTA_BRIDGE_SIM_REPORT_H_
