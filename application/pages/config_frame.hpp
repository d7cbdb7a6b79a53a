// Pieces of the frame the device and group configuration pages share: the
// slots their per-build parts go into, the 48 px bar at the top of their
// content, and following the content's orientation.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/async.hpp"

namespace sv::config_frame {

// Puts `child` alone into `slot` (nothing when null). The widgets an earlier
// build made for the slot are destroyed: a managed widget taken out of its
// parent is not freed by GTK.
void fillSlot(Gtk::Box& slot, Gtk::Widget* child);

// A label of plain text styled whole: size in pixels, weight, colour.
Gtk::Label* styledLabel(const std::string& text, int px, bool bold, std::uint32_t argb);

// The bar above the content: a back arrow, the bold title (20 px portrait,
// 25 px landscape, one line with an ellipsis) and a refresh button, named
// for screen readers.
Gtk::Box* headerBar(const std::string& title, bool portrait, std::function<void()> onBack,
                    std::function<void()> onRefresh);

// Portrait means the widget's own allocation is narrower than high. When an
// allocation of `area` disagrees with `portrait()`, `changed` gets the new
// orientation on the next idle while `alive` holds, never inside the
// allocation (a relayout there would start another one at once).
sigc::connection followOrientation(Gtk::Widget& area, AliveToken alive, std::function<bool()> portrait,
                                   std::function<void(bool)> changed);

}  // namespace sv::config_frame
