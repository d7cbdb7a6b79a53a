/*
 * Offers the languages as flags in two forms. The selector row shows them all and hands a click to
 * its callback. The choice widget shows the language in force and unfolds the others beside it; it
 * reads the stored language asynchronously, shows a spinner until then, and on a choice saves,
 * folds up and goes to the dashboard. Its animation reaches the flags through _unfolding, which is
 * set anew by each build and must be cleared whenever that widget goes away.
 */
#include "widgets/templates/language_pickers.hpp"

#include <algorithm>
#include <cmath>

#include "app/navigation.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "widgets/fold_button.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

// The flags' edge, so that a white part (the upper half of the Polish flag)
// still shows where the flag ends on a white page.
constexpr std::uint32_t kOutlineGrey = ui::palette::kGrey500;
constexpr double kOutlineWidth = 1.0;

Gtk::Image* flagImage(const AppLanguage& language, int size, bool round) {
  Glib::RefPtr<Gdk::Pixbuf> flag;
  // A flag that cannot be loaded becomes an empty image, so its button is still built and can
  // still be named and clicked.
  try {
    flag = ui::loadAssetPixbuf(language.flag, size, size);
  } catch (const std::exception& e) {
    devLog(std::string("Cannot load the flag: ") + e.what());
    return Gtk::manage(new Gtk::Image());
  }
  // Measured on the loaded picture, so the drawing fits it even if it differs from the requested
  // size.
  const int w = flag->get_width(), h = flag->get_height();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto cr = Cairo::Context::create(surface);
  // The outline lies on the flag's outermost pixels, inside its size.
  const double inset = kOutlineWidth / 2;
  if (round) {
    cr->arc(w / 2.0, h / 2.0, std::min(w, h) / 2.0, 0, 2 * M_PI);
    // Cuts everything drawn from here on to the circle, the outline included. The corners stay
    // transparent because a new ARGB surface starts out clear.
    cr->clip();
  }
  Gdk::Cairo::set_source_pixbuf(cr, flag, 0, 0);
  cr->paint();
  // A stroke is centred on its path, so the path is moved in by half the line width. On a 24 by 16
  // flag the rectangle starts at 0.5 and measures 23 by 15, and its line covers just the outermost
  // pixels; on a 24 pixel circle the radius is 11.5.
  if (round)
    cr->arc(w / 2.0, h / 2.0, std::min(w, h) / 2.0 - inset, 0, 2 * M_PI);
  else
    cr->rectangle(inset, inset, w - kOutlineWidth, h - kOutlineWidth);
  Gdk::Cairo::set_source_rgba(cr, ui::rgba(kOutlineGrey));
  cr->set_line_width(kOutlineWidth);
  cr->stroke();
  // Pending drawing has to reach the surface before its pixels are copied into the pixbuf.
  surface->flush();
  return Gtk::manage(new Gtk::Image(Gdk::Pixbuf::create(surface, 0, 0, w, h)));
}

void runGuarded(const std::function<void()>& fn, const char* what) {
  // Keeps an exception from leaving a signal handler. An empty function is simply skipped.
  try {
    if (fn) fn();
  } catch (const std::exception& e) {
    devLog(std::string(what) + e.what());
  }
}

// Gives its child a share of the child's natural width (the factor) and
// clips the rest, the child keeping its full size: a sideways size
// transition.
class WidthFactorBin : public Gtk::Viewport {
 public:
  WidthFactorBin() : Gtk::Viewport(Gtk::Adjustment::create(0, 0, 0), Gtk::Adjustment::create(0, 0, 0)) {
    set_shadow_type(Gtk::SHADOW_NONE);
    // With the natural policy the viewport lays its child out at natural size, not minimum size,
    // so the flags are clipped and not squeezed.
    set_hscroll_policy(Gtk::SCROLL_NATURAL);
    set_vscroll_policy(Gtk::SCROLL_NATURAL);
    get_style_context()->add_class("sv-language-unfolding");
  }
  void setFactor(double factor) {
    factor = std::clamp(factor, 0.0, 1.0);
    // An unchanged factor costs no new layout.
    if (factor == factor_) return;
    factor_ = factor;
    queue_resize();
  }
  double factor() const { return factor_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    int childMin = 0, childNat = 0;
    if (auto* child = get_child()) child->get_preferred_width(childMin, childNat);
    // Minimum and natural are the same, so the parent cannot squeeze the bin below the animated
    // share. A child 90 pixels wide at factor 0.5 asks for 45, and at 0 for none.
    minimum = natural = int(std::lround(childNat * factor_));
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    // The height is not scaled, so the row keeps its height while it unfolds, and even when
    // folded.
    minimum = natural = 0;
    if (auto* child = get_child()) child->get_preferred_height(minimum, natural);
  }

 private:
  double factor_ = 0;
};

}  // namespace

LanguageSelectorRow::LanguageSelectorRow(std::string current, SelectAction select, Insets pad, int size)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      currentLanguage(std::move(current)),
      onSelect(std::move(select)),
      padding(pad),
      flagSize(size) {
  set_halign(Gtk::ALIGN_CENTER);
  set_margin_start(padding.left);
  set_margin_end(padding.right);
  set_margin_top(padding.top);
  set_margin_bottom(padding.bottom);
  for (const AppLanguage& language : AppTranslations::supportedLanguages()) {
    // Compared with the member because the constructor parameter, which this local hides, has been
    // moved from. The codes must match exactly; nothing is normalised here.
    const bool current = language.code == currentLanguage;
    // The flag of the language in force is heard as checked.
    auto* button = Gtk::manage(new StateButton());
    button->setChecked(current);
    ui::nameControl(*button, AppTranslations::t(language.labelKey));
    ui::addClasses(*button, current ? "sv-language-flag sv-language-flag-current" : "sv-language-flag");
    button->add(*flagImage(language, flagSize, false));
    const std::string code = language.code;
    button->signal_clicked().connect([this, code] {
      // Read at the time of the click. The row does not move its own check mark; it stays as
      // built.
      if (!onSelect) return;
      try {
        sv::spawn(onSelect(code), "language choice");
      } catch (const std::exception& e) {
        devLog(std::string("Language choice failed: ") + e.what());
      }
    });
    pack_start(*button, Gtk::PACK_SHRINK);
  }
}

std::unique_ptr<ui::State> LanguageChoiceWidget::createState() { return std::make_unique<LanguageChoiceWidgetState>(); }

void LanguageChoiceWidgetState::initState() {
  // The language is unknown until this finishes, and build shows the spinner meanwhile.
  spawn(_readCurrentLanguage(), "language choice: current language");
  _animationController = std::make_unique<ui::TickAnimation>(LanguageChoiceWidget::kAnimationMs, ui::easeInOutCurve);
  if (ui::PageHost* host = context().host()) _animationController->attach(host->widget());
  _animationController->onTick = [this](double v) { _applyAnimation(v); };
}

void LanguageChoiceWidgetState::dispose() {
  // Detached before it is destroyed, and the bin pointer is cleared so that a late call to
  // _applyAnimation finds nothing to change.
  if (_animationController) _animationController->detach();
  _animationController.reset();
  _unfolding = nullptr;
}

Task<void> LanguageChoiceWidgetState::_readCurrentLanguage() {
  std::optional<std::string> stored = co_await LanguageStorage::getLanguage();
  // A stored choice wins over the current locale, and either one is normalised so that it can be
  // compared with the supported codes.
  std::string code = AppTranslations::normalizeLanguageCode(stored ? stored : AppTranslations::currentLocale());
  // The widget may have been removed during the await, and its state must not be set then.
  if (!mounted()) co_return;
  setState([this, code] { _currentLanguage = code; });
}

void LanguageChoiceWidgetState::_applyAnimation(double value) {
  // Null while the spinner is shown, so ticks that arrive then are ignored. Otherwise one value
  // drives both width and opacity: 0.25 is a quarter of the width at a quarter of the opacity.
  auto* bin = dynamic_cast<WidthFactorBin*>(_unfolding);
  if (!bin) return;
  bin->setFactor(value);
  bin->set_opacity(value);
  // Folded flags have no width: Tab passes them by.
  if (auto* others = dynamic_cast<Gtk::Container*>(bin->get_child()))
    for (Gtk::Widget* flag : others->get_children()) flag->set_can_focus(value > 0.0);
}

StateButton* LanguageChoiceWidgetState::_buildLanguageButton(const std::string& code, std::function<void()> onTap,
                                                             bool focusable) {
  const AppLanguage& language = AppTranslations::languageFor(code);
  auto* button = Gtk::manage(new StateButton());
  button->set_can_focus(focusable);
  ui::nameControl(*button, AppTranslations::t(language.labelKey));
  button->get_style_context()->add_class("sv-flag");
  button->add(*flagImage(language, LanguageChoiceWidget::kFlagSize, true));
  button->signal_clicked().connect([onTap = std::move(onTap)] { runGuarded(onTap, "Language choice failed: "); });
  return button;
}

Gtk::Widget* LanguageChoiceWidgetState::build() {
  // A rebuild makes new widgets, so the old bin is forgotten first; the spinner branch returns
  // without setting another.
  _unfolding = nullptr;
  if (!_currentLanguage) {
    auto* progress = Gtk::manage(new Gtk::Spinner());
    progress->set_size_request(16, 16);
    progress->set_halign(Gtk::ALIGN_CENTER);
    progress->set_valign(Gtk::ALIGN_CENTER);
    progress->start();
    return progress;
  }
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->set_valign(Gtk::ALIGN_CENTER);
  // The main flag is the language in force, and it opens the others.
  StateButton* main = _buildLanguageButton(*_currentLanguage, [this] { _toggleExpansion(); });
  main->setChecked(true);
  main->setExpanded(_isExpanded);
  row->pack_start(*main, Gtk::PACK_SHRINK);

  auto* others = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  for (const AppLanguage& language : AppTranslations::supportedLanguages()) {
    if (language.code == *_currentLanguage) continue;
    const std::string code = language.code;
    // Folded, the flag has no width: no Tab stop either.
    others->pack_start(*_buildLanguageButton(
                           code, [this, code] { spawn(_onLanguageSelected(code), "language choice"); }, _isExpanded),
                       Gtk::PACK_SHRINK);
  }
  auto* unfolding = Gtk::manage(new WidthFactorBin());
  unfolding->add(*others);
  _unfolding = unfolding;
  // A new bin starts at factor 0, so a rebuild halfway through would jump shut without this. It
  // must follow the add, since it also sets the focus of the flags inside, and its value then
  // overrides the _isExpanded given to each one.
  _applyAnimation(animationValue());
  row->pack_start(*unfolding, Gtk::PACK_SHRINK);
  return row;
}

void LanguageChoiceWidgetState::_toggleExpansion() {
  // Flipped first, because the direction of the animation is chosen from the new value.
  setState([this] { _isExpanded = !_isExpanded; });
  if (!_animationController) return;
  if (_isExpanded)
    _animationController->forward();
  else
    _animationController->reverse();
}

Task<void> LanguageChoiceWidgetState::_onLanguageSelected(std::string code) {
  std::string normalized = AppTranslations::normalizeLanguageCode(code);
  // Saved before the state changes and the dashboard is opened; if saving throws, neither happens.
  co_await LanguageStorage::saveLanguage(normalized);
  // If the widget has gone by now, the choice remains saved but no reload is started from here.
  if (!mounted()) co_return;
  setState([this, normalized] {
    _isExpanded = false;
    _currentLanguage = normalized;
  });
  if (_animationController) _animationController->reverse();
  _reload();
}

void LanguageChoiceWidgetState::_reload() { goToDashboard(context(), DashboardRefresh::start); }

}  // namespace sv
