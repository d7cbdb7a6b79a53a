/*
 * Builds the feedback shown for a password being typed: a strength line with its bar, then a list
 * of requirements marked as met or not. The rating and the rules come from the password helpers;
 * this code turns their results into widgets. Nothing updates in place, so the caller has to build
 * a new view and swap it in when either text changes.
 */
#include "widgets/password_strength_indicator.hpp"

#include <algorithm>

#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "utils/password_rules.hpp"

namespace sv {
namespace {

constexpr std::uint32_t kTrackColor = ui::palette::kGrey300;
constexpr int kBarHeight = 8;

// The class that colours the strength line of a level.
const char* levelClass(const std::string& levelKey) {
  // A key that matches none of these three falls through to the weak class, so a new level needs
  // its own line here.
  if (levelKey == "UserPage.strong") return "sv-frame-strength-strong";
  if (levelKey == "UserPage.good") return "sv-frame-strength-good";
  if (levelKey == "UserPage.medium") return "sv-frame-strength-medium";
  return "sv-frame-strength-weak";
}

// A rounded bar filled to a fraction over a light grey track.
class StrengthBar : public Gtk::DrawingArea {
 public:
  // The clamp keeps the filled part within the track whatever value is given. A width of -1 sets
  // no minimum of its own; the bar grows with its parent instead.
  StrengthBar(double value, std::uint32_t color) : value_(std::clamp(value, 0.0, 1.0)), color_(color) {
    set_size_request(-1, kBarHeight);
    set_hexpand(true);
    set_name("password-strength-bar");
  }
  double value() const { return value_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // A zero width is skipped, so a value of 0 shows the bare track.
    auto fill = [&](double width, std::uint32_t argb) {
      if (width <= 0) return;
      ui::pillPath(cr, width, h);
      ui::setSourceColour(cr, argb);
      cr->fill();
    };
    // The track must be painted first, as the coloured part goes over it. At a width of 200 and a
    // value of 0.5 the second call covers the left 100.
    fill(w, kTrackColor);
    fill(w * value_, color_);
    return true;
  }

 private:
  double value_;
  std::uint32_t color_;
};

// Makes one row per item of passwordRequirements(), in its order. The confirmation is passed along
// because rules may depend on both texts.
Gtk::Widget* requirementList(const std::string& password, const std::string& confirmation) {
  auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  auto* heading = Gtk::manage(new Gtk::Label(AppTranslations::t("UserPage.passwordRequirements")));
  heading->set_xalign(0);
  heading->get_style_context()->add_class("sv-frame-rules-heading");
  list->pack_start(*heading, Gtk::PACK_SHRINK);
  for (const auto& item : passwordRequirements(password, confirmation)) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    row->get_style_context()->add_class(item.met ? "sv-frame-rule-met" : "sv-frame-rule-unmet");
    auto* mark = Gtk::manage(new Gtk::Image());
    mark->set_from_icon_name(item.met ? "object-select-symbolic" : "window-close-symbolic", Gtk::ICON_SIZE_MENU);
    // The mark is an icon, so its accessible name is what tells a screen reader whether the rule
    // is met.
    if (auto acc = mark->get_accessible())
      acc->set_name(AppTranslations::t(item.met ? "Accessibility.ruleMet" : "Accessibility.ruleNotMet"));
    row->pack_start(*mark, Gtk::PACK_SHRINK);
    auto* text = Gtk::manage(new Gtk::Label(AppTranslations::t(item.key)));
    text->set_xalign(0);
    text->set_line_wrap(true);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    list->pack_start(*row, Gtk::PACK_SHRINK);
  }
  return list;
}

}  // namespace

Gtk::Widget* buildPasswordStrengthIndicator(const std::string& password, const std::string& confirmation,
                                            const std::optional<std::string>& refusedPassword) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  box->set_name("password-strength-indicator");
  // Still returns a named box, not null, so the caller can pack the result without a check.
  if (password.empty()) return box;
  // A password that fails the length rule gets no rating, just the requirement list, so a short
  // one is not given a strength level.
  if (meetsPasswordLength(password)) {
    const PasswordStrength strength = passwordStrength(password, refusedPassword);
    auto* line =
        Gtk::manage(new Gtk::Label(AppTranslations::t("UserPage.passwordStrength") + ": " + strength.levelText()));
    line->set_xalign(0);
    ui::addClasses(*line, "sv-frame-strength");
    line->get_style_context()->add_class(levelClass(strength.levelKey));
    box->pack_start(*line, Gtk::PACK_SHRINK);
    box->pack_start(*Gtk::manage(new StrengthBar(strength.bar, strength.color)), Gtk::PACK_SHRINK);
  }
  box->pack_start(*requirementList(password, confirmation), Gtk::PACK_SHRINK);
  return box;
}

}  // namespace sv
