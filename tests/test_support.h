// Fixtures shared by the unit tests: a scratch directory and a loopback UDP receiver.
#ifndef ORVINTA_TESTS_TEST_SUPPORT_H_
#define ORVINTA_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/// A new directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The path of `name` inside the directory.
  std::string file(const std::string& name) const;
  /// Writes `contents` byte for byte to `name` inside the directory; returns its path.
  std::string write(const std::string& name, const std::string& contents) const;

 private:
  std::filesystem::path path;
};

/// A UDP socket bound to 127.0.0.1 on a port the kernel picked.
class LoopbackReceiver {
 public:
  LoopbackReceiver();
  ~LoopbackReceiver();
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  /// The port it listens on.
  std::uint16_t port() const { return boundPort; }
  /// Every datagram that has arrived so far, waiting briefly for stragglers.
  std::vector<std::string> receive() const;

 private:
  int fd;
  std::uint16_t boundPort;
};

#endif  // ORVINTA_TESTS_TEST_SUPPORT_H_
