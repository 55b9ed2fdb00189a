/*
 * Keeps one pending line and pushes it to standard output piece by piece, so that a wait can end
 * early and the rest can go later. writeLine() loads the line, and carryOn() and finish() go on
 * from the first byte not yet taken; all three run the same private loop, which checks for a stop
 * and the deadline, waits in ppoll, then writes one chunk. The constructor picks the descriptor
 * and the way to write by what standard output is. A new writeLine() replaces the text, so a cut
 * line must be finished first or its rest is gone.
 */
#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace bridge {

timespec timeLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  if (left <= 0) return {};
  // With 1.5 s left this is {1, 500000000}; the remainder keeps tv_nsec below a full second, as
  // ppoll requires.
  return {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

bool passed(const Deadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

bool stopSignalled(const volatile std::sig_atomic_t& flag) {
  if (flag != 0) return true;
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

Output::Output(const sigset_t& waitMask, const volatile std::sig_atomic_t& stop)
    : mask(waitMask), stopRequested(stop) {
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) != 0) return;
  if (S_ISSOCK(out.st_mode)) {
    kind = Kind::Socket;
  } else if (S_ISREG(out.st_mode)) {
    // A file keeps the shared descriptor: opened anew, it would start at offset 0 and overwrite
    // what is already there.
    kind = Kind::File;
  } else if (S_ISFIFO(out.st_mode) || S_ISCHR(out.st_mode)) {
    // Where it cannot be opened anew (no /proc, a reader already gone), writes go to
    // standard output itself, which fails as it will.
    const int own = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) fd = own;
  }
}

Output::~Output() {
  if (fd != STDOUT_FILENO) ::close(fd);
}

// Adds the bytes still to write to the place where the next one lands: the file's end in append
// mode, else the current offset. At offset 90 with 20 bytes left and a limit of 100, 110 is too
// far and nothing is written. Where the limit or the position can't be read, the write itself
// decides.
bool Output::fits() const {
  if (kind != Kind::File) return true;
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  off_t end = 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0) {
    struct stat out {};
    if (::fstat(fd, &out) != 0) return true;
    end = out.st_size;
  } else {
    end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0) return true;
  }
  return static_cast<rlim_t>(end) + (text.size() - done) <= limit.rlim_cur;
}

Output::Result Output::writeLine(const std::string& line, const Deadline& deadline, bool stoppable,
                                 int watch) {
  text = line + "\n";
  done = 0;
  return write(deadline, stoppable, watch);
}

Output::Result Output::carryOn(const Deadline& deadline, bool stoppable, int watch) {
  return write(deadline, stoppable, watch);
}

Output::Result Output::finish(const Deadline& deadline) { return write(deadline, false, -1); }

void Output::waitUntilWritable(const Deadline& deadline) const {
  while (!passed(deadline)) {
    const timespec wait = deadline ? timeLeft(*deadline) : timespec{};
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ::ppoll(&ready, 1, deadline ? &wait : nullptr, &mask);
    // A signal or a timeout goes round again, and the loop's condition ends the wait; an error or
    // hang-up on the descriptor also counts as ready.
    if (polled > 0 || (polled < 0 && errno != EINTR)) return;
  }
}

Output::Result Output::write(const Deadline& deadline, bool stoppable, int watch) {
  // A line whose deadline has passed before it begins still goes when the output takes it at
  // once: one look without waiting.
  bool looked = false;
  while (done < text.size()) {
    if (stoppable && stopSignalled(stopRequested)) return Result::Stopped;
    // Once part of the line is out, a passed deadline stops at once, without another look.
    if (passed(deadline) && (looked || done > 0)) return Result::Stopped;
    const timespec wait = deadline ? timeLeft(*deadline) : timespec{};
    looked = true;
    pollfd ready[2] = {{fd, POLLOUT, 0}, {watch, POLLIN, 0}};
    const int polled = ::ppoll(ready, watch >= 0 ? 2 : 1, deadline ? &wait : nullptr, &mask);
    if (polled == 0) continue;  // the deadline, checked above
    if (polled < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      return Result::Failed;
    }
    // Something is ready but not the output, so it is `watch`. When both are ready the output goes
    // first.
    if (ready[0].revents == 0) return Result::Arrived;
    if (!fits()) {
      failure = EFBIG;
      return Result::Failed;
    }
    const std::size_t chunk = std::min<std::size_t>(text.size() - done, PIPE_BUF);
    const ssize_t written = kind == Kind::Socket
                                ? ::send(fd, text.data() + done, chunk, MSG_DONTWAIT)
                                : ::write(fd, text.data() + done, chunk);
    if (written < 0) {
      // The output filled up or a signal came: nothing was taken, so `done` stands and the same
      // bytes are tried after another wait.
      if (errno == EINTR || errno == EAGAIN) continue;
      failure = errno;
      return Result::Failed;
    }
    done += static_cast<std::size_t>(written);
  }
  return Result::Written;
}

}  // namespace bridge
