/* The least a program can do for one bulb command as orvinta must do it, each step as cheaply
 * as it can be taken: open /dev/null on no standard descriptor but look at each (fcntl); ignore
 * SIGPIPE and SIGXFSZ, so that a closed or full standard output cannot end it before its
 * datagrams are out; for every datagram, read the orvinta0.conf of the current directory anew
 * (openat, read, close: address, port, verbose switch; musl's open would add an fcntl for
 * O_CLOEXEC), open a socket, send the three bytes, close it. Before its first datagram it
 * takes the bridge's lock as orvinta does: it looks at the lock folder (stat), opens or makes
 * the file (openat), checks it (fstat), flocks it and reads the record (the last datagram's
 * time, which the next waits 101 ms after, the generation and the holder number, which it
 * counts on by one). Before each datagram it reads the record's generation and writes its own
 * record with the datagram's time, which is also its sign of life (pread and pwrite of one
 * 62-byte record, whose fixed part is made once and the time's digits once for both its
 * fields, without stdio); it writes it before a wait for the spacing too, so that a waiting
 * holder is seen alive. After the send it reads the clock, and, when the send took longer than
 * the 1 ms that the next run allows for, reads the record's generation and, while it is still
 * its own, writes the record's two times again (pread, and pwrite of 41 bytes). Without
 * the file it sends nothing. The benchmark measures orvinta against this, built static with
 * -O2 on the tool's C library. With an argument it sends the two datagrams of a compound
 * command with the 100 ms pause between them, the least a compound command can cost.
 *
 *   minimal [compound] */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { RecordSize = 62 };
static int lock = -1;
static char path[320];

static unsigned long long now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (unsigned long long)t.tv_sec * 1000000000ULL + (unsigned long long)t.tv_nsec;
}

static void digits(unsigned value, int count, char *to) {
  for (int i = count; i-- > 0; value /= 10) to[i] = (char)('0' + value % 10);
}

/* 20 digits: the low nine, the next nine, the top two, each in 32 bits. */
static void put_stamp(unsigned long long value, char *to) {
  const unsigned long long high = value / 1000000000ULL;
  digits((unsigned)(value - high * 1000000000ULL), 9, to + 11);
  const unsigned long long top = high / 1000000000ULL;
  digits((unsigned)(high - top * 1000000000ULL), 9, to + 2);
  digits((unsigned)top, 2, to);
}

/* The number of `count` digits at `at`, as a record holds it. */
static unsigned long long field(const char *at, int count) {
  unsigned long long value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (unsigned)(at[i] - '0');
  return value;
}

static unsigned long long next_at, last_sent;
static int announced;
/* Its record: generation 0, the holder number set when it takes the lock, the times as it
 * writes. */
static char own[RecordSize + 1] = "00000000000000000000 00000000000000000000 000000000 000000000\n";

static void record(unsigned long long t) {
  put_stamp(t, own);
  memcpy(own + 21, own, 20);
  announced = 1;
  if (pwrite(lock, own, RecordSize, 0) < 0) return;
}

static void take(const char *address, size_t address_length, const char *port, size_t port_length) {
  struct stat folder;
  if (stat("/run/lock", &folder) != 0 || !S_ISDIR(folder.st_mode)) return;
  memcpy(path, "/run/lock/orvinta-", 18);
  memcpy(path + 18, address, address_length);
  path[18 + address_length] = '-';
  memcpy(path + 19 + address_length, port, port_length);
  memcpy(path + 19 + address_length + port_length, ".lock", 6);
  lock = openat(AT_FDCWD, path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (lock < 0)
    lock = openat(AT_FDCWD, path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  struct stat file;
  if (lock < 0 || fstat(lock, &file) != 0 || !S_ISREG(file.st_mode)) return;
  flock(lock, LOCK_EX);
  char bytes[RecordSize];
  if (pread(lock, bytes, sizeof bytes, 0) < RecordSize || field(bytes + 42, 9) != 0) return;
  /* The next datagram waits 101 ms after the last one recorded. */
  last_sent = field(bytes, 20);
  next_at = last_sent + 101000000ULL;
  /* The holder number, counted on by one. */
  char *holder = own + 52;
  memcpy(holder, bytes + 52, 9);
  for (int i = 9; i-- > 0;) {
    if (holder[i] != '9') {
      ++holder[i];
      break;
    }
    holder[i] = '0';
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

  if (lock < 0) take(address, address_length, port, port_length);

  const unsigned char datagram[3] = {command, 0x00, 0x55};
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 1;
  if (lock >= 0) {
    /* The time read for the spacing is the datagram's, unless it waits. */
    unsigned long long t = now();
    if (next_at > t) {
      if (!announced) record(last_sent);
      const struct timespec until = {(time_t)(next_at / 1000000000ULL),
                                     (long)(next_at % 1000000000ULL)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL);
      t = now();
    }
    char generation[RecordSize];
    if (pread(lock, generation, sizeof generation, 0) >= 0 && field(generation + 42, 9) == 0)
      record(last_sent = t);
  }
  const ssize_t sent =
      sendto(fd, datagram, sizeof datagram, 0, (const struct sockaddr *)&bridge, sizeof bridge);
  if (lock >= 0 && sent > 0) {
    const unsigned long long after = now();
    /* Its times only, and only while the record still names its generation. */
    if (after - last_sent > 1000000ULL) {
      char generation[RecordSize];
      if (pread(lock, generation, sizeof generation, 0) >= 0 && field(generation + 42, 9) == 0) {
        put_stamp(after, own);
        memcpy(own + 21, own, 20);
        if (pwrite(lock, own, 41, 0) < 0) return 1;
      }
      last_sent = after;
    }
    next_at = after + 100000000ULL;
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
  if (argc == 1) return send_one(0x42);
  const int first = send_one(0x42);
  const struct timespec pause = {0, 100000000};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, NULL);
  return send_one(0xC2) | first;
}
