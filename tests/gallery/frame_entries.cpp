// Gallery entries of the page frame: sidebar, footer, title banner,
// spinner, error bar and the language pickers.
#include <gtkmm.h>

#include <memory>
#include <string>

#include "gallery.hpp"
#include "platform/clock.hpp"
#include "platform/ui/page.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/footer.hpp"
#include "widgets/templates/language_pickers.hpp"
#include "widgets/templates/sidebar.hpp"
#include "widgets/templates/snack_bar_shower.hpp"
#include "widgets/templates/spinner.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv::gallery {
namespace {

// The label is managed: the container it is packed into owns it, so a caller has to pack it.
Gtk::Label* note(const std::string& text) {
  auto* l = Gtk::manage(new Gtk::Label(text));
  l->set_line_wrap(true);
  l->set_margin_top(12);
  return l;
}

// A coroutine only because the selector's callback must return a task; it waits for nothing. The
// token and the code are taken by value, so they live in the coroutine's frame, and the bare label
// pointer is used only while the page is alive.
Task<void> reportChoice(Gtk::Label* chosen, AliveToken alive, std::string code) {
  if (isAlive(alive)) chosen->set_text("Chosen: " + code);
  co_return;
}

// A dashboard-like frame: sidebar at the left, footer at the bottom, a
// plain content area. The sidebar toggles and selects as on the dashboard.
class FramePage : public ui::Page {
 public:
  FramePage(bool expanded, int selected) : expanded(expanded), selected(selected) {}
  std::unique_ptr<ui::State> createState() override;
  // Starting values only: the state copies them once, and later clicks change the copies.
  bool expanded;
  int selected;
};

class FramePageState : public ui::StateOf<FramePage> {
 public:
  // Runs before the first build, so the defaults of the two members never show.
  void initState() override {
    _expanded = widget().expanded;
    _selected = widget().selected;
  }
  // The whole frame is made anew each time; the open or folded sidebar, the page and the last
  // label survive as members.
  Gtk::Widget* build() override {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    // The sidebar receives the present values and two callbacks. Both go through setState, so the
    // change reaches the sidebar and the note together with the next build.
    row->pack_start(
        *Gtk::manage(new Sidebar(
            context(), _expanded, [this] { setState([this] { _expanded = !_expanded; }); }, _selected, "user",
            [this](const ui::PageContext&, const std::string& label, int page) {
              // The label arrives as a reference to the caller's string, so it is copied into the
              // change.
              setState([this, label, page] {
                _selected = page;
                _last = label;
              });
            })),
        Gtk::PACK_SHRINK);
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    // Reads "Shown page: 0" at first; once the sidebar has reported page 1 with label X, "Shown
    // page: 1 (X)".
    content->pack_start(*note("Shown page: " + std::to_string(_selected) + (_last.empty() ? "" : " (" + _last + ")")),
                        Gtk::PACK_SHRINK);
    // These buttons change the page from outside the sidebar, which shows whether its mark follows
    // the number it is given and not merely its own clicks.
    for (int page : {0, 1, 4, 5}) {
      auto* b = Gtk::manage(new Gtk::Button("Show page " + std::to_string(page)));
      b->set_halign(Gtk::ALIGN_CENTER);
      b->signal_clicked().connect([this, page] { setState([this, page] { _selected = page; }); });
      content->pack_start(*b, Gtk::PACK_SHRINK);
    }
    row->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
    // The row takes all spare height, which keeps the footer at its natural height on the bottom
    // edge.
    column->pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
    column->pack_end(*Gtk::manage(new FooterWidget(context())), Gtk::PACK_SHRINK);
    return column;
  }

 private:
  bool _expanded = true;
  int _selected = 0;
  std::string _last;
};

std::unique_ptr<ui::State> FramePage::createState() { return std::make_unique<FramePageState>(); }

// The pages without an app bar: banner on top, the language choice, a
// footer.
class BannerPage : public ui::Page {
 public:
  std::unique_ptr<ui::State> createState() override;
};

class BannerPageState : public ui::StateOf<BannerPage> {
 public:
  // Mounted once, here, and not in build, so a rebuild keeps the language choice with the state it
  // has reached.
  void initState() override { _languages.mount(std::make_unique<LanguageChoiceWidget>(), context()); }
  Gtk::Widget* build() override {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    auto* banner = buildTitleBanner(context(), "Sign in to your account");
    // A width of -1 leaves the width to the layout; 260 is the least height. Setting vexpand
    // explicitly overrides what the banner's children ask for, so it does not take the space
    // below.
    banner->set_size_request(-1, 260);
    banner->set_vexpand(false);
    column->pack_start(*banner, Gtk::PACK_SHRINK);
    // A GTK widget can have only one parent, and after the first build this one already stands in
    // the previous column. It therefore goes through reuse and is not packed directly.
    auto& choice = reuse(_languages.widget());
    choice.set_margin_top(16);
    column->pack_start(choice, Gtk::PACK_SHRINK);
    column->pack_end(*Gtk::manage(new FooterWidget(context())), Gtk::PACK_SHRINK);
    return column;
  }

 private:
  // Held as a member because the hosted widget has to outlast the column it is shown in.
  ui::PageHost _languages;
};

std::unique_ptr<ui::State> BannerPage::createState() { return std::make_unique<BannerPageState>(); }

class LanguageChoicePage : public ui::Page {
 public:
  explicit LanguageChoicePage(bool unfold) : unfold(unfold) {}
  std::unique_ptr<ui::State> createState() override;
  bool unfold;
};

class LanguageChoicePageState : public ui::StateOf<LanguageChoicePage> {
 public:
  void initState() override {
    _languages.mount(std::make_unique<LanguageChoiceWidget>(), context());
    if (widget().unfold) {
      // Unfolds once the current language is known, as a tap on the flag does.
      own(Timer::oneShot(500, [this] {
        // The button is looked up when the timer fires, not when it is set, since the widget's
        // content may have changed in those 500 ms. If none is found, nothing happens.
        if (auto* b = findFlag(_languages.widget())) b->clicked();
      }));
    }
  }
  Gtk::Widget* build() override {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    column->set_valign(Gtk::ALIGN_CENTER);
    column->pack_start(reuse(_languages.widget()), Gtk::PACK_SHRINK);
    column->pack_start(*note("The flag unfolds into the other languages."), Gtk::PACK_SHRINK);
    return column;
  }

 private:
  // Searches depth first and returns the first button met, the widget itself included, or null.
  // The flag must therefore stay the first button in the language choice. A button is a container
  // too, so testing for it first ends the descent there.
  static Gtk::Button* findFlag(Gtk::Widget& w) {
    if (auto* b = dynamic_cast<Gtk::Button*>(&w)) return b;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (Gtk::Widget* child : c->get_children())
        if (auto* b = findFlag(*child)) return b;
    return nullptr;
  }
  ui::PageHost _languages;
};

std::unique_ptr<ui::State> LanguageChoicePage::createState() { return std::make_unique<LanguageChoicePageState>(); }

class SpinnerPage : public ui::Page {
 public:
  std::unique_ptr<ui::State> createState() override;
};

class SpinnerPageState : public ui::StateOf<SpinnerPage> {
 public:
  Gtk::Widget* build() override {
    auto* area = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    Gtk::Window* win = window();
    // Used as they stand when the page has no window yet.
    int w = 1280, h = 800;
    if (win) win->get_size(w, h);
    // The last argument is true for a window taller than wide: 1280 by 800 gives false, 600 by 900
    // true. The size is read during build, so resizing alone does not change it.
    area->pack_start(*spinerAnimation(_rotation, {w, h}, w < h), Gtk::PACK_SHRINK);
    return area;
  }

 private:
  // Kept in the state, so a rebuilt spinner goes on with the same controller.
  RotationController _rotation{RotationController::kDefaultPeriodMs};
};

std::unique_ptr<ui::State> SpinnerPage::createState() { return std::make_unique<SpinnerPageState>(); }

// Registers during static initialisation. Pages that keep values of their own go in as page
// factories; simple ones as functions that build a widget from the state they are handed.
const bool registered = [] {
  registerGalleryPage("sidebar", [] { return std::make_unique<FramePage>(true, 0); });
  registerGalleryPage("sidebar-collapsed", [] { return std::make_unique<FramePage>(false, 1); });
  // Starts on page 4, for the look of a sidebar in which no item is marked.
  registerGalleryPage("sidebar-none-marked", [] { return std::make_unique<FramePage>(true, 4); });
  registerGalleryEntry("footer", [](ui::State& state) -> Gtk::Widget* {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    column->pack_end(*Gtk::manage(new FooterWidget(state.context())), Gtk::PACK_SHRINK);
    return column;
  });
  registerGalleryPage("title-banner", [] { return std::make_unique<BannerPage>(); });
  // The same banner without the height limit set in BannerPage, so it may fill the page.
  registerGalleryEntry("title-banner-full", [](ui::State& state) -> Gtk::Widget* {
    return buildTitleBanner(state.context(), "Loading your devices");
  });
  registerGalleryPage("spinner", [] { return std::make_unique<SpinnerPage>(); });
  registerGalleryEntry("snack-bar", [](ui::State& state) -> Gtk::Widget* {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    column->set_valign(Gtk::ALIGN_CENTER);
    auto* show = Gtk::manage(new Gtk::Button("Show the error bar"));
    show->set_halign(Gtk::ALIGN_CENTER);
    // Copied because the click handler and the timer outlive this call; they hold the context and
    // not the reference to the state.
    ui::PageContext ctx = state.context();
    show->signal_clicked().connect([ctx] { SnackBarShower::show(ctx, "The device could not be deleted"); });
    column->pack_start(*show, Gtk::PACK_SHRINK);
    column->pack_start(*note("The bar stays 250 ms; for a screenshot it comes back every 300 ms."), Gtk::PACK_SHRINK);
    // With 250 ms shown out of every 300, the bar is away for about 50 ms at a time. The timer is
    // handed to the state, as nothing else here keeps it.
    state.own(Timer::periodic(300, [ctx] { SnackBarShower::show(ctx, "The device could not be deleted"); }));
    return column;
  });
  registerGalleryEntry("language-selector-row", [](ui::State& state) -> Gtk::Widget* {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    column->set_valign(Gtk::ALIGN_CENTER);
    // Made before the row because the row's callback captures it, but packed after it, so it
    // stands below.
    auto* chosen = Gtk::manage(new Gtk::Label("Nothing chosen yet"));
    std::string current = AppTranslations::normalizeLanguageCode(AppTranslations::currentLocale());
    column->pack_start(*Gtk::manage(new LanguageSelectorRow(
                           current,
                           [chosen, alive = state.aliveToken()](std::string code) {
                             // The token was taken when the entry was built; a choice reported
                             // after the page has closed changes nothing.
                             return reportChoice(chosen, alive, std::move(code));
                           },
                           Insets::symmetric(30, 2), 24)),
                       Gtk::PACK_SHRINK);
    column->pack_start(*chosen, Gtk::PACK_SHRINK);
    return column;
  });
  registerGalleryPage("language-choice", [] { return std::make_unique<LanguageChoicePage>(false); });
  registerGalleryPage("language-choice-unfolded", [] { return std::make_unique<LanguageChoicePage>(true); });
  return true;
}();

}  // namespace
}  // namespace sv::gallery
