#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge.h"
#include "decoder.h"

namespace {

using bridge::Action;

bridge::Command decodeBytes(const std::vector<std::uint8_t>& bytes) {
  return bridge::decode(bytes.data(), bytes.size());
}

TEST(BridgeSimDecoderTest, DecodesEveryCode) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    Action action;
    int zone;
    int value;
    std::string meaning;
  };
  const Case cases[] = {
      {{0x42, 0, 0x55}, Action::On, 0, 0, "on all zones"},
      {{0x45, 0, 0x55}, Action::On, 1, 0, "on zone 1"},
      {{0x47, 0, 0x55}, Action::On, 2, 0, "on zone 2"},
      {{0x49, 0, 0x55}, Action::On, 3, 0, "on zone 3"},
      {{0x4B, 0, 0x55}, Action::On, 4, 0, "on zone 4"},
      {{0x41, 0, 0x55}, Action::Off, 0, 0, "off all zones"},
      {{0x46, 0, 0x55}, Action::Off, 1, 0, "off zone 1"},
      {{0x48, 0, 0x55}, Action::Off, 2, 0, "off zone 2"},
      {{0x4A, 0, 0x55}, Action::Off, 3, 0, "off zone 3"},
      {{0x4C, 0, 0x55}, Action::Off, 4, 0, "off zone 4"},
      {{0xC2, 0, 0x55}, Action::White, 0, 0, "white all zones"},
      {{0xC5, 0, 0x55}, Action::White, 1, 0, "white zone 1"},
      {{0xC7, 0, 0x55}, Action::White, 2, 0, "white zone 2"},
      {{0xC9, 0, 0x55}, Action::White, 3, 0, "white zone 3"},
      {{0xCB, 0, 0x55}, Action::White, 4, 0, "white zone 4"},
      {{0x4D, 0, 0x55}, Action::Disco, -1, 0, "disco"},
      {{0x43, 0, 0x55}, Action::DiscoSlower, -1, 0, "disco-slower"},
      {{0x44, 0, 0x55}, Action::DiscoFaster, -1, 0, "disco-faster"},
      {{0x40, 0x00, 0x55}, Action::Color, -1, 0, "color 0"},
      {{0x40, 0xC8, 0x55}, Action::Color, -1, 200, "color 200"},
      {{0x40, 0xFF, 0x55}, Action::Color, -1, 255, "color 255"},
  };
  for (const Case& c : cases) {
    const bridge::Command command = decodeBytes(c.bytes);
    EXPECT_EQ(command.action, c.action) << c.meaning;
    EXPECT_EQ(command.zone, c.zone) << c.meaning;
    EXPECT_EQ(command.value, c.value) << c.meaning;
    EXPECT_TRUE(command.problems.empty()) << c.meaning;
    EXPECT_EQ(bridge::describe(command), c.meaning);
  }
}

TEST(BridgeSimDecoderTest, MapsEveryBrightnessByteBack) {
  // Level by byte, 0x00 to 0x1f; 0 marks a byte the bridge does not use.
  const int levels[32] = {0,  0, 1,  2,  3,  4,  0, 0,  5,  6,  7, 8, 0, 9, 10, 11,
                          12, 0, 13, 14, 15, 16, 0, 17, 18, 19, 0, 0, 0, 0, 0,  0};
  for (int byte = 0; byte < 256; ++byte) {
    const int level = byte < 32 ? levels[byte] : 0;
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
  const bridge::Command on = decodeBytes({0x45, 0x07, 0x55});
  EXPECT_EQ(on.action, Action::On);
  EXPECT_EQ(on.problems,
            std::vector<std::string>{"parameter byte 0x07 on a command that takes none"});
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
  EXPECT_EQ(bridge::describe(s.state.zone(4)), "on, color 128, brightness 19");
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
  s.feed({0xC5, 0, 0x55}, 2.06);  // white for a zone the ON did not select
  EXPECT_TRUE(s.last.flags.empty());

  s.feed({0x4A, 0, 0x55}, 3.0);  // off ends the selection
  s.feed({0x4D, 0, 0x55}, 3.5);
  EXPECT_EQ(s.last.flags.size(), 1u);
  EXPECT_EQ(s.state.selection(), -1);

  s.feed({0x42, 0, 0x54}, 4.0);  // malformed: no state change, flagged
  EXPECT_EQ(s.state.selection(), -1);
  EXPECT_EQ(s.last.flags.size(), 1u);
}

}  // namespace
