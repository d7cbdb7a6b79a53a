// The account's pending orders as a collapsible panel. For now an empty
// panel; its constructor is the one the account page uses.
#pragma once

#include <memory>

#include "platform/ui/page.hpp"

namespace sv {

class PendingOrdersWidget : public ui::Page {
 public:
  PendingOrdersWidget() = default;
  std::unique_ptr<ui::State> createState() override;
};

}  // namespace sv
