// A run's turn at a bridge: the lock that every run on the machine takes before it sends to
// that bridge, so that no other run's datagram comes between a zone's ON and its command, and
// the time of the last datagram to it, which the next datagram waits 100 ms after, whichever
// run sends it.
#ifndef ORVINTA_TURN_H_
#define ORVINTA_TURN_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "udpsender.h"

/// The lock file of one bridge, and this run's place in it. A run has at most one turn at a
/// time; taking another bridge's gives up the first.
class Turn {
 public:
  /// What came of the wait before a datagram.
  enum class Start {
    /// The datagram may go: the turn is this run's, as it was.
    Held,
    /// Another run had taken the turn while this one was stopped or stuck, and this run has
    /// waited for a turn of its own again: other runs may have sent since its last datagram.
    Retaken,
  };

  /// Takes the turn at `bridge`, unless this run holds it already, waiting while another run
  /// holds it and shows that it is alive; says so, once in a run, when it cannot take it.
  /// Returns whether it waited for another run. `address` is the bridge's address as four
  /// decimal numbers 0 to 255 without leading zeros, the one way to write it, which names the
  /// lock.
  bool take(const UDPSender::Destination& bridge, std::string_view address);

  /// Waits until 100 ms after the last datagram to the bridge, and until this run's turn is
  /// its own again if another run took it meanwhile; then records that a datagram goes now,
  /// before it goes, so that a run killed while it sends still leaves its time.
  Start beforeSend();

  /// Says how the datagram announced by beforeSend() went: one that did not go out costs the
  /// next datagram no spacing.
  void afterSend(bool sent);

  /// Ends the turn. A run whose times could not be written keeps the lock until 100 ms after
  /// its last datagram, so that the next run still keeps the spacing. With `exiting`, the run
  /// ends at once, and its exit, which closes every file, lets go of the lock.
  void release(bool exiting = false);

  /// The longest a live run can hold a turn: ten copies of each of two datagrams, 100 ms
  /// apart, and the pause between them, on a slow emulated CPU. A holder is passed after it.
  static constexpr std::int64_t LongestTurnNs = 3'000'000'000;
  /// How long a holder may show no sign of life before it is passed as stopped or stuck.
  static constexpr std::int64_t HolderSilenceNs = 1'000'000'000;

 private:
  /// The lock file's record as read: its bytes, which only their first `size` are.
  struct Record {
    char bytes[64];
    std::size_t size = 0;
    /// Why it could not be read (no file, a read error), or 0.
    int error = 0;
  };

  /// How a wait for the lock of one generation ended: with the lock, with the others gone on to
  /// a later generation, with its holder passed, or with an error (in `failure`).
  enum class Wait { Got, Moved, Pass, Failed };

  /// Opens the lock file of the bridge at `address` where every run meets; returns why there is
  /// none, or nullptr.
  const char* open(std::string_view address);
  /// Takes the lock of the turns' generation, waiting; returns why it goes on without.
  const char* acquire();
  /// Waits for the lock of generation `expected` while its holder shows that it is alive.
  Wait waitFor(std::int64_t expected);
  /// Takes the lock of generation `number` without waiting; returns 0, EWOULDBLOCK while
  /// another run holds it, or the error. Generation 0's is the lock file's flock, which a
  /// descriptor open only for reading takes too, and a read lock of byte 0 that names its
  /// holder; a later one's is a write lock of the file's byte at that number, held by this
  /// run, so that no other name in the shared folder can stand in for it.
  [[nodiscard]] int tryLock(std::int64_t number) const;
  void unlock(std::int64_t number) const;
  /// The process that holds generation `number`'s lock, where the kernel names it; else 0.
  [[nodiscard]] int holding(std::int64_t number) const;
  [[nodiscard]] Record read() const;
  /// Takes `sentAt`, which another run recorded, as the last datagram's time, and has the next
  /// datagram wait until 100 ms after it.
  void spaceFrom(std::int64_t sentAt);
  /// Whether the next datagram must wait for the datagram whose time `record` holds, one less
  /// than a spacing before `now` that this run did not write; if so, has it wait. A time later
  /// than `now`, which no run of this clock can have written, was counted when the turn began.
  bool sentSince(const Record& record, std::int64_t now);
  /// Whether `record`, which names another generation, names one that nobody took from this
  /// run: no run holds that generation's lock, and no datagram has gone since this run's own
  /// (or since the record it took its turn from). A program that writes another generation
  /// into the record while no run passes this one's takes no turn from it.
  [[nodiscard]] bool untaken(const Record& record) const;
  /// Whether `record` holds this run's holder number; and (`hasOwnTime`) the time of the last
  /// datagram as this run last wrote or read it.
  [[nodiscard]] bool namesHolder(const Record& record) const;
  [[nodiscard]] bool hasOwnTime(const Record& record) const;
  /// Whether `record`, which names this run's turn, holds the times and the sign of life of
  /// another run since this one wrote its own.
  [[nodiscard]] bool timesOfAnother(const Record& record) const;
  /// Whether the generation `record` names is held by the process this run passed for holding
  /// its turn too long: what that process writes into the record takes no turn from this run.
  [[nodiscard]] bool heldByPassed(const Record& record) const;
  /// Whether `record` names this run's generation.
  [[nodiscard]] bool isGeneration(const Record& record) const;
  /// Writes this run's holder number, and its generation unless the record `named` it, into
  /// the record it took the turn from, `record` (a whole one), or else the whole record.
  /// Returns whether it was written.
  bool announce(const Record& record, bool named);
  /// Writes `sentAt` as the last datagram's time and, while this run holds the lock, its sign
  /// of life. Returns whether it was written.
  bool write(std::int64_t sentAt);
  /// Writes again the time of the datagram just sent, or of the one before it when it did not
  /// go: nothing but the times, and only while the turn is still this run's.
  void writeTimes(std::int64_t sentAt);
  /// Waits until the next datagram may go; returns the time then.
  std::int64_t waitForSpacing();
  void close();

  // Wider fields first, so that the run's state packs without padding.
  /// The generation of this run's turn, whose lock it holds while `held`.
  std::int64_t generation = 0;
  /// The generation that `own` names.
  std::int64_t ownGeneration = 0;
  /// The last datagram's time before the one announced, for a send that fails.
  std::int64_t sentBefore = -1;
  /// When the next datagram may go, -1 for at once.
  std::int64_t nextAt = -1;
  /// When the last datagram to the bridge went, this run's own once it has sent, and
  /// (`recorded`) whether its time is in the file.
  std::int64_t lastSentAt = -1;
  /// Since when this run has waited for the turn of the process `holderProcess` (0 where the
  /// kernel does not name it), across generations; -1 before it waits.
  std::int64_t processSince = -1;
  /// The record as it was when its holder was judged silent, and (`judgedSilent`) whether the
  /// last holder passed was judged so, not as one that held too long.
  Record judged{};
  /// The bridge's lock file, which holds its record.
  int fd = -1;
  int failure = 0;
  int holderProcess = 0;
  /// The process this run passed last for holding its turn too long, where the kernel named it.
  int passedProcess = 0;
  UDPSender::Destination at;
  bool taken = false;
  bool told = false;
  bool writable = false;
  bool held = false;
  bool waited = false;
  bool judgedSilent = false;
  /// Whether this run's times are in the record of its turn, and (`intruded`) whether another
  /// run's came after them in this turn.
  bool wroteTimes = false;
  bool intruded = false;
  /// Whether the record could not be made to name this run's generation: its turn stands
  /// while the record is byte for byte `judged`.
  bool unnamed = false;
  bool recorded = true;
  /// The record as this run writes it while it holds the lock, and a zero byte after it: its
  /// times are set as it writes, its generation (`ownGeneration`) and holder number as it takes
  /// the lock.
  char own[63] = "00000000000000000000 00000000000000000000 000000000 000000000\n";
};

#endif  // ORVINTA_TURN_H_
