// A bridge's lock file: the one file, in the folder where every run on the machine meets, that
// holds the record of the bridge's turns and the kernel's locks on them. What is found at its
// name is opened only when it is such a file, whoever made it.
#ifndef ORVINTA_LOCKFILE_H_
#define ORVINTA_LOCKFILE_H_

#include <cstdint>
#include <string_view>

namespace LockFile {

/// Opens the lock file of the bridge at `address` (four decimal numbers 0 to 255 without
/// leading zeros, the one way to write it) and `port`, read-write where it may and read-only
/// where it may not, or makes it for every user; sets `writable`. Returns the descriptor, or -1
/// with why there is none in `reason`.
int open(std::string_view address, std::uint16_t port, bool* writable, const char** reason);

/// The process that holds the flock of the file open at `fd`, as the kernel's table of locks
/// tells; 0 where it does not say, as for a holder in another PID namespace. The table holds
/// every lock of the machine, newest first, and is read through to its end a part at a time.
/// Read only while a run waits.
int flockHolder(int fd);

}  // namespace LockFile

#endif  // ORVINTA_LOCKFILE_H_
