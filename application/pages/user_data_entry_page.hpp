// Stands in for the page until the page itself is built: shows its name
// and the arguments it was opened with.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/page.hpp"

namespace sv {

class UserDataEntryPage : public ui::Page {
 public:
  // `email`: the account's e-mail as the opening page knows it.
  explicit UserDataEntryPage(std::string email) : email(std::move(email)) {}
  std::unique_ptr<ui::State> createState() override;
  std::string email;
};

}  // namespace sv
