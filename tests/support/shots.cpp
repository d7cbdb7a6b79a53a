#include "support/shots.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <utility>
#include <vector>

#include "support/wait.hpp"

namespace sv::test {
namespace {

// Lets the main loop run for `ms` real milliseconds.
void runFor(int ms) {
  bool done = false;
  Glib::signal_timeout().connect_once([&done] { done = true; }, ms);
  while (!done) Gtk::Main::iteration(true);
}

Cairo::RefPtr<Cairo::ImageSurface> draw(Gtk::Window& window) {
  const int width = std::max(1, window.get_allocated_width()), height = std::max(1, window.get_allocated_height());
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  surface->flush();
  return surface;
}

bool samePicture(const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b) {
  if (!a || !b || a->get_width() != b->get_width() || a->get_height() != b->get_height()) return false;
  const int rowBytes = 4 * a->get_width();
  for (int y = 0; y < a->get_height(); ++y)
    if (!std::equal(a->get_data() + y * a->get_stride(), a->get_data() + y * a->get_stride() + rowBytes,
                    b->get_data() + y * b->get_stride()))
      return false;
  return true;
}

// Whether two files hold the same bytes.
bool sameFile(const std::string& a, const std::string& b) {
  std::string one, two;
  try {
    one = Glib::file_get_contents(a), two = Glib::file_get_contents(b);
  } catch (const Glib::Error&) {
    return false;
  }
  return one == two;
}

// Antialiasing of the same shapes at the same place moves a channel by a
// few steps; a changed colour, size or position moves it far more.
constexpr int kNoise = 24;

int channelDistance(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 32; shift += 8)
    most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return most;
}

std::set<std::string> picturesIn(const std::string& folder) {
  std::set<std::string> names;
  try {
    Glib::Dir dir(folder);
    for (const std::string& name : dir)
      if (name.size() > 4 && name.ends_with(".png") && !name.ends_with(".diff.png")) names.insert(name);
  } catch (const Glib::Error& e) {
    std::fprintf(stderr, "%s: %s\n", folder.c_str(), e.what().c_str());
  }
  return names;
}

// A test's name as a file name: a parameterised test's "Values/Suite" and
// "Case/0" keep their parts.
std::string fileNameOf(const ::testing::TestInfo& test) {
  std::string name = std::string(test.test_suite_name()) + "." + test.name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

void shootState(const std::string& folder) {
  const ::testing::TestInfo* running = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!running) return;
  static std::string test;
  static int waits = 0;
  static bool failed = false;
  // Each window's last picture: a state that looks like the one before it
  // (as most of a long wait's steps do) is linked to its file, not encoded
  // again.
  static std::vector<std::pair<Cairo::RefPtr<Cairo::ImageSurface>, std::string>> last;
  const std::string name = fileNameOf(*running);
  if (name != test) test = name, waits = 0, failed = false, last.clear();
  ++waits;
  char number[16];
  std::snprintf(number, sizeof number, ".%03d", waits);
  // Oldest first: the test's own window before the dialogs and menus it opens.
  GList* windows = gtk_window_list_toplevels();
  int shown = 0;
  for (GList* w = windows; w; w = w->next) {
    Gtk::Window* window = Glib::wrap(GTK_WINDOW(w->data));
    if (!window->get_mapped()) continue;
    const std::string file = folder + "/" + name + number + (shown ? "." + std::to_string(shown) : "") + ".png";
    ++shown;
    auto picture = stillPicture(*window);
    if (!picture) {
      std::fprintf(stderr, "%s: not drawn, GTK would not draw the window\n", file.c_str());
      continue;
    }
    if (last.size() < std::size_t(shown)) last.resize(shown);
    auto& [lastPicture, lastFile] = last[shown - 1];
    const bool linked = samePicture(picture, lastPicture) && link(lastFile.c_str(), file.c_str()) == 0;
    lastPicture = picture, lastFile = file;
    if (linked) continue;
    try {
      picture->write_to_png(file);
    } catch (const std::exception& e) {
      if (!std::exchange(failed, true))
        ADD_FAILURE() << "no picture of the state reached: " << file << ": " << e.what();
    }
  }
  g_list_free(windows);
}

}  // namespace

Cairo::RefPtr<Cairo::ImageSurface> stillPicture(Gtk::Window& window) {
  if (!window.get_mapped()) return {};
  // GTK draws no window whose layout waits for the next frame, and says so:
  // only then is it laid out here, as that frame would. Not always, since a
  // test may read allocations right after its wait, which the frame would
  // not yet have changed.
  bool refused = false;
  const guint handler = g_log_set_handler(
      "Gtk", G_LOG_LEVEL_CRITICAL,
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer refused) {
        if (std::strstr(message, "alloc_needed"))
          *static_cast<bool*>(refused) = true;
        else
          g_log_default_handler(domain, level, message, nullptr);
      },
      &refused);
  auto last = draw(window);
  if (refused) {
    gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
    refused = false;
    last = draw(window);
  }
  for (int drawing = 1; drawing < 5 && !refused; ++drawing) {
    auto now = draw(window);
    if (samePicture(now, last)) break;
    last = now;
    if (drawing == 4)
      std::fprintf(stderr, "the window \"%s\" draws a new picture each time\n", window.get_title().c_str());
  }
  g_log_remove_handler("Gtk", handler);
  if (refused) return {};
  return last;
}

void shootReachedStates() {
  const char* folder = std::getenv("SONVERA_SHOTS");
  if (!folder || !*folder) return;
  g_mkdir_with_parents(folder, 0755);
  // A transition half done or a caret blinked away would make the same
  // state look different from run to run.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, "gtk-cursor-blink", FALSE, nullptr);
  addOnStateReached([dir = std::string(folder)] { shootState(dir); });
}

bool writeShot(Gtk::Window& window, const std::string& path, const std::function<void(int)>& passTime) {
  // Up to five seconds for the window to map, lay out and finish what it
  // draws late (images, pages built after a first frame).
  Cairo::RefPtr<Cairo::ImageSurface> last;
  bool settled = false;
  for (int waited = 0; waited < 5000 && !settled; waited += 100) {
    runFor(100);
    passTime(100);
    if (!window.get_mapped()) continue;
    // Lays out what is still waiting for it, as the next frame would.
    gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
    auto now = draw(window);
    settled = samePicture(now, last);
    last = now;
  }
  if (!last) {
    gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
    last = draw(window);
  }
  // An entry that keeps moving (a spinner) is written as it stands after
  // five seconds of the program's clock.
  if (!settled) std::fprintf(stderr, "%s: still moving after 5 s\n", path.c_str());
  try {
    last->write_to_png(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return false;
  }
  return true;
}

int compareShotFolders(const std::string& before, const std::string& after) {
  const std::set<std::string> was = picturesIn(before), is = picturesIn(after);
  int changed = 0;
  for (const std::string& name : was)
    if (!is.contains(name)) {
      std::printf("%s: only before\n", name.c_str());
      ++changed;
    }
  for (const std::string& name : is) {
    if (!was.contains(name)) {
      std::printf("%s: only after\n", name.c_str());
      ++changed;
      continue;
    }
    // Most pictures are the same file twice; only the others are decoded.
    if (sameFile(before + "/" + name, after + "/" + name)) continue;
    Cairo::RefPtr<Cairo::ImageSurface> a, b;
    try {
      a = Cairo::ImageSurface::create_from_png(before + "/" + name);
      b = Cairo::ImageSurface::create_from_png(after + "/" + name);
    } catch (const std::exception& e) {
      std::printf("%s: unreadable (%s)\n", name.c_str(), e.what());
      ++changed;
      continue;
    }
    if (a->get_width() != b->get_width() || a->get_height() != b->get_height()) {
      std::printf("%s: %dx%d before, %dx%d after\n", name.c_str(), a->get_width(), a->get_height(), b->get_width(),
                  b->get_height());
      ++changed;
      continue;
    }
    if (samePicture(a, b)) continue;
    std::vector<std::pair<int, int>> movedAt;
    long noise = 0;
    int left = b->get_width(), top = b->get_height(), right = -1, bottom = -1;
    for (int y = 0; y < b->get_height(); ++y) {
      const auto* rowA = reinterpret_cast<const std::uint32_t*>(a->get_data() + y * a->get_stride());
      const auto* rowB = reinterpret_cast<const std::uint32_t*>(b->get_data() + y * b->get_stride());
      for (int x = 0; x < b->get_width(); ++x) {
        if (rowA[x] == rowB[x]) continue;
        if (channelDistance(rowA[x], rowB[x]) <= kNoise) {
          ++noise;
          continue;
        }
        movedAt.emplace_back(x, y);
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
      }
    }
    if (movedAt.empty()) {
      std::printf("%s: same (%ld pixels within antialiasing)\n", name.c_str(), noise);
      continue;
    }
    ++changed;
    // The picture after, faded, with every changed pixel in red.
    auto marks = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, b->get_width(), b->get_height());
    {
      auto cr = Cairo::Context::create(marks);
      cr->set_source(b, 0, 0);
      cr->paint_with_alpha(0.3);
    }
    marks->flush();
    for (auto [x, y] : movedAt)
      *reinterpret_cast<std::uint32_t*>(marks->get_data() + y * marks->get_stride() + 4 * x) = 0xFFFF0000;
    marks->mark_dirty();
    const std::string diff = after + "/" + name.substr(0, name.size() - 4) + ".diff.png";
    marks->write_to_png(diff);
    std::printf("%s: %ld pixels changed in %d,%d-%d,%d (%s)\n", name.c_str(), long(movedAt.size()), left, top, right,
                bottom, diff.c_str());
  }
  std::set<std::string> all = was;
  all.insert(is.begin(), is.end());
  std::printf("%d of %zu pictures differ\n", changed, all.size());
  return changed ? 1 : 0;
}

}  // namespace sv::test
