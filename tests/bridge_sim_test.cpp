#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bridge.h"
#include "decoder.h"

namespace {

using bridge::Action;

bridge::Command decodeBytes(const std::vector<std::uint8_t>& bytes) {
  return bridge::decode(bytes.data(), bytes.size());
}

/// One row of the tests' protocol table: a command, its zone (-1: none), its code, and what it
/// comes after ("on" or "off" of its zone, "-" for nothing); or, for "level", a brightness
/// level and its parameter byte. The colour chart's rows are chartNames()'.
struct ProtocolRow {
  std::string command;
  int zone;
  int code;
  std::string after;

  bool operator<(const ProtocolRow& other) const {
    return std::tie(command, zone, code, after) <
           std::tie(other.command, other.zone, other.code, other.after);
  }
  bool operator==(const ProtocolRow& other) const { return !(*this < other) && !(other < *this); }
};

void PrintTo(const ProtocolRow& row, std::ostream* out) {
  *out << row.command << " " << row.zone << " " << row.code << " " << row.after;
}

std::vector<ProtocolRow> protocolTable() {
  std::ifstream file(ORVINTA_PROTOCOL_TABLE);
  std::vector<ProtocolRow> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string command, zone, code, after = "-";
    fields >> command >> zone >> code >> after;
    if (command == "chart") continue;
    rows.push_back(
        {command, zone == "-" ? -1 : std::stoi(zone), std::stoi(code, nullptr, 16), after});
  }
  return rows;
}

/// The colour chart of the tests' protocol table: each colour value with a name, and its name.
std::map<int, std::string> chartNames() {
  std::ifstream file(ORVINTA_PROTOCOL_TABLE);
  std::map<int, std::string> names;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string command, name, value;
    fields >> command >> name >> value;
    if (command == "chart") names[std::stoi(value, nullptr, 16)] = name;
  }
  return names;
}

TEST(BridgeSimDecoderTest, KnowsExactlyTheTablesCodes) {
  // Every byte as a command code, with a parameter that brightness takes: the codes the
  // stand-in decodes, with their names, zones and places after an ON, are the table's.
  std::set<ProtocolRow> decoded;
  for (int byte = 0; byte < 256; ++byte) {
    const bridge::Command command = decodeBytes({static_cast<std::uint8_t>(byte), 0x0E, 0x55});
    if (command.action != Action::Invalid) {
      decoded.insert({bridge::actionName(command.action), command.zone, byte,
                      command.afterOn    ? "on"
                      : command.afterOff ? "off"
                                         : "-"});
    }
  }
  std::set<ProtocolRow> table;
  for (const ProtocolRow& row : protocolTable()) {
    if (row.command != "level") table.insert(row);
  }
  ASSERT_FALSE(table.empty()) << ORVINTA_PROTOCOL_TABLE;
  EXPECT_EQ(decoded, table);
}

TEST(BridgeSimDecoderTest, DecodesEveryCode) {
  const std::vector<ProtocolRow> table = protocolTable();
  for (const ProtocolRow& row : table) {
    if (row.command == "level") continue;
    // Brightness level 10 and colour 200 stand for the values these codes carry.
    const bool brightness = row.command == "brightness";
    const bool color = row.command == "color";
    const std::uint8_t parameter = brightness ? 0x0E : color ? 200 : 0;
    const bridge::Command command =
        decodeBytes({static_cast<std::uint8_t>(row.code), parameter, 0x55});
    std::string meaning = row.command;
    if (row.zone == 0) meaning += " all zones";
    if (row.zone > 0) meaning += " zone " + std::to_string(row.zone);
    if (brightness) meaning += " 10";
    if (color) meaning += " 200";
    EXPECT_STREQ(bridge::actionName(command.action), row.command.c_str()) << meaning;
    EXPECT_EQ(command.zone, row.zone) << meaning;
    EXPECT_EQ(command.value, brightness ? 10 : color ? 200 : 0) << meaning;
    EXPECT_TRUE(command.problems.empty()) << meaning;
    EXPECT_EQ(bridge::describe(command), meaning);
  }
  for (const int value : {0, 255}) {
    EXPECT_EQ(decodeBytes({0x40, static_cast<std::uint8_t>(value), 0x55}).value, value);
  }
}

TEST(BridgeSimDecoderTest, MapsEveryBrightnessByteBack) {
  std::map<int, int> levelOfByte;
  for (const ProtocolRow& row : protocolTable()) {
    if (row.command == "level") levelOfByte[row.code] = row.zone;
  }
  std::set<int> levels;
  for (const auto& [byte, level] : levelOfByte) levels.insert(level);
  std::set<int> oneToNineteen;
  for (int level = 1; level <= 19; ++level) oneToNineteen.insert(level);
  ASSERT_EQ(levels, oneToNineteen);
  for (int byte = 0; byte < 256; ++byte) {
    const auto found = levelOfByte.find(byte);
    const int level = found == levelOfByte.end() ? 0 : found->second;
    const bridge::Command command = decodeBytes({0x4E, static_cast<std::uint8_t>(byte), 0x55});
    EXPECT_EQ(command.action, level ? Action::Brightness : Action::Invalid) << byte;
    EXPECT_EQ(command.value, level) << byte;
    EXPECT_EQ(command.problems.empty(), level != 0) << byte;
  }
}

TEST(BridgeSimDecoderTest, FlagsMalformedDatagrams) {
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {{}, "wrong length (0 bytes, not 3)"},
      {{0x42, 0}, "wrong length (2 bytes, not 3)"},
      {{0x42, 0, 0x55, 0}, "wrong length (4 bytes, not 3)"},
      {{0x42, 0, 0x54}, "closing byte 0x54, not 0x55"},
      {{0x99, 0, 0x55}, "unknown code 0x99"},
      {{0x00, 0, 0x55}, "unknown code 0x00"},
      {{0x4E, 0x06, 0x55}, "brightness byte 0x06 is not in the table"},
      {{0x4E, 0x1A, 0x55}, "brightness byte 0x1a is not in the table"},
  };
  for (const auto& [bytes, problem] : cases) {
    const bridge::Command command = decodeBytes(bytes);
    EXPECT_EQ(command.action, Action::Invalid) << problem;
    EXPECT_EQ(command.problems, std::vector<std::string>{problem});
  }
  // A parameter byte where none belongs is flagged, and the command still acts.
  const std::pair<std::uint8_t, Action> withoutParameter[] = {
      {0x45, Action::On},    {0x41, Action::Off},         {0xC5, Action::White},
      {0x4D, Action::Disco}, {0x44, Action::DiscoFaster}, {0x43, Action::DiscoSlower}};
  for (const auto& [code, action] : withoutParameter) {
    const bridge::Command command = decodeBytes({code, 0x07, 0x55});
    EXPECT_EQ(command.action, action) << int{code};
    EXPECT_EQ(command.problems,
              std::vector<std::string>{"parameter byte 0x07 on a command that takes none"})
        << int{code};
  }
}

/// Feeds a sequence of (bytes, arrival time) to a new bridge; returns it and the last outcome.
struct Sequence {
  bridge::Bridge state;
  bridge::Outcome last;
  void feed(std::vector<std::uint8_t> bytes, double time) {
    last = state.receive(decodeBytes(bytes), time);
  }
};

TEST(BridgeSimStateTest, ZoneLessCommandsActOnTheSelection) {
  Sequence s;
  s.feed({0x47, 0, 0x55}, 0.0);  // on zone 2
  s.feed({0x4E, 0x0E, 0x55}, 0.1);
  EXPECT_TRUE(s.last.flags.empty());
  EXPECT_EQ(s.last.zones, std::vector<int>{2});
  EXPECT_TRUE(s.state.zone(2).on);
  EXPECT_EQ(s.state.zone(2).brightness, 10);
  EXPECT_FALSE(s.state.zone(1).on);
  EXPECT_EQ(s.state.zone(1).brightness, 19);

  s.feed({0x42, 0, 0x55}, 1.0);  // on all zones
  s.feed({0x40, 0x80, 0x55}, 1.2);
  EXPECT_EQ(s.last.zones, (std::vector<int>{1, 2, 3, 4}));
  for (int zone = 1; zone <= 4; ++zone) {
    EXPECT_FALSE(s.state.zone(zone).white);
    EXPECT_EQ(s.state.zone(zone).color, 128);
  }
  s.feed({0xC9, 0, 0x55}, 1.3);  // white zone 3 only
  EXPECT_TRUE(s.state.zone(3).white);
  EXPECT_FALSE(s.state.zone(4).white);
  EXPECT_EQ(bridge::describe(s.state.zone(3)), "on, white, brightness 19");
  EXPECT_EQ(bridge::describe(s.state.zone(4)), "on, color 128 (yellow), brightness 19");
}

TEST(BridgeSimDecoderTest, NamesTheChartsColours) {
  const std::map<int, std::string> chart = chartNames();
  ASSERT_EQ(chart.size(), 16u) << ORVINTA_PROTOCOL_TABLE;
  for (int value = 0; value < 256; ++value) {
    const auto found = chart.find(value);
    const char* name = bridge::chartName(value);
    EXPECT_EQ(name == nullptr ? "" : name, found == chart.end() ? "" : found->second) << value;
    const std::string meaning = "color " + std::to_string(value) +
                                (found == chart.end() ? std::string() : " (" + found->second + ")");
    EXPECT_EQ(bridge::describe(decodeBytes({0x40, static_cast<std::uint8_t>(value), 0x55})),
              meaning);
  }
  Sequence s;
  s.feed({0x49, 0, 0x55}, 0.0);
  s.feed({0x40, 0xB0, 0x55}, 0.1);
  EXPECT_EQ(bridge::describe(s.state.zone(3)), "on, color 176 (red), brightness 19");
}

TEST(BridgeSimStateTest, NightFollowsItsZonesOff) {
  const std::string noOff = "no OFF of its zone came right before this night code";
  struct Case {
    std::vector<std::pair<std::vector<std::uint8_t>, double>> before;  // bytes, arrival
    double nightAt;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {{{{0x48, 0, 0x55}, 0.0}}, 0.1, {}},
      {{{{0x48, 0, 0x55}, 0.0}, {{0x48, 0, 0x55}, 0.1}}, 0.2, {}},  // two copies of the OFF
      {{{{0x48, 0, 0x55}, 0.0}, {{0xC8, 0, 0x55}, 0.1}}, 0.2, {}},  // a copy of the night code
      {{}, 0.1, {noOff}},
      {{{{0x4A, 0, 0x55}, 0.0}}, 0.1, {noOff}},  // zone 3's OFF
      {{{{0x41, 0, 0x55}, 0.0}}, 0.1, {noOff}},  // all zones' OFF
      {{{{0x48, 0, 0x55}, 0.0}, {{0x45, 0, 0x55}, 0.1}}, 0.2, {noOff}},
      {{{{0x48, 0, 0x55}, 0.0}}, 0.05, {"only 50.0 ms after the OFF of its zone, needs 100 ms"}},
      // Too soon after the later of two OFFs: the time is the last OFF's.
      {{{{0x48, 0, 0x55}, 0.0}, {{0x48, 0, 0x55}, 0.5}},
       0.53,
       {"only 30.0 ms after the OFF of its zone, needs 100 ms"}},
  };
  for (const Case& c : cases) {
    Sequence s;
    for (const auto& [bytes, time] : c.before) s.feed(bytes, time);
    s.feed({0xC8, 0, 0x55}, c.nightAt);
    EXPECT_EQ(s.last.flags, c.flags) << c.before.size() << " before, at " << c.nightAt;
    EXPECT_EQ(s.last.zones, std::vector<int>{2});
    EXPECT_TRUE(s.state.zone(2).night);
    EXPECT_EQ(bridge::describe(s.state.zone(2)), "night, white, brightness 19");
  }
  // Any other command ends night mode.
  Sequence s;
  s.feed({0x48, 0, 0x55}, 0.0);
  s.feed({0xC8, 0, 0x55}, 0.1);
  s.feed({0x47, 0, 0x55}, 0.2);
  EXPECT_FALSE(s.state.zone(2).night);
  EXPECT_EQ(bridge::describe(s.state.zone(2)), "on, white, brightness 19");
}

TEST(BridgeSimStateTest, WhiteSelectsNoZoneForTheNextCommand) {
  Sequence s;
  s.feed({0x47, 0, 0x55}, 0.0);  // on zone 2
  s.feed({0xC9, 0, 0x55}, 0.2);  // white zone 3
  s.feed({0x4E, 0x0E, 0x55}, 0.4);
  EXPECT_EQ(s.last.zones, std::vector<int>{2});
  EXPECT_EQ(s.state.zone(2).brightness, 10);
  EXPECT_EQ(s.state.zone(3).brightness, 19);
}

TEST(BridgeSimStateTest, DiscoSpeedStepsWithinItsRange) {
  Sequence s;
  s.feed({0x45, 0, 0x55}, 0.0);
  s.feed({0x4D, 0, 0x55}, 0.2);
  EXPECT_TRUE(s.state.zone(1).disco);
  for (int step = 0; step < 12; ++step) s.feed({0x44, 0, 0x55}, 0.3 + step);
  EXPECT_EQ(s.state.zone(1).discoSpeed, bridge::MaxDiscoSpeed);
  for (int step = 0; step < 12; ++step) s.feed({0x43, 0, 0x55}, 20.0 + step);
  EXPECT_EQ(s.state.zone(1).discoSpeed, bridge::MinDiscoSpeed);
  EXPECT_EQ(bridge::describe(s.state.zone(1)), "on, white, brightness 19, disco 1");
  s.feed({0x40, 0x10, 0x55}, 40.0);  // a color ends disco mode
  EXPECT_FALSE(s.state.zone(1).disco);
  s.feed({0x4D, 0, 0x55}, 41.0);
  EXPECT_TRUE(s.state.zone(1).disco);
  s.feed({0xC5, 0, 0x55}, 42.0);  // so does white
  EXPECT_FALSE(s.state.zone(1).disco);
  EXPECT_TRUE(s.state.zone(1).white);
}

TEST(BridgeSimStateTest, TooEarlyMeansUnder100Milliseconds) {
  struct Case {
    double on;
    double command;
    bool flagged;
  };
  // Arrival times are seconds since the start: 6.1 - 6.0 is a hair under 0.1 in binary.
  const Case cases[] = {{0.0, 0.1, false},         {6.0, 6.1, false},    {1000.25, 1000.35, false},
                        {6.0, 6.0999999, true},    {6.0, 6.09999, true}, {6.0, 6.2, false},
                        {1000.25, 1000.3499, true}};
  for (const Case& c : cases) {
    for (const std::uint8_t code : {std::uint8_t{0x40}, std::uint8_t{0xC7}}) {  // colour, white
      SCOPED_TRACE(std::to_string(c.command - c.on) + " code " + std::to_string(code));
      Sequence s;
      s.feed({0x47, 0, 0x55}, c.on);
      s.feed({code, 0, 0x55}, c.command);
      EXPECT_EQ(s.last.flags.size(), c.flagged ? 1u : 0u);
    }
  }
}

TEST(BridgeSimStateTest, FlagsCommandsWithoutSelectionOrPause) {
  Sequence s;
  s.feed({0x4E, 0x02, 0x55}, 0.0);
  EXPECT_EQ(s.last.flags,
            std::vector<std::string>{"no zone selected: no ON came before this command"});
  EXPECT_TRUE(s.last.zones.empty());
  EXPECT_EQ(s.state.zone(1).brightness, 19);

  s.feed({0x49, 0, 0x55}, 1.0);
  s.feed({0x40, 0x05, 0x55}, 1.0421);
  EXPECT_EQ(s.last.flags, std::vector<std::string>{
                              "only 42.1 ms after the ON that selected its zone, needs 100 ms"});
  s.feed({0x49, 0, 0x55}, 2.0);
  s.feed({0xC9, 0, 0x55}, 2.05);  // white right after the ON for its zone
  EXPECT_EQ(s.last.flags.size(), 1u);
  s.feed({0xC5, 0, 0x55}, 2.15);  // white for a zone the ON did not select
  EXPECT_TRUE(s.last.flags.empty());
  s.feed({0x42, 0, 0x55}, 2.5);   // on all zones selects every zone
  s.feed({0xC9, 0, 0x55}, 2.55);  // so a white for any zone right after it is too early
  EXPECT_EQ(s.last.flags, std::vector<std::string>{
                              "only 50.0 ms after the ON that selected its zone, needs 100 ms"});

  s.feed({0x4A, 0, 0x55}, 3.0);  // off ends the selection
  s.feed({0x4D, 0, 0x55}, 3.5);
  EXPECT_EQ(s.last.flags.size(), 1u);
  EXPECT_EQ(s.state.selection(), -1);

  s.feed({0x42, 0, 0x54}, 4.0);  // malformed: no state change, flagged
  EXPECT_EQ(s.state.selection(), -1);
  EXPECT_EQ(s.last.flags.size(), 1u);
}

TEST(BridgeSimStateTest, AnyDatagramUnder100MillisecondsAfterTheLastIsFlagged) {
  Sequence s;
  s.feed({0x45, 0, 0x55}, 0.0);   // on zone 1
  s.feed({0x47, 0, 0x55}, 0.05);  // on zone 2, from another run, say
  EXPECT_EQ(s.last.flags,
            std::vector<std::string>{"only 50.0 ms after the datagram before it, needs 100 ms"});
  s.feed({0x48, 0, 0x55}, 0.15);  // exactly 100 ms later
  EXPECT_TRUE(s.last.flags.empty());
  s.feed({0x42, 0, 0x54}, 0.2);  // a malformed one counts as a datagram too
  EXPECT_EQ(s.last.flags.size(), 2u);
  s.feed({0x41, 0, 0x55}, 0.3);
  EXPECT_TRUE(s.last.flags.empty());
}

TEST(BridgeSimStateTest, LostDatagramsAreDrawnFromTheSeedAndNeverApplied) {
  const auto losses = [](int percent, std::uint64_t seed, int draws = 1000) {
    bridge::Bridge state;
    state.loseSome(percent, seed);
    std::vector<bool> lost;
    for (int i = 0; i < draws; ++i) {
      const bridge::Outcome outcome = state.receive(decodeBytes({0x45, 0, 0x55}), i * 0.2);
      lost.push_back(outcome.lost);
      // A lost datagram never reached the bridge: no zone, no flag, no change.
      if (outcome.lost) {
        EXPECT_TRUE(outcome.zones.empty() && outcome.flags.empty());
      }
    }
    return lost;
  };
  const std::vector<bool> half = losses(50, 7);
  EXPECT_EQ(half, losses(50, 7));
  EXPECT_NE(half, losses(50, 8));
  const auto count = static_cast<int>(std::count(half.begin(), half.end(), true));
  EXPECT_GT(count, 430);
  EXPECT_LT(count, 570);
  // A low share too, over enough draws to tell 1 % from 1.4 %: 100 expected, 10 either way is
  // one standard deviation.
  for (const std::uint64_t seed : {1U, 2U, 3U}) {
    const std::vector<bool> some = losses(1, seed, 10000);
    const auto lost = std::count(some.begin(), some.end(), true);
    EXPECT_GT(lost, 70) << seed;
    EXPECT_LT(lost, 130) << seed;
  }
  const std::vector<bool> none = losses(0, 1);
  EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
  const std::vector<bool> all = losses(100, 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), true), 1000);

  bridge::Bridge state;
  state.loseSome(100, 1);
  state.receive(decodeBytes({0x45, 0, 0x55}), 0.0);
  EXPECT_FALSE(state.zone(1).on);
  EXPECT_EQ(state.selection(), -1);
  // Nor does it count as the datagram before the next.
  state.loseSome(0, 1);
  EXPECT_TRUE(state.receive(decodeBytes({0x45, 0, 0x55}), 0.01).flags.empty());
  EXPECT_TRUE(state.zone(1).on);
}

}  // namespace
