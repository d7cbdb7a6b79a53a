// Clipboard writes (the CLIPBOARD selection).
#pragma once

#include <string>

namespace sv::ui {

void setClipboardText(const std::string& text);
// The text last written through setClipboardText (what the clipboard holds
// as far as this program knows); for tests.
std::string lastClipboardText();

}  // namespace sv::ui
