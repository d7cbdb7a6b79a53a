// Stands in for the account view of the dashboard until the view itself is
// built: shows its name.
#pragma once

#include <memory>

#include "platform/ui/page.hpp"

namespace sv {

class UserPageContent : public ui::Page {
 public:
  UserPageContent() = default;
  std::unique_ptr<ui::State> createState() override;
};

}  // namespace sv
