/* The least a program can do for one bulb command as orvinta must do it, each step as cheaply
 * as it can be taken: open /dev/null on no standard descriptor but look at each (fcntl); ignore
 * SIGPIPE and SIGXFSZ, so that a closed or full standard output cannot end it before its
 * datagrams are out; for every datagram, read the orvinta0.conf of the current directory anew
 * (openat, read, close: address, port, verbose switch; musl's open would add an fcntl for
 * O_CLOEXEC), open a socket, send the three bytes, close it.
 *
 * Before its first datagram it takes the bridge's turn as orvinta does: the first lock folder
 * of mode 1777 (stat), the file opened or made (openat), checked (fstat), the lock of the turns'
 * generation taken without waiting (flock for generation 0, a write lock of byte G for a later
 * one), and the record read (the last datagram's time, which the next waits 101 ms after, the
 * holder's sign of life, the generation and the holder number, which it counts on by one), and
 * its holder number, and a generation the record does not name yet, written into it at once.
 * While another run holds it, it looks again every 5 ms, and passes a holder whose record has
 * not changed for a second, or that has held it for 3 seconds, in the next generation; it
 * follows the others to a later generation; it takes generation 0 again once that is free. A
 * run that waited spaces its first datagram from the moment the lock came too.
 *
 * Before each datagram it sleeps until 100 ms after the last, reads the record and goes on
 * only while it names its generation, waiting too for a time a run without the lock left; else
 * it waits for a turn again and sends the command's first datagram again first, as it does,
 * once in a turn, where another run's times came after its own. It writes the
 * datagram's time, which is also its sign of life (pread of the 62-byte record, pwrite of its
 * two times: its holder number went into the record as it took the turn). After the send it
 * reads the clock, and, when the send took longer than the 1 ms that the next run allows for,
 * reads the record and, while it still names its generation, writes its two times again
 * (pwrite of 41 bytes). Its stamps are the clock's
 * seconds and nanoseconds as read, and a deadline is formed from a stamp's parts: no 64-bit
 * division, which a 32-bit CPU would call the compiler's library for, and one forming of the
 * digits for both fields. Without the file it sends nothing. The benchmark measures orvinta
 * against this, built static with -O2 on the tool's C library. With an argument it sends the
 * two datagrams of a compound command, the second 100 ms after the first.
 *
 *   minimal [compound] */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { RecordSize = 62, AliveAt = 21, GenerationAt = 42, HolderAt = 52, Lost = 4 };
/* How a wait for the lock of one generation ends. */
enum { Got, Moved, Pass, Failed };
#define BILLION 1000000000ULL
static const unsigned long long Spacing = 100000000ULL, Margin = 1000000ULL,
                                Silence = 1000000000ULL, Longest = 3000000000ULL;

static int lock = -1;
static char path[320];
/* Its record: the generation and the holder number set when it takes the turn, the times as it
 * writes. */
static char own[RecordSize + 1] = "00000000000000000000 00000000000000000000 000000000 000000000\n";
static unsigned generation;
static int waited, unnamed, wrote, intruded;
/* The record as read when it took the turn, which stands for it where it could not write. */
static char judged[64];
static ssize_t judged_size;
/* The clock's last reading, in nanoseconds and as read; when the last datagram went; when
 * the next may go, in nanoseconds and as a deadline. */
static struct timespec reading;
static unsigned long long last_sent, next_at;
static struct timespec next_deadline;

static unsigned long long now(void) {
  clock_gettime(CLOCK_MONOTONIC, &reading);
  return (unsigned long long)reading.tv_sec * BILLION + (unsigned long long)reading.tv_nsec;
}

static void digits(unsigned value, int count, char *to) {
  for (int i = count; i-- > 0; value /= 10) to[i] = (char)('0' + value % 10);
}

/* The clock's last reading as 20 digits: its seconds in eleven, its nanoseconds in nine, each
 * part in 32 bits (seconds below 2^32). */
static void put_reading(char *to) {
  const unsigned seconds = (unsigned)reading.tv_sec;
  digits((unsigned)reading.tv_nsec, 9, to + 11);
  digits(seconds % 1000000000u, 9, to + 2);
  digits(seconds / 1000000000u, 2, to);
}

/* The number of `count` (at most nine) digits at `at`. */
static unsigned field(const char *at, int count) {
  unsigned value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (unsigned)(at[i] - '0');
  return value;
}

/* The next datagram waits until `after_ns` past the time whose 20 digits are at `stamp`. */
static void space_from_stamp(const char *stamp, unsigned long long after_ns) {
  const unsigned long long seconds = field(stamp, 2) * BILLION + field(stamp + 2, 9);
  unsigned long long nanoseconds = field(stamp + 11, 9) + after_ns;
  next_deadline.tv_sec = (time_t)(seconds + (nanoseconds >= BILLION));
  next_deadline.tv_nsec = (long)(nanoseconds >= BILLION ? nanoseconds - BILLION : nanoseconds);
  next_at = (unsigned long long)next_deadline.tv_sec * BILLION +
            (unsigned long long)next_deadline.tv_nsec;
}

/* The same from the clock's last reading. */
static void space_from_reading(unsigned long long after_ns) {
  const unsigned long long nanoseconds = (unsigned long long)reading.tv_nsec + after_ns;
  next_deadline.tv_sec = reading.tv_sec + (nanoseconds >= BILLION);
  next_deadline.tv_nsec = (long)(nanoseconds >= BILLION ? nanoseconds - BILLION : nanoseconds);
  next_at = (unsigned long long)next_deadline.tv_sec * BILLION +
            (unsigned long long)next_deadline.tv_nsec;
}

static int try_lock(unsigned number) {
  if (number == 0) {
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) return errno;
    /* Named to the waiters by a read lock of byte 0. */
    struct flock mark = {.l_type = F_RDLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1};
    fcntl(lock, F_SETLK, &mark);
    return 0;
  }
  struct flock range = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = number, .l_len = 1};
  if (fcntl(lock, F_SETLK, &range) == 0) return 0;
  return errno == EACCES ? EAGAIN : errno;
}

static void unlock(unsigned number) {
  if (number == 0) flock(lock, LOCK_UN);
  struct flock range = {.l_type = F_UNLCK, .l_whence = SEEK_SET, .l_start = number, .l_len = 1};
  fcntl(lock, F_SETLK, &range);
}

static int same(const char *bytes, ssize_t size, const char *other, ssize_t other_size) {
  return size == other_size && memcmp(bytes, other, (size_t)size) == 0;
}

/* Whether a record of `size` bytes names its generation: one too short to hold a generation
 * names generation 0. */
static int names_own(const char *bytes, ssize_t size) {
  if (size < GenerationAt + 9) return generation == 0;
  return memcmp(bytes + GenerationAt, own + GenerationAt, 9) == 0;
}


/* Takes the turn, waiting for it. */
static void acquire(void) {
  unsigned target = 0;
  int passing = 0, silent = 0;
  char last[64], bytes[64];
  for (;;) {
    /* Wait for the lock of generation `target`. */
    int outcome = Failed, looked = 0;
    unsigned long long changed = 0, since = 0;
    ssize_t last_size = 0, size;
    for (;;) {
      const int error = try_lock(target);
      if (error == 0) {
        outcome = Got;
        break;
      }
      if (error == EINTR) continue;
      if (error != EAGAIN && error != EWOULDBLOCK) break;
      const unsigned long long t = now();
      size = pread(lock, bytes, sizeof bytes, 0);
      waited = 1;
      const unsigned current = size >= HolderAt ? field(bytes + GenerationAt, 9) : 0;
      if (current > target) {
        outcome = Moved;
        break;
      }
      if (!looked) {
        memcpy(last, bytes, sizeof last);
        last_size = size;
        changed = since = t;
        looked = 1;
      }
      if (size < RecordSize || current != target || !same(bytes, size, last, last_size)) {
        changed = t;
        if (size < RecordSize || last_size < RecordSize ||
            memcmp(bytes + HolderAt, last + HolderAt, 9) != 0)
          since = t;
        memcpy(last, bytes, sizeof last);
        last_size = size;
      }
      if (t - changed > Silence || t - since > Longest) {
        silent = t - changed > Silence;
        if (silent) {
          memcpy(judged, last, sizeof judged);
          judged_size = last_size;
        }
        outcome = Pass;
        break;
      }
      const struct timespec look = {0, 5000000};
      clock_nanosleep(CLOCK_MONOTONIC, 0, &look, NULL);
    }
    size = pread(lock, bytes, sizeof bytes, 0);
    const unsigned current = size >= HolderAt ? field(bytes + GenerationAt, 9) : 0;
    const int still = current == target ||
                      (passing && current < target &&
                       (!silent || same(bytes, size, judged, judged_size)));
    if (outcome == Got && still) {
      generation = target;
      const int reset = target != 0 && try_lock(0) == 0;
      if (reset) generation = 0;
      digits(generation, 9, own + GenerationAt);
      /* The holder number after the record's; the record's time as its own until it sends. */
      char *holder = own + HolderAt;
      memcpy(holder, size >= RecordSize ? bytes + HolderAt : "000000000", 9);
      for (int i = 9; i-- > 0;) {
        if (holder[i] != '9') {
          ++holder[i];
          break;
        }
        holder[i] = '0';
      }
      const int known = size >= RecordSize;
      memcpy(own, known ? bytes : "00000000000000000000", 20);
      next_at = 0;
      if (known) space_from_stamp(bytes, Spacing + Margin);
      if (waited && known) {
        const unsigned long long t = now();
        if (next_at < t + Spacing) space_from_reading(Spacing);
      }
      unnamed = 0;
      wrote = intruded = 0;
      /* Its holder number, and a generation the record does not name yet, into a whole
       * record, whose times stay; else the whole record, with a sign of life of now. */
      const int from = size != RecordSize ? 0 : current == generation ? HolderAt : GenerationAt;
      if (from == 0) {
        now();
        put_reading(own + AliveAt);
      }
      if (pwrite(lock, own + from, RecordSize - from, from) != RecordSize - from &&
          current != generation) {
        unnamed = 1;
        memcpy(judged, bytes, sizeof judged);
        judged_size = size;
      }
      if (reset) unlock(target);
      return;
    }
    if (outcome == Got) unlock(target);
    if (outcome == Failed) {
      /* A lock call that fails: it goes without the lock. */
      close(lock);
      lock = -1;
      return;
    }
    if (outcome == Pass) {
      target = (target + 1) % 1000000000u;
      passing = 1;
    } else {
      target = current;
      passing = 0;
    }
  }
}

static void take(const char *address, size_t address_length, const char *port, size_t port_length) {
  static const char folders[][10] = {"/run/lock", "/dev/shm", "/var/lock", "/tmp"};
  const char *folder = NULL;
  for (size_t i = 0; i < sizeof folders / sizeof folders[0] && folder == NULL; ++i) {
    struct stat status;
    if (stat(folders[i], &status) == 0 && S_ISDIR(status.st_mode) &&
        (status.st_mode & 01777) == 01777)
      folder = folders[i];
  }
  if (folder == NULL) return;
  const size_t length = strlen(folder);
  memcpy(path, folder, length);
  memcpy(path + length, "/orvinta-", 9);
  char *end = path + length + 9;
  memcpy(end, address, address_length);
  end[address_length] = '-';
  memcpy(end + address_length + 1, port, port_length);
  memcpy(end + address_length + 1 + port_length, ".lock", 6);
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (;;) {
    lock = openat(AT_FDCWD, path, flags);
    if (lock >= 0 || errno != ENOENT) break;
    const mode_t mask = umask(0);
    lock = openat(AT_FDCWD, path, flags | O_CREAT | O_EXCL, 0666);
    umask(mask);
    if (lock >= 0 || errno != EEXIST) break;  /* made by another run just now: open it */
  }
  struct stat file;
  if (lock >= 0 && (fstat(lock, &file) != 0 || !S_ISREG(file.st_mode) || file.st_nlink != 1)) {
    close(lock);
    lock = -1;
  }
  if (lock >= 0) acquire();
}

/* Waits until the datagram may go, and records it; returns Lost when the turn was another's
 * meanwhile and has been taken again. */
static int before_send(void) {
  for (;;) {
    unsigned long long t = now();
    if (next_at > t) {
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next_deadline, NULL);
      t = now();
    }
    char bytes[64];
    const ssize_t size = pread(lock, bytes, sizeof bytes, 0);
    const int ours =
        size < 0 || names_own(bytes, size) || (unnamed && same(bytes, size, judged, judged_size));
    if (!ours) {
      unlock(generation);
      acquire();
      return Lost;
    }
    /* Another run's times and sign of life after its own, once in a turn: its first datagram
     * goes again first, 100 ms after this look. */
    if (!intruded && wrote && size >= RecordSize && memcmp(bytes + AliveAt, own + AliveAt, 20) &&
        !memcmp(bytes + HolderAt, own + HolderAt, 9)) {
      intruded = 1;
      space_from_reading(Spacing);
      return Lost;
    }
    /* A time that a run without the lock left. */
    if (size >= 20 && memcmp(bytes, own, 20) != 0) {
      const unsigned long long before = next_at;
      const struct timespec deadline = next_deadline;
      space_from_stamp(bytes, Spacing + Margin);
      if (next_at > t && next_at > before) continue;
      next_at = before;
      next_deadline = deadline;
    }
    put_reading(own);
    memcpy(own + AliveAt, own, 20);
    /* Its times only: the record has named its turn since it took it. */
    last_sent = t;
    wrote = pwrite(lock, own, 41, 0) == 41;
    return 0;
  }
}

static int send_one(unsigned char command) {
  /* It has no built-in bridge: without the file's address and port it sends nothing. */
  char text[512];
  const int conf = openat(AT_FDCWD, "orvinta0.conf", O_RDONLY | O_CLOEXEC);
  if (conf < 0) return 2;
  const ssize_t got = read(conf, text, sizeof text - 1);
  close(conf);
  if (got <= 0) return 2;
  text[got] = '\0';
  char *address = text;
  const size_t address_length = strcspn(address, " \t\r\n");
  char *port = address + address_length;
  port += strcspn(port, "\n") + (*port != '\0');
  const size_t port_length = strcspn(port, " \t\r\n");
  unsigned number = 0;
  for (size_t i = 0; i < port_length; ++i) number = number * 10 + (unsigned)(port[i] - '0');
  char *verbose = port + strcspn(port, "\n") + (port[strcspn(port, "\n")] != '\0');
  const int loud = strncmp(verbose, "verbose", 7) == 0;
  address[address_length] = '\0';
  struct sockaddr_in bridge = {0};
  bridge.sin_family = AF_INET;
  bridge.sin_port = htons((unsigned short)number);
  if (inet_pton(AF_INET, address, &bridge.sin_addr) != 1) return 1;

  if (lock < 0 && path[0] == '\0') take(address, address_length, port, port_length);

  const unsigned char datagram[3] = {command, 0x00, 0x55};
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 1;
  if (lock >= 0 && before_send() == Lost) {
    close(fd);
    return Lost;
  }
  const ssize_t sent =
      sendto(fd, datagram, sizeof datagram, 0, (const struct sockaddr *)&bridge, sizeof bridge);
  if (lock >= 0 && sent > 0) {
    const unsigned long long after = now();
    /* Its times only, and only while the record still names its generation. */
    if (after - last_sent > Margin) {
      char bytes[64];
      const ssize_t size = pread(lock, bytes, sizeof bytes, 0);
      if (size >= 0 && names_own(bytes, size)) {
        put_reading(own);
        memcpy(own + AliveAt, own, 20);
        if (pwrite(lock, own, 41, 0) < 0) return 1;
      }
      last_sent = after;
    }
    space_from_reading(Spacing);
  }
  close(fd);
  if (loud && sent > 0 && write(STDOUT_FILENO, "sent\n", 5) < 0) return 1;
  return sent == (ssize_t)sizeof datagram ? 0 : 1;
}

int main(int argc, char *argv[]) {
  (void)argv;
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) < 0) return 3;
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for (;;) {
    const int first = send_one(0x42);
    if (first == Lost) continue;
    if (argc == 1) return first;
    if (lock < 0) {
      const struct timespec pause = {0, 100000000};
      clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, NULL);
    }
    /* The second waits until 100 ms after the first, and goes after the first again where the
     * turn was lost meanwhile. */
    const int second = send_one(0xC2);
    if (second != Lost) return second | first;
  }
}
