// Stands in for the page until the page itself is built: shows its name
// and the e-mail it was opened with.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/page.hpp"

namespace sv {

class PaymentSetupPage : public ui::Page {
 public:
  // `email`: the account's e-mail, handed on to the pricing page.
  explicit PaymentSetupPage(std::string email) : email(std::move(email)) {}
  std::unique_ptr<ui::State> createState() override;
  std::string email;
};

}  // namespace sv
