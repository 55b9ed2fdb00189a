#include "turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "lockfile.h"
#include "utils.h"

namespace {

// A bridge loses a datagram that comes less than this after the one before it.
constexpr std::int64_t SpacingNs = 100'000'000;
// The most a datagram takes to go after its time was recorded.
constexpr std::int64_t SendingNs = 1'000'000;
// How often a run that waits for the bridge looks again: twenty runs at once leave the bridge
// idle no longer than this beyond the spacing between two of them.
constexpr std::int64_t LookAgainNs = 5'000'000;

// A lock file holds one record: the time of the last datagram to the bridge (the monotonic
// clock's nanoseconds, 20 digits), the holder's last sign of life (20 digits: any change of the
// record shows that its holder is alive, whatever clock the reader has), the generation of the
// turns (9 digits) and the number of the holder's turn (9 digits). A record of an older version,
// without the last two, reads as generation 0.
constexpr std::size_t StampDigits = 20;
constexpr std::size_t CountDigits = 9;
constexpr std::size_t SentAt = 0;
constexpr std::size_t AliveAt = SentAt + StampDigits + 1;
constexpr std::size_t GenerationAt = AliveAt + StampDigits + 1;
constexpr std::size_t HolderAt = GenerationAt + CountDigits + 1;
constexpr std::size_t RecordSize = HolderAt + CountDigits + 1;
constexpr std::int64_t CountModulus = 1'000'000'000;
constexpr std::int64_t NoStamp = -1;

/// Whether the `count` bytes at `text` are all decimal digits.
bool areDigits(const char* text, std::size_t count) {
  return std::all_of(text, text + count,
                     [](char byte) { return static_cast<unsigned char>(byte - '0') <= 9; });
}

/// The number of the `count` (at most nine) decimal digits at `text`, or -1 when they are not.
/// In 32 bits, which a 32-bit CPU multiplies in one instruction; one loop for every field, not
/// one unrolled for each.
[[gnu::noinline]] std::int32_t digitsAt(const char* text, std::size_t count) {
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i] - '0'));
    if (digit > 9) return -1;
    number = number * 10 + digit;
  }
  return static_cast<std::int32_t>(number);
}

/// The number of `digits` (nine or twenty) decimal digits at `at` in `bytes`, or NoStamp when
/// they are not. A stamp of 20 digits starts with 0, and is at most INT64_MAX: no other is a
/// time of the monotonic clock.
std::int64_t numberAt(const char* bytes, std::size_t size, std::size_t at, std::size_t digits) {
  if (size < at + digits) return NoStamp;
  const char* text = bytes + at;
  if (digits == CountDigits) return digitsAt(text, CountDigits);
  if (text[0] != '0') return NoStamp;
  // As written: the top two, the next nine and the low nine.
  const std::int32_t top = digitsAt(text, 2);
  const std::int32_t high = digitsAt(text + 2, CountDigits);
  const std::int32_t low = digitsAt(text + 11, CountDigits);
  if (top < 0 || high < 0 || low < 0) return NoStamp;
  constexpr std::uint64_t Billion = 1'000'000'000;
  const std::uint64_t number =
      (static_cast<std::uint64_t>(top) * Billion + static_cast<std::uint64_t>(high)) * Billion +
      static_cast<std::uint64_t>(low);
  return number > static_cast<std::uint64_t>(INT64_MAX) ? NoStamp
                                                        : static_cast<std::int64_t>(number);
}

/// The fields of a record of `size` bytes.
std::int64_t sentOf(const char* bytes, std::size_t size) {
  return numberAt(bytes, size, SentAt, StampDigits);
}
std::int64_t holderOf(const char* bytes, std::size_t size) {
  return numberAt(bytes, size, HolderAt, CountDigits);
}
std::int64_t generationOf(const char* bytes, std::size_t size) {
  // Most often 0, whose digits are compared in place.
  if (size >= GenerationAt + CountDigits &&
      Utils::sameBytes(bytes + GenerationAt, "000000000", CountDigits)) {
    return 0;
  }
  return std::max<std::int64_t>(0, numberAt(bytes, size, GenerationAt, CountDigits));
}

/// Whether generation `later` comes after `earlier`: the numbers go round at CountModulus, and
/// the generations in use at once are a few apart, so one less than half a round ahead is
/// later, and one more is behind: 999999999 comes before 0 and 1, so that a record that names
/// it (written by a program, not by runs passing one another) is passed like any other.
bool isLater(std::int64_t later, std::int64_t earlier) {
  const std::int64_t ahead = (later - earlier + CountModulus) % CountModulus;
  return ahead != 0 && ahead < CountModulus / 2;
}

/// Writes `stamp` (not negative) as 20 digits at `to`: nine, nine and two, each in 32 bits,
/// with no 64-bit division, which a 32-bit CPU has not: the seconds below 2^32 (136 years of
/// uptime) are split in 32 bits.
void putStamp(std::int64_t stamp, char* to) {
  constexpr std::uint64_t Billion = 1'000'000'000;
  const std::uint64_t seconds = Utils::wholeSeconds(stamp);
  Utils::putDigits(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(stamp) - seconds * Billion),
      CountDigits, to + 11);
  const std::uint64_t top =
      seconds >> 32 == 0 ? static_cast<std::uint32_t>(seconds) / Billion : seconds / Billion;
  Utils::putDigits(static_cast<std::uint32_t>(seconds - top * Billion), CountDigits, to + 2);
  Utils::putDigits(static_cast<std::uint32_t>(top), 2, to);
}

/// Writes at `to` the holder number after the one at `from`, as a record has it, or 0 when
/// that is not `valid`: one pass, which neither a copy nor a fill precedes (each a call on a
/// CPU that cannot load a word from any address).
void nextHolder(const char* from, char* to, bool valid) {
  if (!valid) {
    Utils::putDigits(0, CountDigits, to);
    return;
  }
  bool carry = true;
  for (std::size_t i = CountDigits; i-- > 0;) {
    const bool nine = from[i] == '9';
    to[i] = !carry ? from[i] : nine ? '0' : static_cast<char>(from[i] + 1);
    carry = carry && nine;
  }
}

/// When a datagram may go after one whose time another run recorded, which it wrote just before
/// the datagram went.
std::int64_t afterRecorded(std::int64_t sentAt) { return sentAt + SpacingNs + SendingNs; }

/// Whether two records are the same, byte for byte.
bool sameRecord(const char* bytes, std::size_t size, const char* other, std::size_t otherSize) {
  return size == otherSize && std::memcmp(bytes, other, size) == 0;
}

/// A request of `type` for the file's byte at `number`: the lock of a generation above 0, or
/// for 0 the mark that names generation 0's holder.
struct flock generationByte(short type, std::int64_t number) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(number);
  range.l_len = 1;
  return range;
}

}  // namespace

bool Turn::take(const UDPSender::Destination& bridge, std::string_view address) {
  if (taken && bridge.address == at.address && bridge.port == at.port) return false;
  release();
  at = bridge;
  taken = true;
  waited = false;
  nextAt = NoStamp;
  processSince = NoStamp;
  holderProcess = 0;
  passedProcess = 0;
  const char* reason = open(address);
  if (reason == nullptr) reason = acquire();
  if (reason != nullptr && !told) {
    told = true;
    Utils::printLine({"No lock for bridge ", describe(at), " (", reason,
                      "); other runs may send between its datagrams."});
  }
  if (!held) {
    // Without a file to read, or one that cannot be read, the last datagram may have gone just
    // now: the first datagram waits a spacing.
    const Record record = read();
    spaceFrom(record.error != 0 ? Utils::monotonicNow() : sentOf(record.bytes, record.size));
  }
  return waited;
}

Turn::Start Turn::beforeSend() {
  Start start = Start::Held;
  std::int64_t now = 0;
  // Times that others write into the record hold this datagram back for the longest turn at
  // most: a program that writes a fresh one again and again holds it no longer.
  std::int64_t deferredUntil = NoStamp;
  for (;;) {
    now = waitForSpacing();
    if (deferredUntil == NoStamp) deferredUntil = now + LongestTurnNs;
    // Checked after every wait, just before the send: a run stopped anywhere before it may
    // have been passed meanwhile.
    if (!held) break;
    const Record record = read();
    // A record that cannot be read leaves the turn as it was.
    const bool kept =
        record.error != 0 || isGeneration(record) ||
        (unnamed && sameRecord(record.bytes, record.size, judged.bytes, judged.size)) ||
        untaken(record);
    // Nor does what the holder passed for holding too long writes, its times included.
    if (!kept && heldByPassed(record)) break;
    if (kept) {
      // Another run's times, its sign of life too, in the record of this run's turn: a run
      // passed while stopped after its last look has sent its one datagram meanwhile, which
      // may have selected another zone. The selection goes again first, once in a turn, and
      // 100 ms after that look.
      if (!intruded && timesOfAnother(record)) {
        intruded = true;
        start = Start::Retaken;
        nextAt = std::max(nextAt, now + SpacingNs);
        continue;
      }
      // A run without the lock may have sent meanwhile, and left its time: this datagram
      // waits for it too.
      if (now > deferredUntil || !sentSince(record, now)) break;
      continue;
    }
    // Another run's turn may be under way: wait for a turn again, in whichever generation the
    // others are now.
    unlock(generation);
    held = false;
    acquire();
    start = Start::Retaken;
  }
  // The time read after the wait is the datagram's: what comes between it and the send is one
  // read of the record, well within the margin the next run allows for.
  sentBefore = lastSentAt;
  lastSentAt = now;
  write(lastSentAt);
  return start;
}

bool Turn::namesHolder(const Record& record) const {
  return record.size >= HolderAt + CountDigits &&
         Utils::sameBytes(record.bytes + HolderAt, own + HolderAt, CountDigits);
}

bool Turn::hasOwnTime(const Record& record) const {
  return record.size >= StampDigits && Utils::sameBytes(record.bytes, own + SentAt, StampDigits);
}

bool Turn::untaken(const Record& record) const {
  // No datagram since this run's own, or since the record it took the turn from; and this
  // run's holder number: a passer's record whose times this run wrote over, stopped between
  // its look after a slow send and that write, names the passer's.
  if (!hasOwnTime(record) || !namesHolder(record)) return false;
  const std::int64_t named = generationOf(record.bytes, record.size);
  if (named == 0) return false;
  struct flock range = generationByte(F_WRLCK, named);
  return ::fcntl(fd, F_GETLK, &range) == 0 && range.l_type == F_UNLCK;
}

bool Turn::timesOfAnother(const Record& record) const {
  // Once this run's own times are in the record: a run without the lock writes a time alone.
  return wroteTimes && recorded && record.error == 0 && record.size >= RecordSize &&
         !Utils::sameBytes(record.bytes + AliveAt, own + AliveAt, StampDigits) &&
         namesHolder(record);
}

bool Turn::heldByPassed(const Record& record) const {
  if (passedProcess == 0) return false;
  const std::int64_t named = generationOf(record.bytes, record.size);
  return named != NoStamp && holding(named) == passedProcess;
}

bool Turn::sentSince(const Record& record, std::int64_t now) {
  // Most often the time this run wrote last, compared in place.
  if (hasOwnTime(record)) return false;
  const std::int64_t sentAt = sentOf(record.bytes, record.size);
  if (sentAt == NoStamp || sentAt > now || afterRecorded(sentAt) <= now) return false;
  nextAt = std::max(nextAt, afterRecorded(sentAt));
  return true;
}

void Turn::spaceFrom(std::int64_t sentAt) {
  lastSentAt = sentAt;
  if (sentAt != NoStamp) nextAt = std::max(nextAt, afterRecorded(sentAt));
}

bool Turn::isGeneration(const Record& record) const {
  // The record's digits as this run would write them, or else their number.
  if (record.size >= GenerationAt + CountDigits &&
      Utils::sameBytes(own + GenerationAt, record.bytes + GenerationAt, CountDigits)) {
    return true;
  }
  return generationOf(record.bytes, record.size) == generation;
}

void Turn::afterSend(bool sent) {
  if (sent) {
    const std::int64_t now = Utils::monotonicNow();
    // The time written before the datagram holds when it went within the margin the next run
    // allows for; on a slow (an emulated) CPU it may not have, and the time is written again.
    if (now - lastSentAt > SendingNs) {
      lastSentAt = now;
      writeTimes(now);
    }
    nextAt = now + SpacingNs;
    return;
  }
  // The datagram did not go: the time before it stands, for this run and the next.
  lastSentAt = sentBefore;
  writeTimes(sentBefore);
}

void Turn::writeTimes(std::int64_t sentAt) {
  // While it holds the lock, only while the record still names its generation: a run that was
  // passed while it sent finds its turn gone at its next look, and selects its zone again.
  if (held && !isGeneration(read())) return;
  write(sentAt);
}

void Turn::release(bool exiting) {
  if (!recorded && lastSentAt != NoStamp) Utils::waitUntil(lastSentAt + SpacingNs + SendingNs);
  if (!exiting) close();
  taken = false;
  recorded = true;
  lastSentAt = NoStamp;
}

void Turn::close() {
  if (fd >= 0) ::close(fd);  // which lets go of every lock it holds
  fd = -1;
  held = false;
  writable = false;
}

const char* Turn::open(std::string_view address) {
  const char* reason = nullptr;
  fd = LockFile::open(address, at.port, &writable, &reason);
  // A file it may only read still takes the lock of generation 0, which flock takes through
  // any descriptor; it cannot leave its times, so it keeps the lock until the spacing after
  // its last datagram has passed, nor show that it is alive, so the others may pass it.
  return reason;
}

int Turn::tryLock(std::int64_t number) const {
  if (number == 0) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
    // Its holder names itself to the waiters with a read lock of byte 0, which any descriptor
    // takes and F_GETLK shows with its process, where the kernel's table of locks is costly.
    struct flock mark = generationByte(F_RDLCK, 0);
    ::fcntl(fd, F_SETLK, &mark);
    return 0;
  }
  // A write lock needs a descriptor open for writing: a run that may only read the file
  // cannot take a later generation's turn.
  if (!writable) return EACCES;
  struct flock range = generationByte(F_WRLCK, number);
  if (::fcntl(fd, F_SETLK, &range) == 0) return 0;
  return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
}

void Turn::unlock(std::int64_t number) const {
  if (number == 0) ::flock(fd, LOCK_UN);
  struct flock range = generationByte(F_UNLCK, number);
  ::fcntl(fd, F_SETLK, &range);
}

int Turn::holding(std::int64_t number) const {
  // The lock of the generation's byte; for generation 0, its holder's mark.
  struct flock range = generationByte(F_WRLCK, number);
  // -1 for a lock of an open file, which no process owns.
  if (::fcntl(fd, F_GETLK, &range) == 0 && range.l_type != F_UNLCK && range.l_pid > 0) {
    return range.l_pid;
  }
  // A flock without a mark, of another program: the kernel's table of locks names its holder.
  return number == 0 ? LockFile::flockHolder(fd) : 0;
}

const char* Turn::acquire() {
  if (fd < 0) return nullptr;
  // Generation 0 first: where another is current, the wait for it says so at once.
  std::int64_t target = 0;
  bool passing = false;
  for (;;) {
    const Wait wait = waitFor(target);
    const bool got = wait == Wait::Got;
    const Record record = read();
    const std::int64_t current = generationOf(record.bytes, record.size);
    // A passer of a silent holder goes on only while the record is still the one it judged
    // silent, byte for byte: a holder that has gone on meanwhile keeps its turn, and its time
    // stands. One that held too long shows life all along.
    const bool stillPassed =
        current == target ||
        (passing && isLater(target, current) &&
         (!judgedSilent || sameRecord(record.bytes, record.size, judged.bytes, judged.size)));
    if (got && stillPassed) {
      processSince = NoStamp;
      holderProcess = 0;
      generation = target;
      held = true;
      wroteTimes = false;
      intruded = false;
      // The generation goes back to 0 once its holder has gone.
      const bool reset = target != 0 && tryLock(0) == 0;
      if (reset) generation = 0;
      // This run's record but for its times: the generation, where it has another, and the
      // holder number after the record's.
      if (generation != ownGeneration) {
        Utils::putDigits(static_cast<std::uint32_t>(generation), CountDigits, own + GenerationAt);
        ownGeneration = generation;
      }
      nextHolder(
          record.bytes + HolderAt, own + HolderAt,
          record.size >= HolderAt + CountDigits && areDigits(record.bytes + HolderAt, CountDigits));
      if (record.error != 0 && !told) {
        told = true;
        Utils::printLine({"Cannot read the lock of bridge ", describe(at), " (",
                          std::strerror(record.error), "); its first datagram waits 100 ms."});
      }
      // A time that cannot be read is taken to be now: the first datagram waits a spacing.
      // After a wait, the first datagram also waits a spacing from the moment the lock came:
      // the run before may have been killed between a late send and its time's second writing,
      // and the lock's going is the latest its datagram can have gone.
      std::int64_t sentAt = sentOf(record.bytes, record.size);
      // Its digits stand for this run's own last time until it writes one, so that the look
      // before its first datagram finds no other run's time in the record.
      if (record.size >= StampDigits) std::copy_n(record.bytes, StampDigits, own + SentAt);
      if (record.error != 0 || (waited && sentAt != NoStamp)) {
        sentAt = std::max(sentAt, Utils::monotonicNow() - SendingNs);
      }
      spaceFrom(sentAt);
      // The turn is this run's: the record says so at once, with its holder number and a
      // generation it does not name yet, before the lock of a generation left goes, so that
      // whoever takes that lock next finds it left. From then on the run writes only its
      // times: a write held back while another run passed it never names its lost generation.
      unnamed = false;
      if (!announce(record, current == generation) && current != generation) {
        // Where the record cannot be written, the turn is this run's while the record stays as
        // it was.
        unnamed = true;
        judged = record;
      }
      if (reset) unlock(target);
      return nullptr;
    }
    if (got) unlock(target);
    if (wait == Wait::Failed) return std::strerror(failure);
    if (wait != Wait::Pass) {
      target = current;
      passing = false;
      continue;
    }
    // Its holder is stopped, stuck or keeps it too long: the runs that pass it take turns in
    // the next generation.
    target = (target + 1) % CountModulus;
    passing = true;
  }
}

Turn::Wait Turn::waitFor(std::int64_t expected) {
  std::int64_t changedAt = 0;
  std::int64_t numberSince = 0;
  Record last;
  bool looked = false;
  for (;;) {
    const int error = tryLock(expected);
    if (error == 0) return Wait::Got;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      failure = error;
      return Wait::Failed;
    }
    // The clock before the record it judges: a stop between the two leaves the record newer
    // than the time, so that a live holder never looks silent for it.
    const std::int64_t time = Utils::monotonicNow();
    const Record now = read();
    waited = true;
    // A generation further on: the others have passed this one's holder.
    const std::int64_t named = generationOf(now.bytes, now.size);
    if (isLater(named, expected)) return Wait::Moved;
    if (!looked) {
      last = now;
      looked = true;
      changedAt = time;
      numberSince = time;
      // The same process as the one this run waited for before, in this generation or the
      // last, is the same turn: one that holds several generations' locks, and moves the
      // record from one to the next, is passed after the longest turn all the same.
      const int process = holding(expected);
      if (processSince == NoStamp || process == 0 || process != holderProcess) {
        processSince = time;
      }
      holderProcess = process;
    }
    // A holder that has not written the record, or whose record cannot be read, shows no life
    // there: it is passed only after the longest turn.
    if (now.error != 0 || named != expected ||
        !sameRecord(now.bytes, now.size, last.bytes, last.size)) {
      changedAt = time;
      // A new holder number is a new turn.
      if (holderOf(now.bytes, now.size) != holderOf(last.bytes, last.size)) numberSince = time;
      last = now;
    }
    if (time - changedAt > HolderSilenceNs) {
      Utils::printLine({"Another run holds bridge ", describe(at),
                        " but has sent nothing for a second; sending without waiting for it."});
      judged = last;
      judgedSilent = true;
      return Wait::Pass;
    }
    bool tooLong = time - numberSince > LongestTurnNs;
    int process = 0;
    if (tooLong) {
      process = holding(expected);
    } else if (time - processSince > LongestTurnNs) {
      // Unless the process that held the lock then holds it still, whatever numbers it wrote
      // into the record: a program that writes new ones while it keeps the lock is passed all
      // the same. The holder is named as a wait begins and once a longest turn after, not at
      // each look: for a flock without a mark that takes the kernel's table of locks, which
      // holds every lock call of the machine while it is read.
      process = holding(expected);
      tooLong = process != 0 && process == holderProcess;
      holderProcess = process;
      if (!tooLong) processSince = time;
    }
    if (tooLong) {
      // Said once for a holder of several generations, which is passed in each at once.
      if (process == 0 || process != passedProcess) {
        Utils::printLine({"Another run has held bridge ", describe(at),
                          " for longer than any turn takes; sending without waiting for it."});
      }
      passedProcess = process;
      judgedSilent = false;
      return Wait::Pass;
    }
    Utils::waitUntil(time + LookAgainNs);
  }
}

Turn::Record Turn::read() const {
  Record record;
  if (fd < 0) {
    record.error = EBADF;
    return record;
  }
  ssize_t got = 0;
  do {
    got = ::pread(fd, record.bytes, sizeof record.bytes, 0);
  } while (got < 0 && errno == EINTR);  // a signal is no failure to read
  if (got > 0) record.size = static_cast<std::size_t>(got);
  if (got < 0) record.error = errno;
  return record;
}

bool Turn::announce(const Record& record, bool named) {
  // A whole record keeps the times it holds, a datagram's that the run before may have sent
  // after this run read them: only the holder number changes, and the generation where the
  // record does not name it yet. One that names it already is left as it is: this run may be
  // passed before it writes, and must not write its generation over its passer's.
  std::size_t from = named ? HolderAt : GenerationAt;
  if (record.error != 0 || record.size != RecordSize) {
    // Not a whole record (a new file, a short one): all of it, with the time read.
    putStamp(lastSentAt == NoStamp ? 0 : lastSentAt, own + SentAt);
    putStamp(Utils::monotonicNow(), own + AliveAt);
    from = SentAt;
  }
  const std::size_t size = RecordSize - from;
  return writable &&
         ::pwrite(fd, own + from, size, static_cast<off_t>(from)) == static_cast<ssize_t>(size);
}

bool Turn::write(std::int64_t sentAt) {
  static_assert(sizeof own == RecordSize + 1, "a whole record, and the zero byte after it");
  if (fd < 0) return false;
  // A run without the lock leaves the holder's part of the record as it is.
  char stamp[StampDigits];
  char* bytes = held ? own : stamp;
  putStamp(sentAt == NoStamp ? 0 : sentAt, bytes + SentAt);
  std::size_t size = StampDigits;
  if (held) {
    // The sign of life is the time of writing: the datagram's own, when it is written just
    // before one.
    if (sentAt != NoStamp && sentAt == lastSentAt) {
      std::copy_n(bytes + SentAt, StampDigits, bytes + AliveAt);
    } else {
      putStamp(Utils::monotonicNow(), bytes + AliveAt);
    }
    // The times only: the record has named the turn since it was taken.
    size = AliveAt + StampDigits;
  }
  const bool written = writable && ::pwrite(fd, bytes, size, 0) == static_cast<ssize_t>(size);
  if (!written) recorded = false;
  if (held && written) wroteTimes = true;
  return written;
}

std::int64_t Turn::waitForSpacing() {
  std::int64_t now = Utils::monotonicNow();
  // A time in the future, which no run of this clock can have written, counts as now: it costs
  // one spacing, never more. Every other wait is for a time before now, or for now's spacing.
  nextAt = std::min(nextAt, afterRecorded(now));
  const std::int64_t began = now;
  for (;;) {
    // Without the lock, other runs may have sent since, and may send while this one waits: it
    // looks at the record after each wait too, for the longest turn at most.
    if (!held && fd >= 0 && now - began <= LongestTurnNs) (void)sentSince(read(), now);
    if (nextAt == NoStamp || nextAt <= now) return now;
    now = Utils::waitUntil(nextAt);
    if (held || fd < 0) return now;
  }
}
