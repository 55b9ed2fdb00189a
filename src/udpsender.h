// The link to the bridge: its settings, the configuration file, and the datagram.
#ifndef ORVINTA_UDPSENDER_H_
#define ORVINTA_UDPSENDER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils.h"

/// The bridge address used when the configuration file does not name one.
extern const char* const DefaultAddress;

/// The configuration file, looked up in the current working directory.
extern const char* const ConfigFileName;

/// Sends three-byte command datagrams (command, parameter, 0x55) to the bridge over UDP.
class UDPSender {
 public:
  /// Where a datagram went: the bridge's IPv4 address (in network byte order) and UDP port.
  struct Destination {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
  };

  /// How often a datagram goes: as the repeat line of the file says, or once, for a command
  /// that the bridge takes as a step from the last (disco and its speeds), which every copy
  /// would take again.
  enum class Copies { AsConfigured, One };

  /// The most copies of a datagram the repeat line may ask for.
  static constexpr std::int32_t MaxRepeat = 10;

  /// The built-in defaults: `DefaultAddress`, port 8899, verbose off, each datagram once.
  UDPSender();

  /// Exactly the given settings, each datagram once; an address is at most 255 bytes, as a
  /// configuration line.
  UDPSender(std::string_view bridgeAddress, std::uint32_t bridgePort, bool verboseReport);

  /// The built-in defaults, overridden by what `readConfig(configFileName)` finds.
  explicit UDPSender(const char* configFileName);

  /// Fills the settings from the file `fileName` (address, port, verbose switch, and an
  /// optional fourth line `repeat N`), printing a note when it is missing or too short. The
  /// port and the verbose switch are the first word of their lines, so a carriage return or a
  /// comment after them is ignored; a fourth line whose first word is not `repeat` is too.
  /// Settings it cannot read keep their values; after a read error (the file opened but could
  /// not be read) all of them do, since what was read may be half a file. Returns true only
  /// when all three lines were read and the port converted.
  bool readConfig(const char* fileName);

  /// Sends one datagram with these settings, to the address up to its first white space, as
  /// many times as the repeat setting says, 100 ms apart; first it waits for the bridge's turn
  /// (see releaseBridge()), and when it waited for another run, it reads `ConfigFileName`
  /// again, with its notes but for the one its first reading printed, and sends as it now says.
  /// Returns true when every copy was handed to the network; refuses, with a message, an address
  /// that is not four decimal numbers 0 to 255 without leading zeros, a port outside 1-65535, or a
  /// repeat count outside 1-10.
  [[nodiscard]] bool send(std::uint8_t command, std::uint8_t parameter) const;

  /// Sends one datagram with settings read anew from `ConfigFileName`, printing
  /// "Failed to send command to LED bulb" when it does not go out. Returns whether every copy
  /// went out, and where to in `sentTo`, when given, once any copy went.
  static bool sendCommand(std::uint8_t command, std::uint8_t parameter,
                          Destination* sentTo = nullptr);

  /// As sendCommand(), for the second datagram of a command, whose first was `selection` (the
  /// zone's ON or OFF): when another run took the bridge's turn in between, `selection` goes
  /// again first, and the pause. With `selected` (a command that acts on the zone the first
  /// datagram chose), when the file now names another bridge than `selected`, the datagram is
  /// held back with a message saying so, since that bridge would act on whatever zone it
  /// selected last.
  static bool sendCommandAfter(const Destination* selected, std::uint8_t selection,
                               std::uint8_t command, std::uint8_t parameter, Copies copies);

  /// Ends this run's turn at the bridge. From its first datagram to a bridge until this, the
  /// run holds that bridge's lock, shared by every run on the machine, so that no other run's
  /// datagram comes between a zone's ON and its command; and no datagram goes to a bridge less
  /// than 100 ms after the last one, whichever run sent it. With `exiting`, the run ends at
  /// once, and its exit lets go of the lock.
  static void releaseBridge(bool exiting = false);

  /// The bridge's IPv4 address, as text.
  [[nodiscard]] std::string_view getAddress() const { return {address, addressLength}; }
  /// The bridge's UDP port, as stored (only its low 16 bits would reach the socket).
  [[nodiscard]] std::uint32_t getPort() const { return port; }
  /// Whether every datagram and socket failure is reported.
  [[nodiscard]] bool isVerbose() const { return verbose; }
  /// How many copies of each datagram go, as stored (send() refuses one outside 1-10).
  [[nodiscard]] std::int32_t getRepeat() const { return repeat; }

 private:
  /// One datagram to send, and how.
  struct Request {
    std::uint8_t command = 0;
    std::uint8_t parameter = 0;
    Copies copies = Copies::AsConfigured;
    /// When given, the datagram is held back unless it goes there.
    const Destination* required = nullptr;
    /// The first datagram's code, to send again when the turn was lost, or -1.
    int selection = -1;
    /// When given, where the datagram went.
    Destination* sentTo = nullptr;
    /// Whether the file is read again after a wait for another run.
    bool readAgain = false;
  };

  /// send() as `request` says.
  [[nodiscard]] bool send(const Request& request) const;
  /// send() with settings read anew from `ConfigFileName`, saying when it did not go out.
  static bool sendFromFile(const Request& request);
  /// The note a reading of the file printed, when its file was missing or fell short.
  enum class Note : unsigned char { None, NoFile, Unreadable, NoAddress, NoPort };
  /// readConfig(), printing its note unless it is `said`, the one printed already.
  bool readConfig(const char* fileName, Note said);

  /// Room for the longest line the configuration file gives.
  static constexpr std::size_t LineCapacity = 255;

  // Of each text below, only its first `...Length` bytes are ever set or read.
  char address[LineCapacity];
  std::size_t addressLength = 0;
  std::uint32_t port;
  bool verbose;
  /// The port as written in the configuration file, for the message that refuses it; empty
  /// when the port did not come from a file.
  char portText[LineCapacity];
  std::size_t portTextLength = 0;
  std::int32_t repeat = 1;
  /// What the last reading of the file printed.
  Note note = Note::None;
  /// The count as written on the repeat line, for the message that refuses it.
  char repeatText[LineCapacity];
  std::size_t repeatTextLength = 0;
};

/// ADDRESS:PORT of a bridge, as the messages write them.
Utils::Text describe(const UDPSender::Destination& destination);

#endif  // ORVINTA_UDPSENDER_H_
