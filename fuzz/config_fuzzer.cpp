// Feeds arbitrary file contents to the configuration reader and checks the settings it leaves
// against a reference reading of the three-line rules.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "udpsender.h"
#include "utils.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

/// The lines as a 256-byte line buffer reads them: at most 255 bytes, ending after a line feed,
/// each taken up to its first NUL and cut at its line feed.
std::vector<std::string> referenceLines(const std::string& contents) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < contents.size() && lines.size() < 3) {
    std::size_t end = at;
    while (end < contents.size() && end - at < 255 && contents[end] != '\n') ++end;
    if (end < contents.size() && end - at < 255) ++end;  // takes the line feed
    std::string line = contents.substr(at, end - at);
    line.resize(std::min(line.find('\0'), line.size()));
    line.resize(std::min(line.find('\n'), line.size()));
    lines.push_back(line);
    at = end;
  }
  return lines;
}

/// The first run of bytes that are not white space: how the port and the verbose switch are
/// taken from their lines.
std::string firstWord(const std::string& line) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t begin = 0;
  while (begin < line.size() && blank(line[begin])) ++begin;
  std::size_t end = begin;
  while (end < line.size() && !blank(line[end])) ++end;
  return line.substr(begin, end - begin);
}

/// The scratch file, in TMPDIR (or /tmp), removed when the fuzzer exits.
std::string fileName() {
  static std::string name;
  if (name.empty()) {
    const char* const directory = std::getenv("TMPDIR");
    std::string pattern =
        std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
        "/orvinta-config-fuzz-XXXXXX";
    const int fd = mkstemp(pattern.data());
    check(fd >= 0);
    close(fd);
    name = pattern;
    check(std::atexit([] { std::remove(name.c_str()); }) == 0);
    // The reader's notes are not what is checked here.
    check(std::freopen("/dev/null", "w", stdout) != nullptr);
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string contents(reinterpret_cast<const char*>(data), size);
  const std::string name = fileName();
  std::FILE* file = std::fopen(name.c_str(), "wb");
  check(file != nullptr);
  check(std::fwrite(contents.data(), 1, contents.size(), file) == contents.size());
  std::fclose(file);

  UDPSender sender("127.0.0.7", 4321, true);
  const bool result = sender.readConfig(name.c_str());

  const std::vector<std::string> lines = referenceLines(contents);
  std::string address = "127.0.0.7";
  std::uint32_t port = 4321;
  bool verbose = true;
  bool expected = false;
  if (!lines.empty()) address = lines[0];
  std::int32_t number = 0;
  if (lines.size() >= 2 && Utils::stoi(firstWord(lines[1]), &number)) {
    port = static_cast<std::uint32_t>(number);
    if (lines.size() >= 3) {
      verbose = Utils::toUpper(firstWord(lines[2])) == "VERBOSE";
      expected = true;
    }
  }
  check(result == expected);
  check(sender.getAddress() == address);
  check(sender.getPort() == port);
  check(sender.isVerbose() == verbose);
  return 0;
}
