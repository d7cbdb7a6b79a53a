// Failure kinds that callers tell apart. Their texts are part of the
// behaviour: pages route on the kind and on the words "Connection refused" /
// "Connection timed out" in the text.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace sv {

// A failure the application raises itself, with a message meant for logs.
class AppException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Malformed data: JSON that does not parse, a value of the wrong kind.
class FormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A caller's own time limit passed.
class TimeoutException : public std::runtime_error {
 public:
  explicit TimeoutException(long long limitMs);
  long long limitMs() const { return limitMs_; }

 private:
  long long limitMs_;
};

// Any failure of the plain HTTP client.
class ClientException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The plain HTTP client could not make a connection.
class SocketException : public ClientException {
 public:
  using ClientException::ClientException;
};

// The text of a caught failure, for log lines.
std::string describeError(const std::exception_ptr& error);

// A task was cancelled.
class CancelledException : public std::runtime_error {
 public:
  CancelledException() : std::runtime_error("Cancelled") {}
};

}  // namespace sv
