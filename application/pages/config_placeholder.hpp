// The frame the device and group configuration pages show until their
// screens are built: a title, plain lines below it and the way back.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "platform/ui/page.hpp"
#include "services/devices.hpp"

namespace sv::config_placeholder {

// The record's text under `key`; "" when it is missing or not text.
std::string textOf(const DeviceRecord& record, const char* key);

// The box named `name`: `title` in bold, one ellipsized line per entry of
// `lines`, and a close button that pops the page while `state` is shown.
Gtk::Widget* build(ui::State& state, const std::string& name, const std::string& title,
                   const std::vector<std::string>& lines);

}  // namespace sv::config_placeholder
