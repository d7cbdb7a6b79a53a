// The page after the personal-data form of a new customer: the free trial
// and its benefits, with three ways on: set up the trial, see the paid
// plans, or skip both and enter the application.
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

// The width of the page's content column: most of a portrait window, more
// than half of a landscape one.
int paymentSetupColumnWidth(int windowWidth, int windowHeight);

}  // namespace sv
