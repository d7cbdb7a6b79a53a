// Secure random bytes from the kernel (getrandom(2)), for session
// identifiers and proof keys. Never a seeded generator.
#pragma once

#include <cstddef>
#include <string>

namespace sv {

// `count` bytes; raises AppException when the kernel gives none.
std::string secureRandomBytes(std::size_t count);

}  // namespace sv
