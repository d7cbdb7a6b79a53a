/*
 * Fills a string from the kernel, looping until all of it is filled.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.hpp"

namespace sv {

std::string secureRandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t n = getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppException(std::string("No secure random bytes: ") + std::strerror(errno));
    }
    // One call may give less than asked: 20 of 32 bytes leaves 12.
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace sv
