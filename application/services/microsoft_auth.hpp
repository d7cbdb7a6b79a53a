// Sign-in with a Microsoft account has its controls here, but on this
// desktop it signs nobody in: the service checks its base address and sends
// nothing.
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace sv {

class MicrosoftAuthException : public std::runtime_error {
 public:
  explicit MicrosoftAuthException(std::string code)
      : std::runtime_error("MicrosoftAuthException(" + code + ")"), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

class MicrosoftAuthService {
 public:
  // Raises MicrosoftAuthException "invalid_configuration" for a base
  // address the provider sign-in would refuse too.
  explicit MicrosoftAuthService(std::string baseUrl);
  // Over the configured backend.
  static std::unique_ptr<MicrosoftAuthService> forConfiguredBackend();

  const std::string& baseUrl() const { return baseUrl_; }
  void close() { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  std::string baseUrl_;
  bool closed_ = false;
};

// The message key for a failure of the Microsoft sign-in.
std::string microsoftAuthErrorKey(const std::exception_ptr& failure);

}  // namespace sv
