// The help view of the dashboard: how to reach support and the product's
// pages, a few questions that open in place, the version and the way to the
// open-source licences.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"

namespace sv {

class CustomerHelpPageContent : public ui::Page {
 public:
  CustomerHelpPageContent() = default;
  std::unique_ptr<ui::State> createState() override;
};

class CustomerHelpPageContentState : public ui::StateOf<CustomerHelpPageContent> {
 public:
  void initState() override;
  Gtk::Widget* build() override;

  bool howToStartExpanded() const { return _howToStartExpanded; }
  bool deviceNotPlayingExpanded() const { return _deviceNotPlayingExpanded; }
  bool groupingExpanded() const { return _groupingExpanded; }
  // The boxes stand side by side (else stacked) in the current tree.
  // Side by side the two boxes need this much: a narrower window stacks
  // them even when it is wider than tall, or it could not be made narrower.
  static constexpr int kSideBySideMinWidth = 700;
  bool boxesSideBySide() const { return _width >= _height && _width >= kSideBySideMinWidth; }

 private:
  Gtk::Widget* _buildInfoBoxLeft();
  Gtk::Widget* _buildInfoBoxRight();
  Gtk::Widget* _buildFaqItem(const std::string& title, bool& expanded, const std::string& mark,
                             const std::vector<std::string>& lines);
  Task<void> _callSupport();
  void _open(std::string url, std::string label);

  bool _howToStartExpanded = true;
  bool _deviceNotPlayingExpanded = false;
  bool _groupingExpanded = false;
  int _width = 0;
  int _height = 0;
};

}  // namespace sv
