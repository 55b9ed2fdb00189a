#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

/// As root, the tests run in a mount namespace of their own whose /run/lock and /dev/shm are
/// empty folders of mode 1777: the lock files that their sends make are never the machine's.
/// Elsewhere they use the machine's, as a user's run would.
[[maybe_unused]] const bool privateLockFolders = [] {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const char* folder : {"/run/lock", "/dev/shm"}) {
    ::mount("orvinta-tests", folder, "tmpfs", 0, "mode=1777");
  }
  return true;
}();

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvinta-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path = pattern;
}

TempDir::~TempDir() {
  // Takes the error of a failed removal, which would otherwise be thrown from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string TempDir::file(const std::string& name) const { return (path / name).string(); }

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  const std::string target = file(name);
  std::ofstream(target, std::ios::binary) << contents;
  return target;
}

LoopbackReceiver::LoopbackReceiver() : fd(::socket(AF_INET, SOCK_DGRAM, 0)), boundPort(0) {
  // The port stays 0, which asks the kernel for a free one; getsockname then tells which.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback receiver");
  }
  boundPort = ntohs(local.sin_port);
}

// The tool keeps a lock for every bridge it sends to in a shared folder: the tests leave none
// behind there. Removed while the port is still bound, so that no other test can have it.
LoopbackReceiver::~LoopbackReceiver() {
  for (const char* folder : {"/run/lock", "/var/lock", "/tmp"}) {
    const std::string lock =
        std::string(folder) + "/orvinta-127.0.0.1-" + std::to_string(boundPort) + ".lock";
    ::unlink(lock.c_str());
  }
  ::close(fd);
}

std::vector<std::string> LoopbackReceiver::receive() const {
  std::vector<std::string> datagrams;
  pollfd ready{fd, POLLIN, 0};
  // The 50 ms wait starts again after each datagram, so this returns after 50 ms of silence.
  while (::poll(&ready, 1, 50) == 1) {
    char buffer[64];
    const ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
    if (size < 0) break;
    datagrams.emplace_back(buffer, static_cast<std::size_t>(size));
  }
  return datagrams;
}
