/*
 * Checks how a UDPSender gets its settings from a configuration file and what it then sends or
 * refuses. The file tests write a scratch file, run readConfig and compare the printed notes and
 * the settings. The sending tests bind a LoopbackReceiver, aim a sender at its port and read back
 * the datagrams, so a refusal shows as an empty list as well as a message. Taking the captured
 * output ends the capture, so a new one is started before the next comparison.
 */
#include "udpsender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string DefaultNotes =
    "Unable to open {file} for reading!\nUsing default address (192.168.1.100) and port (8899).\n";

/// Replaces the placeholder {file} in an expected message with the file's real path.
std::string withName(std::string text, const std::string& name) {
  const std::string placeholder = "{file}";
  // The search resumes after the inserted name, so a name that itself held {file} would not be
  // expanded again without end.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + name.size())) {
    text.replace(at, placeholder.size(), name);
  }
  return text;
}

TEST(UDPSenderTest, DefaultsAreTheBuiltInBridge) {
  const UDPSender sender;
  EXPECT_EQ(sender.getAddress(), "192.168.1.100");
  EXPECT_EQ(sender.getPort(), 8899u);
  EXPECT_FALSE(sender.isVerbose());
  EXPECT_STREQ(ConfigFileName, "orvinta0.conf");
}

TEST(UDPSenderTest, ReadConfigFollowsTheThreeLineRules) {
  struct Case {
    const char* name;
    std::string contents;
    bool result;
    std::string address;
    std::uint32_t port;
    bool verbose;
    std::string notes;
  };
  const std::string longLine(255, '7');
  // The result is true when address, port and third line were all read, and what was read before a
  // failure stays: with no third line the result is false but port 9000 is kept. An empty port
  // line gives 0, and -1 wraps to 4294967295. In the last case the first 255 of 300 bytes become
  // the address and the other 45 are taken for the port line; they are no number, so the port
  // stays 8899.
  const Case cases[] = {
      {"empty", "", false, "192.168.1.100", 8899, false,
       "Failed to read address from {file}. Using default address (192.168.1.100).\n"},
      {"address only", "127.0.0.2\n", false, "127.0.0.2", 8899, false,
       "Failed to read port number from {file}. Using default port (8899).\n"},
      {"address without line feed", "127.0.0.2", false, "127.0.0.2", 8899, false,
       "Failed to read port number from {file}. Using default port (8899).\n"},
      {"empty address", "\n9000\n\n", true, "", 9000, false, ""},
      {"no verbose line", "127.0.0.2\n9000\n", false, "127.0.0.2", 9000, false, ""},
      {"verbose", "127.0.0.2\n9000\nverbose\n", true, "127.0.0.2", 9000, true, ""},
      {"verbose upper case, no line feed", "127.0.0.2\n9000\nVERBOSE", true, "127.0.0.2", 9000,
       true, ""},
      {"verbose with a space", "127.0.0.2\n9000\nverbose \n", true, "127.0.0.2", 9000, true, ""},
      {"verbose with blanks and a comment", "127.0.0.2\n9000\n\t verbose # on\n", true, "127.0.0.2",
       9000, true, ""},
      {"verbose as part of a word", "127.0.0.2\n9000\nverbosely\n", true, "127.0.0.2", 9000, false,
       ""},
      {"quiet", "127.0.0.2\n9000\nquiet\n", true, "127.0.0.2", 9000, false, ""},
      {"empty verbose line", "127.0.0.2\n9000\n\n", true, "127.0.0.2", 9000, false, ""},
      {"bad port skips verbose", "127.0.0.2\n9000x\nverbose\n", false, "127.0.0.2", 8899, false,
       ""},
      {"trailing space in port", "127.0.0.2\n9000 \nverbose\n", true, "127.0.0.2", 9000, true, ""},
      {"comment after port", "127.0.0.2\n9000 # bridge port\nverbose\n", true, "127.0.0.2", 9000,
       true, ""},
      {"tab after port", "127.0.0.2\n9000\t5987\nverbose\n", true, "127.0.0.2", 9000, true, ""},
      {"verbose on the port line", "127.0.0.2\nverbose\n", false, "127.0.0.2", 8899, false, ""},
      {"blank port line", "127.0.0.2\n  \t\nverbose\n", true, "127.0.0.2", 0, true, ""},
      {"leading spaces in port", "127.0.0.2\n   9000\nverbose\n", true, "127.0.0.2", 9000, true,
       ""},
      {"empty port line", "127.0.0.2\n\nverbose\n", true, "127.0.0.2", 0, true, ""},
      {"negative port", "127.0.0.2\n-1\n\n", true, "127.0.0.2", 4294967295u, false, ""},
      {"carriage returns", "127.0.0.2\r\n9000\r\nverbose\r\n", true, "127.0.0.2\r", 9000, true, ""},
      {"later lines ignored", "127.0.0.2\n9000\nverbose\n127.0.0.3\n1\n", true, "127.0.0.2", 9000,
       true, ""},
      {"NUL ends a line", std::string("127.0.0.2\0junk\n9000\0x\nverbose\n", 31), true, "127.0.0.2",
       9000, true, ""},
      // The line feed of a 255-byte line is read as the port line; the port line becomes line 3.
      {"255-byte first line", longLine + "\n9000\nverbose\n", true, longLine, 0, false, ""},
      {"300-byte first line", std::string(300, 'a') + "\n9000\nverbose\n", false,
       std::string(255, 'a'), 8899, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory and a new sender for each case, so that no setting carries over from the
    // case before.
    const TempDir dir;
    const std::string name = dir.write("orvinta0.conf", c.contents);
    UDPSender sender;
    testing::internal::CaptureStdout();
    EXPECT_EQ(sender.readConfig(name.c_str()), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), withName(c.notes, name));
    EXPECT_EQ(sender.getAddress(), c.address);
    EXPECT_EQ(sender.getPort(), c.port);
    EXPECT_EQ(sender.isVerbose(), c.verbose);
  }
}

// The repeat line is the file's fourth: after the third line feed, however long the third line
// is, and whatever the port line holds.
TEST(UDPSenderTest, TheRepeatLineIsTheFourthLine) {
  struct Case {
    const char* name;
    std::string contents;
    std::int32_t repeat;
  };
  // The lengths 254, 255 and 1000 lie on both sides of the point where a first line is split in
  // the test above. In the case with 255 spaces, "repeat 9" is still part of the third line, so
  // the repeat stays 1.
  const Case cases[] = {
      {"plain", "127.0.0.2\n9000\n\nrepeat 3\n", 3},
      {"a third line of 254 bytes", "127.0.0.2\n9000\n" + std::string(254, 'v') + "\nrepeat 4\n",
       4},
      {"of 255 bytes", "127.0.0.2\n9000\n" + std::string(255, 'v') + "\nrepeat 5\n", 5},
      {"of 1000 bytes", "127.0.0.2\n9000\n" + std::string(1000, 'v') + "\nrepeat 6\n", 6},
      {"a long third line that holds the word",
       "127.0.0.2\n9000\n" + std::string(255, ' ') + "repeat 9\n", 1},
      {"a port that is no number", "127.0.0.2\nport\nverbose\nrepeat 7\n", 7},
      {"no fourth line after a long third", "127.0.0.2\n9000\n" + std::string(600, 'v'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    UDPSender sender;
    testing::internal::CaptureStdout();
    // The result is not checked because it differs between the cases: a port that is no number
    // makes it false.
    sender.readConfig(dir.write("orvinta0.conf", c.contents).c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sender.getRepeat(), c.repeat);
  }
}

TEST(UDPSenderTest, ReadConfigKeepsTheSettingsItCannotRead) {
  const TempDir dir;
  // Settings unlike the built-in ones, so that keeping them can be told from falling back to the
  // defaults.
  UDPSender sender("127.0.0.9", 1234, true);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(sender.readConfig(dir.file("missing.conf").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            withName(DefaultNotes, dir.file("missing.conf")));
  EXPECT_EQ(sender.getAddress(), "127.0.0.9");
  EXPECT_EQ(sender.getPort(), 1234u);
  EXPECT_TRUE(sender.isVerbose());

  EXPECT_FALSE(sender.readConfig(dir.write("bad-port.conf", "127.0.0.8\nport\nverbose\n").c_str()));
  EXPECT_EQ(sender.getAddress(), "127.0.0.8");
  EXPECT_EQ(sender.getPort(), 1234u);
  EXPECT_TRUE(sender.isVerbose());
}

TEST(UDPSenderTest, ReadConfigOfADirectoryIsAReadErrorThatKeepsTheSettings) {
  const TempDir dir;
  UDPSender sender("127.0.0.9", 1234, true);
  testing::internal::CaptureStdout();
  // An empty name gives the directory's own path with a slash at the end. On Linux a directory can
  // be opened for reading but not read, so this gets past the open and fails at the read, which
  // has a message of its own.
  EXPECT_FALSE(sender.readConfig(dir.file("").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            withName("Unable to read {file}!\n"
                     "Using default address (192.168.1.100) and port (8899).\n",
                     dir.file("")));
  EXPECT_EQ(sender.getAddress(), "127.0.0.9");
  EXPECT_EQ(sender.getPort(), 1234u);
  EXPECT_TRUE(sender.isVerbose());
}

TEST(UDPSenderTest, SendDeliversTheThreeBytes) {
  const LoopbackReceiver receiver;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(UDPSender("127.0.0.1", receiver.port(), false).send(0x4E, 0x0E));
  EXPECT_TRUE(UDPSender("127.0.0.1", receiver.port(), true).send(0x40, 0xC8));
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "Sent UDP command 0x40 0xc8 0x55 to 127.0.0.1:" + std::to_string(receiver.port()) + "\n");
  // The two arguments are followed by a closing 0x55. None of these bytes is zero, so plain
  // literals hold them whole.
  const std::vector<std::string> expected = {"\x4E\x0E\x55", "\x40\xC8\x55"};
  EXPECT_EQ(receiver.receive(), expected);
}

TEST(UDPSenderTest, SendIgnoresWhatFollowsWhiteSpaceInTheAddress) {
  const LoopbackReceiver receiver;
  // readConfig leaves a carriage return on the address when the file has CRLF line ends, so send
  // has to stop at the first white space.
  const char* const addresses[] = {"127.0.0.1\r", "127.0.0.1 # kitchen", "127.0.0.1\tx",
                                   "127.0.0.1 010"};
  testing::internal::CaptureStdout();
  for (const char* address : addresses) {
    EXPECT_TRUE(UDPSender(address, receiver.port(), false).send(0x42, 0)) << address;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The middle byte is zero, so the length 3 is given; without it the string would end after 0x42.
  EXPECT_EQ(receiver.receive(),
            std::vector<std::string>(std::size(addresses), std::string("\x42\x00\x55", 3)));
}

TEST(UDPSenderTest, SendRefusesWhatWouldGoElsewhere) {
  struct Case {
    std::string address;
    std::uint32_t port;
    std::string message;
  };
  const LoopbackReceiver receiver;
  const Case cases[] = {
      {"", receiver.port(), "Invalid bridge address ()."},
      {"bridge", receiver.port(), "Invalid bridge address (bridge)."},
      {"127.0.0.256", receiver.port(), "Invalid bridge address (127.0.0.256)."},
      {"255.255.255.255x", receiver.port(), "Invalid bridge address (255.255.255.255x)."},
      // The C library's legacy forms, each of which names some other host than it seems to.
      {"127.0.0.010", receiver.port(), "Invalid bridge address (127.0.0.010)."},
      {"127.000.000.001", receiver.port(), "Invalid bridge address (127.000.000.001)."},
      {"127.1", receiver.port(), "Invalid bridge address (127.1)."},
      {"0x7f000001", receiver.port(), "Invalid bridge address (0x7f000001)."},
      {"2130706433", receiver.port(), "Invalid bridge address (2130706433)."},
      {"127.0.0.0x1", receiver.port(), "Invalid bridge address (127.0.0.0x1)."},
      {" 127.0.0.1", receiver.port(), "Invalid bridge address ( 127.0.0.1)."},
      {"bridge", 0, "Invalid bridge address (bridge)."},
      {"127.0.0.1", 0, "Invalid port number (0), must be in the range 1-65535."},
      {"127.0.0.1", 65536u + receiver.port(),
       "Invalid port number (" + std::to_string(65536u + receiver.port()) +
           "), must be in the range 1-65535."},
      {"127.0.0.1", 4294967295u, "Invalid port number (4294967295), must be in the range 1-65535."},
  };
  for (const Case& c : cases) {
    for (const bool verbose : {false, true}) {
      testing::internal::CaptureStdout();
      EXPECT_FALSE(UDPSender(c.address, c.port, verbose).send(0x42, 0));
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message + "\n");
    }
  }
  // One look at the end covers all the attempts, since datagrams wait in the socket until they are
  // read.
  EXPECT_TRUE(receiver.receive().empty());
}

TEST(UDPSenderTest, SendNamesARefusedPortAsWritten) {
  struct Case {
    std::string line;
    std::string shown;
  };
  // The 32-bit port number would not do for the message: -5 wraps to 4294967291, and 99999999999
  // does not fit. White space around the number and the text after it are left out, and an empty
  // line is shown as 0.
  const Case cases[] = {
      {"-5", "-5"},       {"  70000 # port", "70000"},    {"+0", "+0"},   {"", "0"},
      {"65536", "65536"}, {"99999999999", "99999999999"}, {"-0\r", "-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TempDir dir;
    UDPSender sender;
    // Read whole, so that nothing can fall back to the built-in bridge and its valid port.
    ASSERT_TRUE(
        sender.readConfig(dir.write("orvinta0.conf", "127.0.0.1\n" + c.line + "\n\n").c_str()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sender.send(0x42, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid port number (" + c.shown + "), must be in the range 1-65535.\n");
  }
}

TEST(UDPSenderTest, VerboseReportNamesTheAddressAsUsed) {
  const LoopbackReceiver receiver;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(UDPSender("127.0.0.1\r", receiver.port(), true).send(0x42, 0));
  EXPECT_TRUE(UDPSender("127.0.0.1 # kitchen", receiver.port(), true).send(0x42, 0));
  // The address is shown as far as the first white space, and a zero byte as 0x0, without padding.
  const std::string line =
      "Sent UDP command 0x42 0x0 0x55 to 127.0.0.1:" + std::to_string(receiver.port()) + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
  EXPECT_EQ(receiver.receive().size(), 2u);
}

TEST(UDPSenderTest, AZoneCommandGoesOnlyToTheWholeDestinationThatSelectedIt) {
  const LoopbackReceiver receiver;
  const TempDir directory;
  // sendCommandAfter is static and is passed no current bridge, so it takes that from this file,
  // found by its relative name in the working directory.
  directory.write("orvinta0.conf", "127.0.0.1\n" + std::to_string(receiver.port()) + "\n\n");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(directory.file(""));
  const std::uint16_t port = receiver.port();
  const std::string here = "127.0.0.1:" + std::to_string(receiver.port());
  struct Case {
    const char* name;
    UDPSender::Destination selected;
    std::string report;
  };
  // An empty report marks the case that must send. Flipping the lowest bit of the port gives a
  // neighbour that cannot equal it, such as 40001 for 40000 and 40000 for 40001.
  const Case cases[] = {
      {"another address, the same port",
       {inet_addr("127.0.0.2"), port},
       "Bridge changed from 127.0.0.2:" + std::to_string(receiver.port()) + " to " + here +
           " after the zone was selected; command not sent.\nFailed to send command to LED "
           "bulb\n"},
      {"the same address, another port",
       {inet_addr("127.0.0.1"), static_cast<std::uint16_t>(port ^ 1)},
       "Bridge changed from 127.0.0.1:" + std::to_string(receiver.port() ^ 1) + " to " + here +
           " after the zone was selected; command not sent.\nFailed to send command to LED "
           "bulb\n"},
      {"the same bridge", {inet_addr("127.0.0.1"), port}, ""},
  };
  for (const Case& one : cases) {
    testing::internal::CaptureStdout();
    const bool sent = UDPSender::sendCommandAfter(&one.selected, 0x47, 0x4E, 0x0E,
                                                  UDPSender::Copies::AsConfigured);
    // Inside the capture, so that anything it printed would show up in the comparison below.
    UDPSender::releaseBridge();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), one.report) << one.name;
    EXPECT_EQ(sent, one.report.empty()) << one.name;
    EXPECT_EQ(receiver.receive(), one.report.empty() ? std::vector<std::string>{"\x4E\x0E\x55"}
                                                     : std::vector<std::string>{})
        << one.name;
  }
  // Must come before the directory is removed at the end of the scope, and later tests in this
  // process share the working directory. The checks above are EXPECT, not ASSERT, so a failed one
  // does not skip this line.
  std::filesystem::current_path(before);
}

}  // namespace
