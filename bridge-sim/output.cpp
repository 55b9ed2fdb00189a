#include "output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace bridge {

bool stopSignalled(const volatile std::sig_atomic_t& flag) {
  if (flag != 0) return true;
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

Output::Result Output::writeLine(const std::string& line, const Deadline& deadline,
                                 bool stoppable) {
  text = line + "\n";
  done = 0;
  return write(deadline, stoppable);
}

Output::Result Output::finish(const Deadline& deadline) { return write(deadline, false); }

Output::Result Output::write(const Deadline& deadline, bool stoppable) {
  while (done < text.size()) {
    if (stoppable && stopSignalled(stopRequested)) return Result::Stopped;
    timespec wait{};
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return Result::Stopped;
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
      wait.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    }
    pollfd ready{STDOUT_FILENO, POLLOUT, 0};
    const int polled = ::ppoll(&ready, 1, deadline ? &wait : nullptr, &mask);
    if (polled == 0) continue;  // the deadline, checked above
    if (polled < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      return Result::Failed;
    }
    const std::size_t chunk = std::min<std::size_t>(text.size() - done, PIPE_BUF);
    const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, chunk);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failure = errno;
      return Result::Failed;
    }
    done += static_cast<std::size_t>(written);
  }
  return Result::Written;
}

}  // namespace bridge
