// The licences of the open-source software inside the application, one
// card per licence text, each opening to show the whole text.
#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "platform/license_registry.hpp"
#include "platform/ui/page.hpp"
#include "widgets/templates/back_keys.hpp"

namespace sv {

class CustomLicensesPage : public ui::Page {
 public:
  std::unique_ptr<ui::State> createState() override;
};

// The registry's entries as the page lists them: one per set of packages
// and text (the first of equal ones), ordered by the names as given, joined
// with ",", compared code by code; equal names keep the registry's order.
std::vector<LicenseEntry> mergeLicenses(std::vector<LicenseEntry> entries);

class CustomLicensesPageState : public ui::StateOf<CustomLicensesPage> {
 public:
  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;

  bool isLoading() const { return _isLoading; }
  bool loadFailed() const { return _loadFailed; }
  const std::vector<LicenseEntry>& licenses() const { return _licenses; }
  bool isExpanded(std::size_t index) const;

 private:
  Task<void> _loadLicenses();
  Gtk::Widget* _buildBar();
  Gtk::Widget* _buildInfo();
  Gtk::Widget* _buildCard(std::size_t index);

  std::vector<LicenseEntry> _licenses;
  bool _isLoading = true;
  bool _loadFailed = false;
  std::map<std::size_t, bool> _expanded;
  BackKeys _backKeys;
};

}  // namespace sv
