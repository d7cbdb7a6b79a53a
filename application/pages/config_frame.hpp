// Pieces of the frame the device and group configuration pages share: the
// slots their per-build parts go into, the 48 px bar at the top of their
// content, and following the content's orientation.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"

namespace sv::config_frame {

// Puts `child` alone into `slot` (nothing when null). The widgets an earlier
// build made for the slot are destroyed: a managed widget taken out of its
// parent is not freed by GTK.
void fillSlot(Gtk::Box& slot, Gtk::Widget* child);

// The boxes of the frame: the top bar, the sidebar beside the content (the
// header above a scrolled body whose spinner slot comes first), the footer.
struct Frame {
  Gtk::Box frame{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box middle{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box sidebarSlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box content{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box headerSlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box body{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box spinnerSlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box footerSlot{Gtk::ORIENTATION_VERTICAL, 0};
  std::string sidebarKey, footerKey;

  // Packs the boxes once, `appBar` on top and `area` scrolling the body;
  // `classes` give the frame its background.
  void assemble(const char* name, const char* classes, Gtk::Widget& appBar, ui::ScrollArea& area);
  // Makes the sidebar and the footer anew when the language or the
  // sidebar's state changed since the last build.
  void refreshSides(const ui::PageContext& context, bool sidebarExpanded, std::function<void()> onToggle,
                    int selectedView, std::function<void(int view)> onSelect);
};

// The bar above the content: a back arrow, the bold title (20 px portrait,
// 25 px landscape, one line with an ellipsis) and a refresh button, named
// for screen readers.
Gtk::Box* headerBar(const std::string& title, bool portrait, std::function<void()> onBack,
                    std::function<void()> onRefresh);

// Portrait means the widget's own allocation is narrower than high. When an
// allocation of `area` disagrees with `portrait()`, `changed` gets the new
// orientation on the next idle while `alive` holds, never inside the
// allocation (a relayout there would start another one at once).
// A wide layout that cannot narrow to `landscapeMinWidth` (when given)
// stands one above the other as well, so the window can follow the user
// down to the width the upright layout needs.
sigc::connection followOrientation(Gtk::Widget& area, AliveToken alive, std::function<bool()> portrait,
                                   std::function<void(bool)> changed, std::function<int()> landscapeMinWidth = nullptr);

}  // namespace sv::config_frame
