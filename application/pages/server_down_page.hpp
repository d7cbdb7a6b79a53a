// Shown when the backend cannot be reached: Retry starts over through the
// loading page; Hard reload signs the user out first, after a confirmation.
#pragma once

#include <memory>

#include "platform/ui/page.hpp"

namespace sv {

class ServerDownPage : public ui::Page {
 public:
  ServerDownPage() = default;
  std::unique_ptr<ui::State> createState() override;
};

}  // namespace sv
