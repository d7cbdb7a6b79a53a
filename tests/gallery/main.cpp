// widget_gallery: shows the registered widget samples in real windows.
//
//   widget_gallery                 a list of the entries; a click opens one
//   widget_gallery --list          prints the names
//   widget_gallery --show <name>   one entry, full window (for screenshots)
//   widget_gallery --lang <code>   the language of the texts (default "en")
//   widget_gallery --size WxH      the window size (default 1280x800)
//   widget_gallery --shot DIR      every entry drawn to DIR/<entry>.<lang>.<width>.png,
//                                  in English and Polish at 1280 and 500 px wide
//                                  unless --lang / --size say otherwise
//                                  (repeat them for several); --show keeps one entry
//   widget_gallery --compare A B   compares two such folders: prints each picture
//                                  that differs beyond antialiasing and writes
//                                  B/<picture>.diff.png; exits 1 when any does
#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "constants.hpp"
#include "gallery.hpp"
#include "platform/assets.hpp"
#include "platform/async.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "support/shots.hpp"
#include "translations/translation.hpp"

namespace sv::gallery {
namespace {

std::map<std::string, GalleryPageFactory>& registry() {
  static std::map<std::string, GalleryPageFactory> entries;
  return entries;
}

class BuildPage : public ui::Page {
 public:
  explicit BuildPage(GalleryBuild build) : build(std::move(build)) {}
  std::unique_ptr<ui::State> createState() override;
  GalleryBuild build;
};

class BuildPageState : public ui::StateOf<BuildPage> {
 public:
  void initState() override {
    // A new language rebuilds the sample the way the program's pages do.
    _languageListener = AppTranslations::addListener([this] { setState(); });
  }
  Gtk::Widget* build() override {
    Gtk::Widget* content = nullptr;
    try {
      content = widget().build(*this);
    } catch (const std::exception& e) {
      content = Gtk::manage(new Gtk::Label(std::string("The entry failed: ") + e.what()));
    }
    if (!content) content = Gtk::manage(new Gtk::Label("The entry built nothing"));
    return content;
  }

 private:
  ListenerSubscription _languageListener;
};

std::unique_ptr<ui::State> BuildPage::createState() { return std::make_unique<BuildPageState>(); }

// One entry in a window of its own, as the only page of a navigator.
class EntryWindow : public Gtk::Window {
 public:
  EntryWindow(const GalleryEntry& entry, int width, int height)
      : nav_({{"/", [factory = entry.page](const ui::RouteArgs&) { return factory(); }}}) {
    set_title("Gallery: " + entry.name);
    set_default_size(width, height);
    add(nav_.widget());
    nav_.start();
    show_all();
  }

 private:
  ui::Navigator nav_;
};

struct Options {
  std::optional<std::string> show;
  bool list = false;
  std::string lang = "en";
  int width = 1280;
  int height = 800;
  std::optional<std::string> shotDir;
  std::vector<std::string> shotLangs;
  std::vector<std::pair<int, int>> shotSizes;
  std::vector<std::string> compare;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--show") {
      o.show = next();
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--lang") {
      o.lang = next();
      o.shotLangs.push_back(o.lang);
    } else if (a == "--size") {
      std::string v = next();
      if (std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0) {
        std::fprintf(stderr, "--size wants WxH\n");
        std::exit(2);
      }
      o.shotSizes.emplace_back(o.width, o.height);
    } else if (a == "--shot") {
      o.shotDir = next();
    } else if (a == "--compare") {
      o.compare.push_back(next());
      o.compare.push_back(next());
    } else {
      std::fprintf(stderr,
                   "usage: widget_gallery [--list] [--show NAME] [--lang CODE] [--size WxH] [--shot DIR]\n"
                   "       widget_gallery --compare DIR_BEFORE DIR_AFTER\n");
      std::exit(2);
    }
  }
  return o;
}

Task<void> loadLanguage(std::string code, bool* done) {
  static bool configured = false;
  try {
    if (!configured) co_await AppConfig::load();  // the footer shows the version
    configured = true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "configuration: %s\n", e.what());
  }
  try {
    co_await AppTranslations::load(code);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "translations: %s\n", e.what());
  }
  *done = true;
}

}  // namespace

bool registerGalleryEntry(std::string name, GalleryBuild build) {
  return registerGalleryPage(std::move(name),
                             [build]() -> std::unique_ptr<ui::Page> { return std::make_unique<BuildPage>(build); });
}

bool registerGalleryPage(std::string name, GalleryPageFactory page) {
  registry()[std::move(name)] = std::move(page);
  return true;
}

std::vector<GalleryEntry> galleryEntries() {
  std::vector<GalleryEntry> out;
  for (const auto& [name, page] : registry()) out.push_back({name, page});
  return out;
}

}  // namespace sv::gallery

int main(int argc, char** argv) {
  using namespace sv::gallery;
  Options opts = parseOptions(argc, argv);
  auto entries = galleryEntries();
  if (opts.list) {
    for (const auto& e : entries) std::printf("%s\n", e.name.c_str());
    return 0;
  }
  if (!opts.compare.empty()) return sv::test::compareShotFolders(opts.compare[0], opts.compare[1]);

  int gtkArgc = 1;
  Gtk::Main kit(gtkArgc, argv);
  const char* bundle = std::getenv("SONVERA_GALLERY_DATA_DIR");
  sv::setAssetRoot(bundle ? bundle : SONVERA_TEST_DATA_DIR);
  sv::ui::loadTheme();

  sv::Scope scope;
  if (opts.shotDir) {
    std::error_code made;
    std::filesystem::create_directories(*opts.shotDir, made);
    if (made) {
      std::fprintf(stderr, "%s: %s\n", opts.shotDir->c_str(), made.message().c_str());
      return 1;
    }
    if (opts.shotLangs.empty()) opts.shotLangs = {"en", "pl"};
    if (opts.shotSizes.empty()) opts.shotSizes = {{1280, 800}, {500, 800}};
    std::vector<GalleryEntry> chosen;
    for (const auto& e : entries)
      if (!opts.show || e.name == *opts.show) chosen.push_back(e);
    if (chosen.empty()) {
      std::fprintf(stderr, "no entry named \"%s\" (see --list)\n", opts.show->c_str());
      return 1;
    }
    for (const std::string& lang : opts.shotLangs) {
      bool loaded = false;
      scope.spawn(loadLanguage(lang, &loaded), "gallery language");
      while (!loaded) Gtk::Main::iteration(true);
      for (const auto& e : chosen)
        for (auto [width, height] : opts.shotSizes) {
          // Each picture on a clock of its own, started at the same moment
          // and moved on in the same steps: dates, a dialog's entrance and a
          // spinner's turn are the same on every run, whatever was drawn
          // before.
          sv::FakeClock clock;
          sv::setClock(&clock);
          bool written = false;
          const std::string file = e.name + "." + lang + "." + std::to_string(width) + ".png";
          {
            EntryWindow window(e, width, height);
            written = sv::test::writeShot(window, *opts.shotDir + "/" + file, [&clock](int ms) { clock.advance(ms); });
          }
          sv::setClock(nullptr);
          if (!written) return 1;
          std::printf("%s\n", file.c_str());
        }
    }
    return 0;
  }
  bool loaded = false;
  scope.spawn(loadLanguage(opts.lang, &loaded), "gallery language");
  while (!loaded) Gtk::Main::iteration(true);

  std::vector<std::unique_ptr<EntryWindow>> open;
  if (opts.show) {
    for (const auto& e : entries) {
      if (e.name != *opts.show) continue;
      auto w = std::make_unique<EntryWindow>(e, opts.width, opts.height);
      w->signal_hide().connect([] { Gtk::Main::quit(); });
      open.push_back(std::move(w));
    }
    if (open.empty()) {
      std::fprintf(stderr, "no entry named \"%s\" (see --list)\n", opts.show->c_str());
      return 1;
    }
    Gtk::Main::run();
    return 0;
  }

  Gtk::Window list;
  list.set_title("Widget gallery");
  list.set_default_size(320, 600);
  Gtk::ScrolledWindow scroll;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 4);
  column.set_border_width(12);
  for (const auto& e : entries) {
    auto* b = Gtk::manage(new Gtk::Button(e.name));
    b->signal_clicked().connect(
        [&open, &opts, e] { open.push_back(std::make_unique<EntryWindow>(e, opts.width, opts.height)); });
    column.pack_start(*b, Gtk::PACK_SHRINK);
  }
  scroll.add(column);
  list.add(scroll);
  list.signal_hide().connect([] { Gtk::Main::quit(); });
  list.show_all();
  Gtk::Main::run();
  return 0;
}
