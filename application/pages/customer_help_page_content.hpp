// Stands in for the help view of the dashboard until the view itself is
// built: shows its name.
#pragma once

#include <memory>

#include "platform/ui/page.hpp"

namespace sv {

class CustomerHelpPageContent : public ui::Page {
 public:
  CustomerHelpPageContent() = default;
  std::unique_ptr<ui::State> createState() override;
};

}  // namespace sv
