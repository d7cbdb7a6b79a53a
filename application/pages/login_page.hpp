// Stands in for the page until the page itself is built: shows its name
// and the arguments it was opened with.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/page.hpp"

namespace sv {

class LoginPage : public ui::Page {
 public:
  explicit LoginPage(bool openedAfterRegistration = false, std::optional<std::string> email = std::nullopt)
      : openedAfterRegistration(openedAfterRegistration), email(std::move(email)) {}
  std::unique_ptr<ui::State> createState() override;
  bool openedAfterRegistration;
  std::optional<std::string> email;
};

}  // namespace sv
