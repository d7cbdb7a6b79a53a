// A page that shows one label, for tests of what lies around pages (the
// navigator's dialog layer, for instance).
#pragma once

#include <gtkmm.h>

#include <memory>

#include "platform/ui/page.hpp"

namespace sv::uitest {

class Blank : public ui::Page {
 public:
  std::unique_ptr<ui::State> createState() override;
};
class BlankState : public ui::StateOf<Blank> {
 public:
  Gtk::Widget* build() override { return Gtk::manage(new Gtk::Label("page")); }
};
inline std::unique_ptr<ui::State> Blank::createState() { return std::make_unique<BlankState>(); }

}  // namespace sv::uitest
