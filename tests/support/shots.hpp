// Pictures of windows, for comparing a change of look before and after it:
// a window drawn as it shows, and two folders of such pictures compared
// pixel by pixel. The widget gallery draws its entries with it, and the UI
// tests draw every state they reach when asked to (shootReachedStates).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace sv::test {

// The window as it stands, drawn again until two drawings in a row are
// alike (a first drawing may pick up a style changed since the last frame),
// at most five times. Runs no main loop, so nothing the test waits for
// moves on meanwhile; lays the window out only when its layout waits for
// the next frame (GTK draws no window then), as that frame would. Null
// while the window is not mapped.
Cairo::RefPtr<Cairo::ImageSurface> stillPicture(Gtk::Window& window);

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

// With SONVERA_SHOTS=DIR in the environment: from now on every state a
// test waits for and reaches draws each mapped toplevel window to
// DIR/<Suite>.<Test>.<NNN>[.<window>].png, NNN counting the test's waits
// from 001 and <window> the window's place (from 1) among the other
// mapped windows, oldest first. The pictures are made still: no style
// transitions and no blinking caret; everything else a test sees as it
// would without pictures. Without it, nothing changes and the waits cost
// nothing more. Call once, after GTK is up and before any window is built.
void shootReachedStates();

}  // namespace sv::test
