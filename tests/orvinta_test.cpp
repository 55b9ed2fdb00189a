// The command line, through the real front end linked against a recorder of the command set:
// which command function each argument list calls, with which zone and value, or the usage
// screen and status 1. Nothing is sent.
#include <gtest/gtest.h>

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
    if (!command.empty() && command[0] != '#' && command != "level") commands.insert(command);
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
  };
  for (const auto& arguments : cases) {
    const Outcome outcome = runFrontEnd(arguments);
    const std::string name = testing::PrintToString(arguments);
    EXPECT_EQ(outcome.status, 1) << name;
    EXPECT_TRUE(outcome.calls.empty()) << name;
    EXPECT_NE(outcome.printed.find(UsageLine), std::string::npos) << name;
  }
}

TEST(FrontEndTest, AFailedCommandIsStatusOneWithoutTheUsageScreen) {
  const Outcome outcome = runFrontEnd({"2", "b", "10"}, false);
  EXPECT_EQ(outcome.status, 1);
  ASSERT_EQ(outcome.calls.size(), 1u);
  EXPECT_EQ(outcome.printed, "");
}

}  // namespace
