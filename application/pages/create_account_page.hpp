// Stands in for the page until the page itself is built: shows its name
// and the arguments it was opened with.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/page.hpp"

namespace sv {

class CreateAccountPage : public ui::Page {
 public:
  explicit CreateAccountPage(std::string email) : email(std::move(email)) {}
  std::unique_ptr<ui::State> createState() override;
  std::string email;
};

}  // namespace sv
