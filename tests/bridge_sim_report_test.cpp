/*
 * Pins the exact wording of the bridge's reports, as a text line and as JSON. Most tests go
 * through `report()`, which decodes the bytes, lets a `Bridge` act on the command and only then
 * formats, because the line shows the zones as the command left them. State builds up in the
 * `Bridge` between calls, so a test that needs a selected zone or an earlier OFF first sends that
 * datagram to the same object. Arrival times are passed in as seconds, so no test waits on a
 * clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge.h"
#include "decoder.h"
#include "report.h"

namespace {

TEST(BridgeSimReportTest, JsonStringEscapesQuotesBackslashesAndControlBytes) {
  // The control-byte row gives its length, 6, because it starts with a NUL: built from the bare
  // literal, the string would be empty. The last row's JSON is an ordinary literal, since a raw
  // one would keep `\x7f` as four characters.
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"", R"("")"},
      {"on zone 2", R"("on zone 2")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {std::string("\0\x01\n\r\t\x1f", 6), R"("\u0000\u0001\u000a\u000d\u0009\u001f")"},
      {"\x7f\xc3\xa9", "\"\x7f\xc3\xa9\""},  // DEL and UTF-8 pass as they are
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::jsonString(c.text), c.json);
}

TEST(BridgeSimReportTest, ListeningLine) {
  EXPECT_EQ(bridge::formatListening("127.0.0.1:8899", false), "listening on 127.0.0.1:8899");
  EXPECT_EQ(bridge::formatListening("127.0.0.1:8899", true), R"({"listening":"127.0.0.1:8899"})");
}

/// The text and the JSON line of one whole datagram, `bytes`, from 127.0.0.1:40000 at `time`,
/// once `state` has taken it.
struct Lines {
  std::string text;
  std::string json;
};
Lines report(bridge::Bridge* state, const std::vector<std::uint8_t>& bytes, double time,
             std::uint64_t dropped = 0) {
  const bridge::Command command = bridge::decode(bytes.data(), bytes.size());
  const bridge::Outcome outcome = state->receive(command, time);
  bridge::Arrival arrival;
  arrival.time = time;
  arrival.source = "127.0.0.1:40000";
  arrival.data = bytes.data();
  // `received` counts the bytes held in `data`, `length` the datagram's real size; they are equal
  // here because nothing was cut off.
  arrival.received = arrival.length = bytes.size();
  arrival.dropped = dropped;
  // Both lines come from the one outcome. A second `receive` for the JSON would count as another
  // datagram 0 ms later and be flagged.
  return {bridge::formatArrival(arrival, command, outcome, *state, false),
          bridge::formatArrival(arrival, command, outcome, *state, true)};
}

TEST(BridgeSimReportTest, ArrivalAsTextAndJson) {
  bridge::Bridge state;
  // 0x47 is ON for zone 2. Brightness 19 and disco speed 5 are what a zone starts with, and the 3
  // dropped datagrams show in the JSON only.
  const Lines lines = report(&state, {0x47, 0x00, 0x55}, 1.5, 3);
  EXPECT_EQ(lines.text, "    1.500s  47 00 55  on zone 2  | zone 2: on, white, brightness 19");
  EXPECT_EQ(lines.json,
            R"({"time":1.500000,"source":"127.0.0.1:40000","bytes":[71,0,85],"length":3,)"
            R"("meaning":"on zone 2","action":"on","zone":2,"value":null,"zones":{"2":{"on":true,)"
            R"("night":false,"mode":"white","color":null,"color_name":null,"brightness":19,)"
            R"("disco":false,"disco_speed":5}},)"
            R"("flags":[],"dropped":3})");
}

TEST(BridgeSimReportTest, EveryZoneAnOnForAllZonesTouched) {
  bridge::Bridge state;
  const Lines lines = report(&state, {0x42, 0x00, 0x55}, 0.25);
  EXPECT_EQ(lines.text,
            "    0.250s  42 00 55  on all zones  | zone 1: on, white, brightness 19; zone 2: on, "
            "white, brightness 19; zone 3: on, white, brightness 19; zone 4: on, white, "
            "brightness 19");
  // Zone 0 stands for all zones; a command that names no zone has null instead.
  EXPECT_NE(lines.json.find(R"("meaning":"on all zones","action":"on","zone":0,"value":null,)"),
            std::string::npos)
      << lines.json;
}

TEST(BridgeSimReportTest, ValueOfAColorAndABrightness) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string fields;
  };
  // The delimiter `j` is needed where the text holds `(red)"`: its `)"` would end a plain raw
  // string. 176 has a chart name and its neighbour 177 has none, so `color_name` needs an exact
  // match.
  const Case cases[] = {
      {{0x40, 0xC8, 0x55}, R"("meaning":"color 200","action":"color","zone":null,"value":200,)"},
      {{0x40, 0xB0, 0x55},
       R"j("meaning":"color 176 (red)","action":"color","zone":null,"value":176,)j"
       R"("zones":{"2":{"on":true,"night":false,"mode":"color","color":176,"color_name":"red",)"},
      {{0x40, 0xB1, 0x55},
       R"("zones":{"2":{"on":true,"night":false,"mode":"color","color":177,"color_name":null,)"},
      {{0x4E, 0x0E, 0x55},
       R"("meaning":"brightness 10","action":"brightness","zone":null,"value":10,)"},
  };
  for (const Case& c : cases) {
    bridge::Bridge state;
    // Selects zone 2, on which the zone-less command then acts; without it, `zones` would have no
    // entry for 2. The second between them keeps clear of the 100 ms pause.
    report(&state, {0x47, 0x00, 0x55}, 0);
    const Lines lines = report(&state, c.bytes, 1);
    EXPECT_NE(lines.json.find(c.fields), std::string::npos) << lines.json;
  }
}

TEST(BridgeSimReportTest, NightModeAsTextAndJson) {
  bridge::Bridge state;
  report(&state, {0x48, 0x00, 0x55}, 0);
  // Comes exactly 100 ms after the OFF of the same zone, which is just enough for no flag. The
  // text then says night in place of on, while the JSON keeps `on` true beside `night`.
  const Lines lines = report(&state, {0xC8, 0x00, 0x55}, 0.1);
  EXPECT_EQ(lines.text,
            "    0.100s  c8 00 55  night zone 2  | zone 2: night, white, brightness 19");
  EXPECT_NE(lines.json.find(R"("meaning":"night zone 2","action":"night","zone":2,"value":null,)"
                            R"("zones":{"2":{"on":true,"night":true,)"),
            std::string::npos)
      << lines.json;
}

TEST(BridgeSimReportTest, CutDatagramShowsItsRealLength) {
  bridge::Bridge state;
  const std::vector<std::uint8_t> data(10, 0xAB);
  // Passes the real size, 4000, rather than the ten bytes held, so the length is the one problem
  // reported.
  const bridge::Command command = bridge::decode(data.data(), 4000);
  const bridge::Outcome outcome = state.receive(command, 0);
  bridge::Arrival arrival;
  arrival.data = data.data();
  arrival.received = data.size();
  arrival.length = 4000;
  // The text stops after eight bytes and adds dots, while the JSON below lists all ten received.
  // `time` is not set here, so the expected 0.000 also relies on its default.
  EXPECT_EQ(
      bridge::formatArrival(arrival, command, outcome, state, false),
      "    0.000s  ab ab ab ab ab ab ab ab ...  invalid  !! wrong length (4000 bytes, not 3)");
  const std::string json = bridge::formatArrival(arrival, command, outcome, state, true);
  EXPECT_NE(json.find(R"("bytes":[171,171,171,171,171,171,171,171,171,171],"length":4000,)"),
            std::string::npos)
      << json;
}

TEST(BridgeSimReportTest, Summary) {
  EXPECT_EQ(bridge::formatSummary({1, 0, 0, 0}, false),
            "1 datagram reported, 0 flagged, 0 dropped, 0 unreported");
  // The values run reported, flagged, dropped, unreported; the optional fifth turns on the lost
  // count and the sixth is that count, though it prints before dropped.
  EXPECT_EQ(bridge::formatSummary({7, 2, 40, 3}, false),
            "7 datagrams reported, 2 flagged, 40 dropped, 3 unreported");
  EXPECT_EQ(bridge::formatSummary({7, 2, 40, 3}, true),
            R"({"summary":{"reported":7,"flagged":2,"dropped":40,"unreported":3}})");
  // With --loss, even --loss 0, the lost are counted, none as well as some.
  EXPECT_EQ(bridge::formatSummary({7, 2, 40, 3, true, 0}, false),
            "7 datagrams reported, 2 flagged, 0 lost, 40 dropped, 3 unreported");
  EXPECT_EQ(bridge::formatSummary({7, 2, 40, 3, true, 0}, true),
            R"({"summary":{"reported":7,"flagged":2,"lost":0,"dropped":40,"unreported":3}})");
}

}  // namespace
