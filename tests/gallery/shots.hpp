// Pictures of gallery entries, for comparing a change of look before and
// after it: each entry drawn as it shows in its window, and two folders of
// such pictures compared pixel by pixel.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace sv::gallery {

// Waits (at most five seconds) until the shown window has its size and
// draws the same picture twice in a row, then writes it to `path`. Each
// step lets the main loop run 100 ms and then `passTime(100)`, which moves
// the program's clock on, so what waits for it (a dialog's entrance, a
// spinner) moves the same way on every run. False when the picture cannot
// be written.
bool writeShot(Gtk::Window& window, const std::string& path, const std::function<void(int)>& passTime);

// Compares the pictures of two folders by name. A pixel counts as changed
// when a channel moves by more than antialiasing does; prints each picture
// with changes (and any picture found in one folder only), writes
// `after/<name>.diff.png` marking them, and returns 1 when there are any.
int compareShotFolders(const std::string& before, const std::string& after);

}  // namespace sv::gallery
