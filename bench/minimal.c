/* The least a program can do for one bulb command: one socket, one three-byte datagram, close.
 * The benchmark measures orvinta against this, built static with -O2.
 * With a third argument it sends the two datagrams of a compound command with the 100 ms
 * pause between them, the least a compound command can cost.
 *
 *   minimal ADDRESS PORT [compound] */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static int send_one(const struct sockaddr_in *bridge, unsigned char command) {
  const unsigned char datagram[3] = {command, 0x00, 0x55};
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 1;
  const ssize_t sent =
      sendto(fd, datagram, sizeof datagram, 0, (const struct sockaddr *)bridge, sizeof *bridge);
  close(fd);
  return sent == (ssize_t)sizeof datagram ? 0 : 1;
}

int main(int argc, char *argv[]) {
  if (argc != 3 && argc != 4) return 2;
  struct sockaddr_in bridge = {0};
  bridge.sin_family = AF_INET;
  bridge.sin_port = htons((unsigned short)atoi(argv[2]));
  if (inet_aton(argv[1], &bridge.sin_addr) == 0) return 2;
  if (argc == 3) return send_one(&bridge, 0x42);
  const int first = send_one(&bridge, 0x42);
  usleep(100000);
  return send_one(&bridge, 0xC2) | first;
}
