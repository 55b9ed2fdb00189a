#include "lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "utils.h"

namespace {

// 255.255.255.255
constexpr std::size_t MaxAddressLength = 15;

// The folders where the lock of a bridge may be, in order. Every run on the machine, whoever
// runs it, must meet at the same file, so the first that every user may make files in (a
// folder of mode 1777, as /run/lock is on Debian and /dev/shm and /tmp everywhere) is the one,
// whoever asks: on a system whose /run/lock is root's alone, root's runs meet the others in the
// next. /dev/shm comes before /tmp because a service's private /tmp is its own, where
// /dev/shm stays the machine's.
// Each name is copied whole, with the zeros after it, and then counted: a copy of a fixed size
// is a few moves, where one of a varying size is a call.
struct LockFolder {
  char name[16];
  std::size_t length;
};
/// The folder `name` (at most 15 bytes), made when the program is compiled.
constexpr LockFolder lockFolder(std::string_view name) {
  LockFolder folder{};
  for (std::size_t i = 0; i < name.size(); ++i) folder.name[i] = name[i];
  folder.length = name.size();
  return folder;
}
constexpr LockFolder LockFolders[] = {lockFolder("/run/lock"), lockFolder("/dev/shm"),
                                      lockFolder("/var/lock"), lockFolder("/tmp")};

/// Writes `number`, at most 65535, in decimal at `to`; returns the end.
char* putDecimal(std::uint32_t number, char* to) {
  const std::size_t digits = number < 10      ? 1
                             : number < 100   ? 2
                             : number < 1000  ? 3
                             : number < 10000 ? 4
                                              : 5;
  Utils::putDigits(number, digits, to);
  return to + digits;
}

/// Whether a failure to open names something in the lock file's place that is no lock file:
/// a folder, a symbolic link, a socket.
bool notALockFile(int error) { return error == EISDIR || error == ELOOP || error == ENXIO; }

/// Opens `path`, read-write where it may, read-only where it may not (a lock of another user's
/// can still be taken), or makes it, for every user; sets `writable`. Returns the descriptor,
/// or -1 with the error in errno. It follows no symbolic link and waits for no FIFO's writer.
int openOrMake(const char* path, bool* writable) {
  constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (;;) {
    int fd = ::openat(AT_FDCWD, path, O_RDWR | Flags);
    *writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      const int denied = errno;
      fd = ::openat(AT_FDCWD, path, O_RDONLY | Flags);
      if (fd >= 0) {
        errno = denied;
        return fd;
      }
    }
    if (fd >= 0 || errno != ENOENT) return fd;
    // The folder is a shared one: make the file only where no name is, not even a link; and
    // writable for every user from the start, whatever the umask, so that no other user's run
    // opens it before it is.
    const mode_t umask = ::umask(0);
    fd = ::openat(AT_FDCWD, path, O_RDWR | O_CREAT | O_EXCL | Flags, 0666);
    ::umask(umask);
    if (fd >= 0) {
      *writable = true;
      return fd;
    }
    if (errno != EEXIST) return -1;  // made by another run just now: open it
  }
}

/// Why `fd` is not a lock file of this tool, or nullptr where it is a regular file with no
/// other name, which no write of ours can take for another user's file.
const char* whyNoLockFile(int fd) {
  struct stat file;  // set by an fstat that succeeds, and read only then
  if (::fstat(fd, &file) != 0) return std::strerror(errno);
  return S_ISREG(file.st_mode) && file.st_nlink == 1 ? nullptr : "not a lock file";
}

/// The number at `text` in the base `base` (10 or 16), and the text after it.
std::uint64_t numberIn(std::string_view& text, unsigned base) {
  std::uint64_t number = 0;
  while (!text.empty()) {
    const char byte = text.front();
    unsigned digit = 0;
    if (byte >= '0' && byte <= '9') {
      digit = static_cast<unsigned>(byte - '0');
    } else if (base == 16 && byte >= 'a' && byte <= 'f') {
      digit = static_cast<unsigned>(byte - 'a' + 10);
    } else {
      break;
    }
    number = number * base + digit;
    text.remove_prefix(1);
  }
  return number;
}

/// The word at the start of `text`, which then begins after it and the blanks that follow.
std::string_view wordIn(std::string_view& text) {
  // Not substr(), which would bring in the C++ library's exceptions.
  const std::size_t end = std::min(text.find(' '), text.size());
  const std::string_view word(text.data(), end);
  text.remove_prefix(end);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return word;
}

/// The process that holds the flock of the file `file` names, if `line` of the kernel's table
/// of locks tells ("1: FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF", the device's numbers
/// in hexadecimal); else 0.
int holderIn(std::string_view line, const struct stat& file) {
  wordIn(line);                           // its number
  if (wordIn(line) != "FLOCK") return 0;  // a waiter's line has "->" here
  wordIn(line);
  if (wordIn(line) != "WRITE") return 0;
  std::string_view pid = wordIn(line);
  std::string_view where = wordIn(line);
  const std::uint64_t holder = numberIn(pid, 10);
  const std::uint64_t high = numberIn(where, 16);
  if (where.empty() || where.front() != ':') return 0;
  where.remove_prefix(1);
  const std::uint64_t low = numberIn(where, 16);
  if (where.empty() || where.front() != ':') return 0;
  where.remove_prefix(1);
  // major() and minor() are macros in some C libraries.
  if (high == major(file.st_dev) && low == minor(file.st_dev) &&
      numberIn(where, 10) == file.st_ino && where.empty()) {
    return static_cast<int>(holder);
  }
  return 0;
}

}  // namespace

namespace LockFile {

int open(std::string_view address, std::uint16_t port, bool* writable, const char** reason) {
  const LockFolder* folder = nullptr;
  for (const LockFolder& candidate : LockFolders) {
    struct stat status;  // set by a stat that succeeds, and read only then
    if (::stat(candidate.name, &status) == 0 && S_ISDIR(status.st_mode) &&
        (status.st_mode & 01777) == 01777) {
      folder = &candidate;
      break;
    }
  }
  if (folder == nullptr) {
    *reason = "no lock folder that every user may write to";
    return -1;
  }
  // FOLDER/orvinta-ADDRESS-PORT.lock
  char path[64];
  static_assert(sizeof path >= sizeof folder->name + 9 + MaxAddressLength + 1 + 5 + 6,
                "room for the longest name");
  char* end =
      std::copy_n(folder->name, sizeof folder->name, path) - (sizeof folder->name - folder->length);
  end = std::copy_n("/orvinta-", 9, end);
  end = std::copy_n(address.data(), std::min(address.size(), MaxAddressLength), end);
  *end++ = '-';
  end = putDecimal(port, end);
  std::copy_n(".lock", 6, end);
  const int fd = openOrMake(path, writable);
  if (fd < 0) {
    *reason = notALockFile(errno) ? "not a lock file" : std::strerror(errno);
    return -1;
  }
  const char* why = whyNoLockFile(fd);
  if (why != nullptr) {
    ::close(fd);
    *writable = false;
    *reason = why;
    return -1;
  }
  return fd;
}

int flockHolder(int fd) {
  struct stat file;  // set by an fstat that succeeds, and read only then
  if (::fstat(fd, &file) != 0) return 0;
  const int table = ::openat(AT_FDCWD, "/proc/locks", O_RDONLY | O_CLOEXEC);
  if (table < 0) return 0;
  char text[4096];
  std::size_t kept = 0;  // the start of a line that the last read cut, at text's start
  int holder = 0;
  while (holder == 0) {
    const ssize_t got = ::read(table, text + kept, sizeof text - kept);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view lines(text, kept + static_cast<std::size_t>(got));
    for (std::size_t end = lines.find('\n'); end != std::string_view::npos && holder == 0;
         end = lines.find('\n')) {
      holder = holderIn(std::string_view(lines.data(), end), file);
      lines.remove_prefix(end + 1);
    }
    // A line longer than the whole buffer is no line of a lock, and is dropped.
    kept = lines.size() < sizeof text ? lines.size() : 0;
    std::memmove(text, lines.data(), kept);
  }
  ::close(table);
  return holder;
}

}  // namespace LockFile
