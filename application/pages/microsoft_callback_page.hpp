// Where a Microsoft sign-in returns to. On this desktop that sign-in never
// succeeds: the page loads the interface language, then always shows the
// failure and the way back to the sign-in page. Nothing is stored and no
// request is sent.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "services/microsoft_auth.hpp"

namespace sv {

class MicrosoftCallbackPage : public ui::Page {
 public:
  MicrosoftCallbackPage() = default;
  std::unique_ptr<ui::State> createState() override;
};

class MicrosoftCallbackPageState : public ui::StateOf<MicrosoftCallbackPage> {
 public:
  // Keeps the failure text within about 440 pixels.
  static constexpr int kMaxWidthChars = 44;

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  const std::optional<std::string>& errorText() const { return _errorText; }

 private:
  Task<void> _complete();

  std::unique_ptr<MicrosoftAuthService> _service;
  std::exception_ptr _serviceFailure;  // why there is no service
  std::optional<std::string> _errorText;
  bool _textsLoaded = false;
};

}  // namespace sv
