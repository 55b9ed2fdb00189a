/* The least a program can do for one bulb command as orvinta must do it: ignore SIGPIPE and
 * SIGXFSZ, so that a closed or full standard output cannot end it before its datagrams are
 * out; for every datagram, read the three-line orvinta0.conf of the current directory anew
 * (address, port, verbose switch, repeat line), open a socket, send the three bytes, close it.
 * Before its first datagram it takes the bridge's lock as orvinta does (open or make the file
 * in /run/lock, check it, flock it, read the last datagram's time, write its own sign of
 * life), and after each datagram it writes the time. Without the file it sends nothing. The benchmark measures orvinta against this, built static with -O2
 * on the tool's C library. With an argument it sends the two datagrams of a compound command
 * with the 100 ms pause between them, the least a compound command can cost.
 *
 *   minimal [compound] */
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <ctype.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int lock = -1;

static long long now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void stamp(void) {
  char record[43];
  const long long t = now();
  snprintf(record, sizeof record, "%020lld %020lld\n", t, t);
  if (pwrite(lock, record, 42, 0) < 0) return;
}

static void take(const char *address, const char *port) {
  char path[600], record[42];
  snprintf(path, sizeof path, "/run/lock/orvinta-%s-%s.lock", address, port);
  lock = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (lock < 0) lock = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  struct stat file;
  if (lock < 0 || fstat(lock, &file) != 0 || !S_ISREG(file.st_mode)) return;
  flock(lock, LOCK_EX);
  if (pread(lock, record, sizeof record, 0) < 0) return;
  stamp();
}

static int send_one(unsigned char command) {
  /* It has no built-in bridge: without the file's address and port it sends nothing. */
  char address[256], port[256], verbose[256] = "";
  FILE *conf = fopen("orvinta0.conf", "r");
  if (conf == NULL) return 2;
  const int read = fgets(address, sizeof address, conf) && fgets(port, sizeof port, conf);
  char repeat[256];
  if (read && fgets(verbose, sizeof verbose, conf) == NULL) verbose[0] = '\0';
  if (read && fgets(repeat, sizeof repeat, conf) == NULL) repeat[0] = '\0';
  fclose(conf);
  if (!read) return 2;
  address[strcspn(address, " \t\r\n")] = '\0';
  const int loud = strncasecmp(verbose, "verbose", 7) == 0;
  struct sockaddr_in bridge = {0};
  bridge.sin_family = AF_INET;
  bridge.sin_port = htons((unsigned short)strtol(port, NULL, 10));
  if (inet_pton(AF_INET, address, &bridge.sin_addr) != 1) return 1;

  port[strcspn(port, " \t\r\n")] = '\0';
  if (lock < 0) take(address, port);

  const unsigned char datagram[3] = {command, 0x00, 0x55};
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 1;
  const ssize_t sent =
      sendto(fd, datagram, sizeof datagram, 0, (const struct sockaddr *)&bridge, sizeof bridge);
  if (sent > 0 && lock >= 0) stamp();
  close(fd);
  if (loud && sent > 0) printf("sent 0x%x\n", command);
  return sent == (ssize_t)sizeof datagram ? 0 : 1;
}

int main(int argc, char *argv[]) {
  (void)argv;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  if (argc == 1) return send_one(0x42);
  const int first = send_one(0x42);
  usleep(100000);
  return send_one(0xC2) | first;
}
