// The free trial a new customer may take up instead of a paid plan: what
// it offers, a link to the offer page and how many streamers to start
// with. Confirming sends nothing and stores nothing; it restarts the
// application on the account page.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "platform/ui/page.hpp"
#include "widgets/templates/back_keys.hpp"

namespace sv {

class FreeTrialConfigurationPage : public ui::Page {
 public:
  FreeTrialConfigurationPage() = default;
  std::unique_ptr<ui::State> createState() override;
};

// The offer page the trial links to.
std::string freeTrialOfferUrl();

// The streamer card's width for a layout width: most of a narrow layout
// (below 600), else half the width kept within 350 to 500.
int freeTrialStreamerCardWidth(int width);

class FreeTrialConfigurationPageState : public ui::StateOf<FreeTrialConfigurationPage> {
 public:
  static constexpr int kMaxQuantity = 100;
  static constexpr int kNarrowWidth = 600;

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  int quantity() const { return _quantity; }
  Gtk::Entry& quantityField() { return _quantityController; }

 private:
  Gtk::Widget* _buildTrialCard(int width);
  Gtk::Widget* _buildStreamerCard(int width);
  Gtk::Widget* _buildPicture(bool active, bool narrow);
  Gtk::Widget* _buildArrow(bool up, bool narrow);
  void _updateQuantity(int delta);
  void _updateQuantityFromText(const std::string& text);
  void _showQuantity(int quantity);
  Task<void> _openOffer();
  Task<void> _confirm();

  int _quantity = 0;
  // Lives across rebuilds, so typing keeps its cursor and focus.
  Gtk::Entry _quantityController;
  // Set while the page itself writes into the field, so that the write is
  // not taken for typing.
  bool _writingField = false;
  ui::PageHost _languages;
  BackKeys _backKeys;
  int _width = 0;
  int _height = 0;
};

}  // namespace sv
