// The signed-in session the order and payment pages are tested in: the fake
// backend's payment routes, a build that pays in Stripe's sandbox (a test
// backend is not the production host) and the English texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/signed_in_session.hpp"

namespace sv::test {

// Where the keyboard rests, as a screen reader tells it: the control's
// role, its name and, for a control that every item has (a shipment's
// fields), whose it is by its description.
struct FocusRest {
  Atk::Role role = Atk::ROLE_INVALID;
  std::string name;
  std::string item;
  bool operator==(const FocusRest&) const = default;
};

// One press of a sequence: on a control found by role and name (or where
// the focus already is), what it must have done, and where the focus must
// rest then.
struct KeyStep {
  const char* does;
  std::optional<std::pair<Atk::Role, std::string>> on;
  guint key;
  std::function<bool()> acted;
  FocusRest rest;
};

class PaymentSession : public SignedInSession {
 protected:
  void SetUp() override {
    SignedInSession::SetUp();
    if (IsSkipped()) return;
    fake::installPaymentRoutes(*backend);
    AppConfig::setForTesting(AppConfig{backend->baseUrl(), "0.8.46", "test", "dev"});
    storeSession();
    runBounded(AppTranslations::load("en"), "loading the English texts");
  }

  FocusRest focusRest() {
    Gtk::Widget* f = window_->window.get_focus();
    if (!f) return {};
    const std::string name = uitest::accessibleName(*f);
    // A tooltip is a description too, saying nothing of whose it is.
    const char* item = atk_object_get_description(f->get_accessible()->gobj());
    return {uitest::accessibleRole(*f), name, item && name != item ? item : ""};
  }
  static std::string describe(const FocusRest& r) {
    if (r.role == Atk::ROLE_INVALID) return "nothing";
    return std::to_string(int(r.role)) + " \"" + r.name + "\"" + (r.item.empty() ? "" : " of " + r.item);
  }
  // Presses each step's key in turn and waits, with a bound, for its deed
  // and then for the focus to rest where it must.
  testing::AssertionResult pressesRest(const std::vector<KeyStep>& steps) {
    Gtk::Window& win = window_->window;
    uitest::activate(win);
    for (const KeyStep& step : steps) {
      if (step.on) {
        Gtk::Widget* control = uitest::find(root(), step.on->second, step.on->first);
        if (!control) return testing::AssertionFailure() << "no " << step.on->second << " to " << step.does;
        control->grab_focus();
        if (win.get_focus() != control)
          return testing::AssertionFailure() << step.on->second << " does not take the focus to " << step.does;
      }
      uitest::pressKey(win, step.key);
      if (!uitest::runUntil(step.acted))
        return testing::AssertionFailure() << gdk_keyval_name(step.key) << " did not " << step.does;
      if (!uitest::runUntil([&] { return focusRest() == step.rest; }))
        return testing::AssertionFailure() << "after " << step.does << " the focus is on " << describe(focusRest())
                                           << ", not " << describe(step.rest);
    }
    return testing::AssertionSuccess();
  }
};

}  // namespace sv::test
