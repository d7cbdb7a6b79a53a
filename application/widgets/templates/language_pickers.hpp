// Switching the interface language. Neither view switches the translations
// in place: a choice is stored as the language preference and a new loading
// page, which loads the stored language, takes the place of the dashboard
// beneath (of the page itself when there is none).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {

class StateButton;

struct Insets {
  int left = 0, top = 0, right = 0, bottom = 0;
  static Insets symmetric(int horizontal, int vertical) { return {horizontal, vertical, horizontal, vertical}; }
};

// One flag button per supported language; the current one on a blue square.
// The row only reports the choice.
class LanguageSelectorRow : public Gtk::Box {
 public:
  using SelectAction = std::function<Task<void>(std::string code)>;

  LanguageSelectorRow(std::string currentLanguage, SelectAction onSelect, Insets padding, int flagSize);

  const std::string currentLanguage;
  const SelectAction onSelect;
  const Insets padding;
  const int flagSize;
};

// The current language's flag, unfolding sideways into the other flags.
// A stateful part: its host keeps a ui::PageHost for it across rebuilds
// (mount in initState, pack reuse(host.widget()) into every tree).
class LanguageChoiceWidget : public ui::Page {
 public:
  static constexpr int kFlagSize = 32;
  static constexpr std::int64_t kAnimationMs = 300;

  std::unique_ptr<ui::State> createState() override;
};

class LanguageChoiceWidgetState : public ui::StateOf<LanguageChoiceWidget> {
 public:
  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  const std::optional<std::string>& currentLanguage() const { return _currentLanguage; }
  bool isExpanded() const { return _isExpanded; }
  // The unfolding part's value through the curve (0 folded, 1 unfolded).
  double animationValue() const { return _animationController ? _animationController->curved() : 0.0; }

 private:
  Task<void> _readCurrentLanguage();
  StateButton* _buildLanguageButton(const std::string& code, std::function<void()> onTap, bool focusable = true);
  void _toggleExpansion();
  Task<void> _onLanguageSelected(std::string code);
  void _reload();
  void _applyAnimation(double value);

  std::optional<std::string> _currentLanguage;
  bool _isExpanded = false;
  std::unique_ptr<ui::TickAnimation> _animationController;
  // The unfolding part of the current tree.
  Gtk::Widget* _unfolding = nullptr;
};

}  // namespace sv
