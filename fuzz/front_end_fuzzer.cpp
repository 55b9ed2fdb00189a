// Runs the command-line front end on arbitrary lists of 0 to 3 arguments, with the command set
// replaced by a recorder. Either exactly one command function is called, with a zone from 0 to
// 4 and a value in its range, and nothing is printed; or none is called, the usage screen (or,
// for a grey as #RRGGBB, the line that refuses it) is printed, and the exit status is 1.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "recording_commands.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

/// Standard output goes to a memory file that each run empties and reads back.
int captureStdout() {
  static const int fd = [] {
    const int memory = memfd_create("orvinta-stdout", 0);
    check(memory >= 0 && dup2(memory, STDOUT_FILENO) == STDOUT_FILENO);
    return memory;
  }();
  return fd;
}

std::string readCaptured(int fd) {
  std::fflush(stdout);
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  for (off_t at = 0; (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // First byte: how many arguments (0 to 3) and what the command functions return; then the
  // arguments, separated by NUL bytes.
  const std::size_t count = data[0] & 3;
  recordedResult = (data[0] & 4) != 0;
  std::vector<std::string> words(count);
  std::size_t word = 0;
  for (std::size_t at = 1; at < size && word < count; ++at) {
    if (data[at] == 0) {
      ++word;
    } else {
      words[word] += static_cast<char>(data[at]);
    }
  }
  std::string program = "orvinta";
  std::vector<char*> argv = {program.data()};
  std::transform(words.begin(), words.end(), std::back_inserter(argv),
                 [](std::string& argument) { return argument.data(); });
  argv.push_back(nullptr);

  const int fd = captureStdout();
  check(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
  recordedCalls.clear();
  const int status = orvintaMain(static_cast<int>(count + 1), argv.data());
  const std::string printed = readCaptured(fd);

  if (recordedCalls.empty()) {
    check(status == 1);
    // A grey as #RRGGBB is refused in a line of its own; anything else shows the usage screen.
    const std::string grey = " is a grey, which has no hue; use WHITE for white light.\n";
    const std::size_t rgb = 7;  // "#RRGGBB", as the parameter is written
    const bool refusedGrey = printed.rfind("Color #", 0) == 0 &&
                             printed.size() == 6 + rgb + grey.size() &&
                             printed.compare(6 + rgb, grey.size(), grey) == 0;
    check(refusedGrey ||
          (printed.size() > 1000 &&
           printed.find("\nUsage: orvinta [ZONE] COMMAND [PARAMETER]\n") != std::string::npos));
  } else {
    check(recordedCalls.size() == 1 && inRange(recordedCalls[0]));
    check(printed.empty());
    check(status == (recordedResult ? 0 : 1));
  }
  return 0;
}
