/*
 * Turns datagrams, the state of their zones and the run's totals into single lines, each as text
 * or as a JSON object. Nothing here writes or keeps anything: the caller gets a string without a
 * line feed. formatArrival() reads the zones from `state` when it is called, so it must run after
 * the datagram was applied and before the next one changes them. The JSON is put together by hand,
 * with jsonString() quoting the text values.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>

namespace bridge {

namespace {

std::string jsonZone(const ZoneState& zone) {
  // A white zone has no colour to name, so both "color" and "color_name" are null; a colour
  // without a chart name gives null for the name alone.
  const char* const name = zone.white ? nullptr : chartName(zone.color);
  return std::string("{\"on\":") + (zone.on ? "true" : "false") +
         ",\"night\":" + (zone.night ? "true" : "false") +
         ",\"mode\":" + (zone.white ? "\"white\"" : "\"color\"") +
         ",\"color\":" + (zone.white ? "null" : std::to_string(zone.color)) +
         ",\"color_name\":" + (name == nullptr ? std::string("null") : jsonString(name)) +
         ",\"brightness\":" + std::to_string(zone.brightness) +
         ",\"disco\":" + (zone.disco ? "true" : "false") +
         ",\"disco_speed\":" + std::to_string(zone.discoSpeed) + "}";
}

std::string jsonArrival(const Arrival& arrival, const Command& command, const Outcome& outcome,
                        const Bridge& state) {
  char time[32];
  std::snprintf(time, sizeof time, "%.6f", arrival.time);
  std::string line = std::string("{\"time\":") + time;
  line += ",\"source\":" + jsonString(arrival.source) + ",\"bytes\":[";
  // Bytes are decimal here, unlike the text line's hex. The array holds what was read, so for a
  // datagram longer than the buffer it is shorter than "length".
  for (std::size_t i = 0; i < arrival.received; ++i) {
    line += (i ? "," : "") + std::to_string(arrival.data[i]);
  }
  line += "],\"length\":" + std::to_string(arrival.length);
  line += ",\"meaning\":" + jsonString(describe(command));
  line += ",\"action\":" + jsonString(actionName(command.action));
  line += ",\"zone\":" + (command.zone < 0 ? std::string("null") : std::to_string(command.zone));
  // Other actions show null, so that a reader doesn't take an unused number for a setting.
  const bool hasValue = command.action == Action::Brightness || command.action == Action::Color;
  line += ",\"value\":" + (hasValue ? std::to_string(command.value) : std::string("null"));
  line += ",\"zones\":{";
  for (std::size_t i = 0; i < outcome.zones.size(); ++i) {
    // JSON keys must be strings, so zone 2 becomes "2":{...}. The std::string is needed because
    // two character pointers can't be added.
    line += std::string(i ? "," : "") + "\"" + std::to_string(outcome.zones[i]) +
            "\":" + jsonZone(state.zone(outcome.zones[i]));
  }
  line += "},\"flags\":[";
  for (std::size_t i = 0; i < outcome.flags.size(); ++i) {
    line += (i ? "," : "") + jsonString(outcome.flags[i]);
  }
  line += "],\"dropped\":" + std::to_string(arrival.dropped);
  // "lost" appears only when true; a reader must take its absence as false.
  return line + (outcome.lost ? ",\"lost\":true}" : "}");
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string formatListening(const std::string& where, bool json) {
  return json ? "{\"listening\":" + jsonString(where) + "}" : "listening on " + where;
}

std::string formatArrival(const Arrival& arrival, const Command& command, const Outcome& outcome,
                          const Bridge& state, bool json) {
  if (json) return jsonArrival(arrival, command, outcome, state);
  char text[32];
  // Padded to nine columns so that the lines align: 12.3456 gives "   12.346s ".
  std::snprintf(text, sizeof text, "%9.3fs ", arrival.time);
  std::string line = text;
  const std::size_t shown = std::min<std::size_t>(arrival.received, 8);
  for (std::size_t i = 0; i < shown; ++i) {
    std::snprintf(text, sizeof text, " %02x", static_cast<unsigned>(arrival.data[i]));
    line += text;
  }
  // Compared with the real length, so the dots mark both bytes left out here and bytes that were
  // never read: a datagram of 10 shows eight and the dots, one of 3 shows all.
  if (arrival.length > shown) line += " ...";
  line += "  " + describe(command);
  for (std::size_t i = 0; i < outcome.zones.size(); ++i) {
    // A bar sets the first zone off from the meaning, and semicolons part the rest; with no zones
    // neither appears.
    line += std::string(i ? "; " : "  | ") + "zone " + std::to_string(outcome.zones[i]) + ": " +
            describe(state.zone(outcome.zones[i]));
  }
  for (const std::string& flag : outcome.flags) line += "  !! " + flag;
  if (outcome.lost) line += "  (lost)";
  return line;
}

// With loss modelled, the lost count is shown even when it is 0, so the shape of the line depends
// on the options and not on what happened.
std::string formatSummary(const Totals& totals, bool json) {
  const std::string reported = std::to_string(totals.reported);
  const std::string flagged = std::to_string(totals.flagged);
  const std::string dropped = std::to_string(totals.dropped);
  const std::string unreported = std::to_string(totals.unreported);
  const std::string lost = std::to_string(totals.lost);
  if (json) {
    return R"({"summary":{"reported":)" + reported + ",\"flagged\":" + flagged +
           (totals.lossModelled ? ",\"lost\":" + lost : "") + ",\"dropped\":" + dropped +
           ",\"unreported\":" + unreported + "}}";
  }
  return reported + (totals.reported == 1 ? " datagram" : " datagrams") + " reported, " + flagged +
         " flagged, " + (totals.lossModelled ? lost + " lost, " : "") + dropped + " dropped, " +
         unreported + " unreported";
}

}  // namespace bridge
