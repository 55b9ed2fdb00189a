// The command line, through the real front end linked against a recorder of the command set:
// which command function each argument list calls, with which zone and value, or the usage
// screen and status 1. Nothing is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "recording_commands.h"

namespace {

struct Outcome {
  int status;
  std::vector<RecordedCall> calls;
  std::string printed;
};

Outcome runFrontEnd(std::vector<std::string> arguments, bool commandResult = true) {
  arguments.insert(arguments.begin(), "orvinta");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  recordedCalls.clear();
  recordedResult = commandResult;
  testing::internal::CaptureStdout();
  const int status = orvintaMain(static_cast<int>(arguments.size()), argv.data());
  return {status, recordedCalls, testing::internal::GetCapturedStdout()};
}

/// The commands of the tests' protocol table, by the names the recorder gives them too.
std::set<std::string> protocolCommands() {
  std::ifstream file(ORVINTA_PROTOCOL_TABLE);
  std::set<std::string> commands;
  std::string line;
  while (std::getline(file, line)) {
    const std::string command = line.substr(0, line.find(' '));
    if (!command.empty() && command[0] != '#' && command != "level" && command != "chart") {
      commands.insert(command);
    }
  }
  return commands;
}

const std::string UsageLine = "\nUsage: orvinta [ZONE] COMMAND [PARAMETER]\n";

TEST(FrontEndTest, EachRequestCallsOneCommand) {
  struct Case {
    std::vector<std::string> arguments;
    RecordedCall call;
  };
  const Case cases[] = {
      // The zone: a number, ALL in any case, or nothing; an empty first argument is 0.
      {{"on"}, {"on", 0, -1}},
      {{"all", "on"}, {"on", 0, -1}},
      {{"ALL", "on"}, {"on", 0, -1}},
      {{"All", "on"}, {"on", 0, -1}},
      {{"0", "on"}, {"on", 0, -1}},
      {{"", "on"}, {"on", 0, -1}},
      {{" 2", "on"}, {"on", 2, -1}},
      {{"+3", "off"}, {"off", 3, -1}},
      {{"004", "OFF"}, {"off", 4, -1}},
      {{"-0", "on"}, {"on", 0, -1}},
      // Every command word and its short form, in any case.
      {{"1", "On"}, {"on", 1, -1}},
      {{"1", "oFF"}, {"off", 1, -1}},
      {{"2", "white"}, {"white", 2, -1}},
      {{"2", "W"}, {"white", 2, -1}},
      {{"3", "disco"}, {"disco", 3, -1}},
      {{"3", "d", "-"}, {"disco-slower", 3, -1}},
      {{"3", "D", "+"}, {"disco-faster", 3, -1}},
      {{"disco", "+"}, {"disco-faster", 0, -1}},
      {{"4", "brightness", "1"}, {"brightness", 4, 1}},
      {{"4", "b", "19"}, {"brightness", 4, 19}},
      {{"b", "+5"}, {"brightness", 0, 5}},
      {{"b", "05"}, {"brightness", 0, 5}},
      {{"b", "10", "x"}, {"brightness", 0, 10}},  // without a zone, the third is ignored
      {{"c", "128", "3"}, {"color", 0, 128}},
      {{"all", "color", "0"}, {"color", 0, 0}},
      {{"1", "C", "255"}, {"color", 1, 255}},
      {{"1", "c", "  7"}, {"color", 1, 7}},
      // The words users say: night, a colour's name, #RRGGBB, a percentage.
      {{"night"}, {"night", 0, -1}},
      {{"4", "N"}, {"night", 4, -1}},
      {{"2", "c", "Red"}, {"color", 2, 0xB0}},
      {{"c", "royal-blue"}, {"color", 0, 0x10}},
      {{"c", "SEAFOAMGREEN"}, {"color", 0, 0x50}},
      {{"3", "color", "#ff0000"}, {"color", 3, 176}},
      {{"c", "#00FFFF"}, {"color", 0, 48}},
      {{"c", "#Ff00fF"}, {"color", 0, 219}},
      {{"b", "1%"}, {"brightness", 0, 1}},
      {{"1", "brightness", "50%"}, {"brightness", 1, 10}},
      {{"b", "100%"}, {"brightness", 0, 19}},
      // A percentage's number is written as any value is: blanks before it, a sign, zeros.
      {{"b", "+50%"}, {"brightness", 0, 10}},
      {{"b", " 50%"}, {"brightness", 0, 10}},
      {{"b", "050%"}, {"brightness", 0, 10}},
      // The first words users try: white as a colour, cyan and magenta, the spelling colour.
      {{"2", "c", "white"}, {"white", 2, -1}},
      {{"colour", "WHITE"}, {"white", 0, -1}},
      {{"1", "c", "cyan"}, {"color", 1, 0x30}},
      {{"c", "Magenta"}, {"color", 0, 0xD0}},
      {{"3", "colour", "200"}, {"color", 3, 200}},
      {{"COLOUR", "pink"}, {"color", 0, 0xC0}},
  };
  std::set<std::string> called;
  for (const Case& c : cases) {
    called.insert(c.call.function);
    const Outcome outcome = runFrontEnd(c.arguments);
    const std::string name = testing::PrintToString(c.arguments);
    EXPECT_EQ(outcome.status, 0) << name;
    ASSERT_EQ(outcome.calls.size(), 1u) << name;
    EXPECT_EQ(outcome.calls[0], c.call) << name << " called " << outcome.calls[0].function << " "
                                        << outcome.calls[0].zone << " " << outcome.calls[0].value;
    EXPECT_TRUE(inRange(outcome.calls[0])) << name;
    EXPECT_EQ(outcome.printed, "") << name;
  }
  // Every command of the protocol table is called by some row.
  EXPECT_EQ(called, protocolCommands());
}

TEST(FrontEndTest, MalformedRequestsShowTheUsageScreen) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"1", "b", "10", "x"},
      {"3"},
      {"all"},
      {""},
      {"blink"},
      {"on", "all"},
      {"2", "white", "x"},
      {"d", "++"},
      {"b", ""},
      {"b", "0"},
      {"b", "20"},
      {"b", "5 "},
      {"c", ""},
      {"c", "256"},
      {"c", "-1"},
      {"5", "on"},
      {"-1", "on"},
      {"99999999999", "on"},
      {"2.0", "on"},
      {"+", "on"},
      {"c", "#fff"},
      {"c", "#gggggg"},
      {"c", "#1234567"},
      {"c", "ff0000"},
      {"c", "#ff 000"},
      {"c", "100000"},
      {"c", "grey"},
      {"c", "royal_blue"},
      {"c", "royal--blue"},
      {"c", "-red"},
      {"c", "redd"},
      {"c", "re"},
      {"c", "whit"},
      {"c", "w"},
      {"colour"},
      {"colours", "1"},
      {"c", "cyanblue"},
      {"b", "0%"},
      {"b", "101%"},
      {"b", "50.5%"},
      {"b", "%"},
      {"b", "-50%"},
      {"b", "50 %"},
      {"b", "50% "},
      {"b", "50%%"},
      {"b", "1000000000000%"},
      {"b", "red"},
      {"c", "50%"},
      {"3", "night", "3"},
      {"n", "+"},
  };
  for (const auto& arguments : cases) {
    const Outcome outcome = runFrontEnd(arguments);
    const std::string name = testing::PrintToString(arguments);
    EXPECT_EQ(outcome.status, 1) << name;
    EXPECT_TRUE(outcome.calls.empty()) << name;
    EXPECT_NE(outcome.printed.find(UsageLine), std::string::npos) << name;
  }
}

// The brightness level of a percentage, in floating point: the tool's own sums are whole
// numbers only.
TEST(FrontEndTest, EveryPercentageIsItsLevel) {
  for (int percent = 1; percent <= 100; ++percent) {
    const int level = std::max(1, static_cast<int>(std::lround(percent * 19 / 100.0)));
    const Outcome outcome = runFrontEnd({"2", "b", std::to_string(percent) + "%"});
    ASSERT_EQ(outcome.calls.size(), 1u) << percent;
    EXPECT_EQ(outcome.calls[0], (RecordedCall{"brightness", 2, level})) << percent << "%";
  }
}

/// The hue of `rgb` in degrees, by the usual formula, in floating point.
double hueDegrees(int red, int green, int blue) {
  const double r = red / 255.0;
  const double g = green / 255.0;
  const double b = blue / 255.0;
  const double largest = std::max({r, g, b});
  const double spread = largest - std::min({r, g, b});
  double hue = 0;
  if (largest == r) {
    hue = std::fmod((g - b) / spread + 6, 6);
  } else if (largest == g) {
    hue = (b - r) / spread + 2;
  } else {
    hue = (r - g) / spread + 4;
  }
  return hue * 60;
}

// Every colour of a coarse grid over the RGB cube, and every hue of the fully saturated ones,
// against (176 - round(H * 256 / 360)) mod 256.
TEST(FrontEndTest, EveryRGBColourIsItsHue) {
  std::vector<std::array<int, 3>> colours;
  for (int red = 0; red < 256; red += 15) {
    for (int green = 0; green < 256; green += 17) {
      for (int blue = 0; blue < 256; blue += 51) colours.push_back({red, green, blue});
    }
  }
  for (int step = 0; step < 256; ++step) {
    colours.push_back({255, step, 0});
    colours.push_back({255 - step, 255, 0});
    colours.push_back({0, 255, step});
    colours.push_back({0, 255 - step, 255});
    colours.push_back({step, 0, 255});
    colours.push_back({255, 0, 255 - step});
    colours.push_back({step, 1, 0});
  }
  for (const auto& [red, green, blue] : colours) {
    if (red == green && green == blue) continue;
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02X%02x", red, green, blue);
    const long steps = std::lround(hueDegrees(red, green, blue) * 256 / 360);
    const int expected = static_cast<int>(((176 - steps) % 256 + 256) % 256);
    const Outcome outcome = runFrontEnd({"c", text});
    ASSERT_EQ(outcome.calls.size(), 1u) << text;
    EXPECT_EQ(outcome.calls[0], (RecordedCall{"color", 0, expected})) << text;
  }
}

TEST(FrontEndTest, AGreyIsRefusedNamingWhite) {
  for (const char* grey : {"#000000", "#808080", "#ffffff", "#FfFfFf"}) {
    const Outcome outcome = runFrontEnd({"2", "c", grey});
    std::string upper = grey;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(outcome.status, 1) << grey;
    EXPECT_TRUE(outcome.calls.empty()) << grey;
    EXPECT_EQ(outcome.printed,
              "Color " + upper + " is a grey, which has no hue; use WHITE for white light.\n");
  }
}

TEST(FrontEndTest, AFailedCommandIsStatusOneWithoutTheUsageScreen) {
  const Outcome outcome = runFrontEnd({"2", "b", "10"}, false);
  EXPECT_EQ(outcome.status, 1);
  ASSERT_EQ(outcome.calls.size(), 1u);
  EXPECT_EQ(outcome.printed, "");
}

}  // namespace
