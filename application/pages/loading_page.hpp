// Stands in for the page until the page itself is built: shows its name
// and the arguments it was opened with.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/page.hpp"

namespace sv {

class LoadingPage : public ui::Page {
 public:
  explicit LoadingPage(std::optional<int> targetThing = std::nullopt) : targetThing(targetThing) {}
  std::unique_ptr<ui::State> createState() override;
  std::optional<int> targetThing;
};

}  // namespace sv
