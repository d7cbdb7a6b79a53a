// Stands in for the page until the page itself is built: shows its name
// and the arguments it was opened with.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/page.hpp"

namespace sv {

class MicrosoftCallbackPage : public ui::Page {
 public:
  MicrosoftCallbackPage() = default;
  std::unique_ptr<ui::State> createState() override;
};

}  // namespace sv
