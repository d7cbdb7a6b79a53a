// The root of the application: the router-driven window content with the
// theme, the title and the locale, rebuilt whenever a language is loaded.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/page.hpp"

namespace sv {

// Which supported locale ("en", "pl") serves a device locale such as
// "pl_PL.UTF-8": the one with the same language code, else "en".
std::string resolveLocale(const std::optional<std::string>& deviceLocale);

class MyApp : public ui::Page {
 public:
  MyApp() = default;
  std::unique_ptr<ui::State> createState() override;
};

}  // namespace sv
