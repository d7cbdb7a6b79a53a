/*
 * Draws the bar at the top of a page and runs its user menu. An outer widget hosts the desktop bar
 * and passes new settings on to it, so the inner state, with its menu, lives on when the page
 * around it is rebuilt. A press on the person button reads the stored user name, then opens a
 * dialog whose card offers settings, logout and the languages. Those reads finish later, so each
 * opening gets a number, and a task that wakes up under another number leaves the menu alone. Each
 * way of closing ends in the same cleanup, which also turns the button's icon back.
 */
#include "widgets/custom_app_bar.hpp"

#include <optional>
#include <utility>

#include "app/navigation.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "platform/ui/widget_tree.hpp"
#include "services/authorization.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "widgets/templates/language_pickers.hpp"

namespace sv {
namespace {

constexpr int kMenuWidth = 250;
constexpr int kIconSize = 24;

void setAccessibleName(Gtk::Widget& w, const std::string& name) {
  if (auto acc = w.get_accessible()) acc->set_name(name);
}

// A flat button without GTK's own frame, for pictures on the dark bar.
void makeFlat(Gtk::Button& b) {
  b.set_relief(Gtk::RELIEF_NONE);
  b.set_focus_on_click(false);
  b.get_style_context()->add_class("sv-frame-bar-button");
}

// A task with nothing left to do, for callbacks that must return one although their work was
// spawned separately.
Task<void> nothing() { co_return; }

class DesktopCustomAppBarState : public ui::StateOf<DesktopCustomAppBar> {
 public:
  void initState() override {
    // Kept across rebuilds: the focus goes back to it when the menu closes.
    makeFlat(_person);
    // Connected here and not in build(): the button survives rebuilds, and each build would add
    // one more handler to it.
    own(_person.signal_clicked().connect([this] { _toggleMenu(); }));
  }

  // Clearing the flag keeps a name read still under way from opening a menu for a bar that has
  // gone. Only the dialog is closed here; _closeMenu() could ask for a rebuild, which makes no
  // sense at this point.
  void dispose() override {
    _pendingOpen = false;
    _removeMenu();
  }

  bool isMenuOpen() const { return _isMenuOpen; }

  Gtk::Widget* build() override {
    const auto& bar = widget();
    auto* root = Gtk::manage(new Gtk::EventBox());
    root->set_name("custom-app-bar");
    root->set_size_request(-1, CustomAppBar::kPreferredHeight);
    ui::addClasses(*root, "sv-frame-app-bar sv-on-dark");
    // Replaced on every build, as the root is a new widget each time; _buildCard() measures it to
    // place the card.
    _barRoot = root;

    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    row->set_margin_start(6);
    row->set_margin_end(6);
    root->add(*row);

    auto* logo = Gtk::manage(new Gtk::Button());
    makeFlat(*logo);
    logo->add(*ui::assetImage("assets/images/blue_logo.svg", 28, 28, ui::palette::kBrand));
    setAccessibleName(*logo, AppTranslations::tOr("AppBar.reload", kAppBarLogoName));
    ui::setFrameControl(*logo);
    logo->signal_clicked().connect([this] { _reload(); });
    row->pack_start(*logo, Gtk::PACK_SHRINK);

    auto* title = Gtk::manage(new Gtk::Label(bar.title));
    title->set_name("app-bar-title");
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    title->set_margin_start(8);
    title->get_style_context()->add_class("sv-frame-app-bar-title");
    row->pack_start(*title, Gtk::PACK_SHRINK);

    auto* filler = Gtk::manage(new Gtk::Box());
    // Takes the spare width and so pushes the help and person buttons to the right end.
    row->pack_start(*filler, Gtk::PACK_EXPAND_WIDGET);

    row->pack_start(*Gtk::manage(new AppBarFaqButton(bar.isHelpPage, bar.onHelp)), Gtk::PACK_SHRINK);

    // A GTK button holds a single child, so the old icon has to go before the new one is added.
    // The icon is chosen anew on each build because it shows whether the menu is open.
    if (Gtk::Widget* icon = _person.get_child()) ui::dropChild(_person, *icon);
    _person.add(*ui::themeIcon(_isMenuOpen ? "window-close-symbolic" : "avatar-default-symbolic", kIconSize,
                               "sv-frame-app-bar-icon"));
    // Named on each build: the language can change while the bar lives.
    setAccessibleName(_person, AppTranslations::tOr("AppBar.userMenu", kAppBarUserMenuName));
    row->pack_start(reuse(_person), Gtk::PACK_SHRINK);
    return root;
  }

 private:
  // Null without a navigator, or when the navigator's widget is not an overlay; the menu then does
  // not open.
  Gtk::Overlay* _overlay() const {
    auto* nav = navigator();
    return nav ? dynamic_cast<Gtk::Overlay*>(&nav->widget()) : nullptr;
  }

  void _toggleMenu() {
    if (_isMenuOpen) {
      _closeMenu();
    } else if (_pendingOpen) {
      // A second press while the name is still being read: the user changed
      // their mind before the menu could open.
      _pendingOpen = false;
    } else {
      spawn(_showMenu(), "app bar: open the user menu");
    }
  }

  // The menu is a dialog without a visible scrim: the focus stays in it
  // while it is open, Escape and a tap beside the card close it.
  Task<void> _showMenu() {
    _pendingOpen = true;
    // The flag alone cannot tell two reads apart. Press, press again to cancel, press a third
    // time: opening 1 may finish while opening 2 is pending and the flag is true again. It sees 1
    // against 2 and stops, so only the newest read opens a menu.
    const int opening = ++_openings;
    std::optional<std::string> stored = co_await Storage::getFromStorage("username");
    if (!mounted() || !_pendingOpen || opening != _openings) co_return;
    _pendingOpen = false;
    // Looked up after the wait, so that they reflect the bar's surroundings at the time of
    // opening.
    Gtk::Overlay* overlay = _overlay();
    ui::DialogHost* dialogs = context().dialogs();
    if (!overlay || !dialogs) co_return;
    _removeMenu();

    ui::DialogSpec spec;
    spec.barrierDismissible = true;
    spec.clearScrim = true;
    spec.halign = Gtk::ALIGN_END;
    spec.valign = Gtk::ALIGN_START;
    spec.accessibleName = AppTranslations::tOr("AppBar.userMenu", kAppBarUserMenuName);
    spec.content = [this, userName = stored.value_or(""), overlay](const std::shared_ptr<ui::DialogHandle>& handle) {
      // Kept before the card is built: the language row's task, spawned while building, gives up
      // when `_menu` is null.
      _menu = handle;
      return _buildCard(userName, overlay);
    };
    // Set before the dialog is awaited, since the await lasts as long as the menu is open. The
    // rebuild gives the button its closing icon, and the next press closes the menu.
    setState([this] { _isMenuOpen = true; });
    // Closed whichever way (the person button, an entry, a tap beside the
    // card, Escape); a menu still open when the bar goes closes with this
    // task.
    co_await dialogs->showDialog(std::move(spec));
    // If another opening has begun in the meantime, the open menu is not this task's, and closing
    // it here would take the newer one away. Otherwise this resets the state after Escape or a tap
    // beside the card, where none of this class's handlers ran.
    if (!mounted() || opening != _openings) co_return;
    _closeMenu();
  }

  Gtk::Widget* _buildCard(const std::string& userName, Gtk::Overlay* overlay) {
    auto* card = Gtk::manage(new Gtk::EventBox());
    card->set_name(kAppBarUserMenuCardName);
    card->set_size_request(kMenuWidth, -1);
    card->set_halign(Gtk::ALIGN_END);
    card->set_valign(Gtk::ALIGN_START);
    // Just below the bar.
    int top = CustomAppBar::kPreferredHeight;
    // The bar's lower edge in the overlay's coordinates: a bar that starts at 30 and is 60 high
    // puts the card at 90. Before the bar is realized, or when the two widgets share no common
    // ancestor, the preferred height stands in.
    if (_barRoot && _barRoot->get_realized()) {
      int x = 0, y = 0;
      if (_barRoot->translate_coordinates(*overlay, 0, 0, x, y)) top = y + _barRoot->get_allocated_height();
    }
    card->set_margin_top(top);
    card->get_style_context()->add_class("sv-frame-menu-card");
    // A press on the card beside its tiles does nothing.
    card->add_events(Gdk::BUTTON_PRESS_MASK);
    card->signal_button_press_event().connect([](GdkEventButton*) { return true; });

    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    column->set_border_width(8);
    card->add(*column);
    column->pack_start(*_menuTitleItem(userName), Gtk::PACK_SHRINK);
    column->pack_start(*_menuItem(AppTranslations::t("AppBar.userSettings"), "avatar-default-symbolic",
                                  [this] {
                                    // The callback is copied before the call, so it stays intact
                                    // even if running it replaces the widget that holds it. On the
                                    // account page the entry merely closes the menu.
                                    auto open = widget().onUserSettings;
                                    if (!widget().isAccountPage && open) open();
                                    _closeMenu();
                                  }),
                       Gtk::PACK_SHRINK);
    column->pack_start(*_logoutItem(), Gtk::PACK_SHRINK);
    column->pack_start(*_languageChoiceItem(), Gtk::PACK_SHRINK);
    return card;
  }

  Gtk::Widget* _menuTitleItem(const std::string& userName) {
    const std::string head = AppTranslations::t("AppBar.user") + "\n";
    auto* label = Gtk::manage(new Gtk::Label(head + userName));
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_halign(Gtk::ALIGN_CENTER);
    label->set_line_wrap(true);
    Pango::AttrList attrs;
    auto bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    // Pango counts in bytes, as std::string::size() does, so names outside ASCII need no
    // conversion. With the head "User\n" (5 bytes) and the name "é1" (3 bytes), bold runs from 5
    // up to, but not including, 8.
    bold.set_start_index(static_cast<unsigned>(head.size()));
    bold.set_end_index(static_cast<unsigned>(head.size() + userName.size()));
    attrs.insert(bold);
    label->set_attributes(attrs);
    label->get_style_context()->add_class("sv-frame-menu-user");
    return label;
  }

  // `classes` name the tile and its colours (at rest, and under the pointer
  // or focused).
  Gtk::Button* _tile(const std::string& text, const std::string& icon, const char* classes,
                     std::function<void()> onTap) {
    auto* button = Gtk::manage(new Gtk::Button());
    ui::addClasses(*button, classes);
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    content->pack_start(*ui::themeIcon(icon, 20, ""), Gtk::PACK_SHRINK);
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->set_hexpand(true);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    content->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    button->add(*content);
    // The button's child is a box with an icon and a label, so the name is set on the button
    // itself.
    setAccessibleName(*button, text);
    button->signal_clicked().connect(std::move(onTap));
    return button;
  }

  Gtk::Widget* _menuItem(const std::string& text, const std::string& icon, std::function<void()> onTap) {
    return _tile(text, icon, "sv-frame-menu-tile sv-frame-menu-settings", std::move(onTap));
  }

  Gtk::Widget* _logoutItem() {
    return _tile(AppTranslations::t("AppBar.logout"), "system-log-out-symbolic",
                 "sv-frame-menu-tile sv-frame-menu-logout", [this] {
                   // The menu is closed first, while the bar is still in place; the logout then
                   // starts the application over.
                   _closeMenu();
                   _logout();
                 });
  }

  // A spinner until the current language is known, then the flag row.
  Gtk::Widget* _languageChoiceItem() {
    auto* slot = Gtk::manage(new Gtk::Box());
    slot->set_halign(Gtk::ALIGN_CENTER);
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->start();
    slot->pack_start(*spinner, Gtk::PACK_SHRINK);
    // The current opening number goes along, so the task can tell later whether this card is still
    // the one shown.
    spawn(_fillLanguageRow(slot, _openings), "app bar: current language");
    return slot;
  }

  Task<void> _fillLanguageRow(Gtk::Box* slot, int opening) {
    std::optional<std::string> stored = co_await LanguageStorage::getLanguage();
    // `slot` is a bare pointer into the card and may be gone together with it. It is touched only
    // while the menu is open under the same opening number.
    if (!mounted() || !_menu || opening != _openings) co_return;
    const std::string current =
        AppTranslations::normalizeLanguageCode(stored ? stored : AppTranslations::currentLocale());
    ui::dropChildren(*slot);
    AliveToken alive = aliveToken();
    auto* row = Gtk::manage(new LanguageSelectorRow(
        current,
        [this, alive, current](std::string chosen) -> Task<void> {
          // Handling the choice closes the menu that contains this very row. The work therefore
          // runs as a task of its own, and the row gets back one that is already finished. The
          // token is tested first because the bar may have gone.
          if (isAlive(alive)) spawn(_onLanguageSelected(current, std::move(chosen)), "app bar: language");
          return nothing();
        },
        Insets::symmetric(30, 2), 24));
    slot->pack_start(*row, Gtk::PACK_SHRINK);
    // The card is already on screen by now, and GTK 3 widgets added later stay hidden until shown.
    row->show_all();
  }

  Task<void> _onLanguageSelected(std::string current, std::string chosen) {
    const std::string code = AppTranslations::normalizeLanguageCode(chosen);
    // Closed before the comparison, so picking the language already in use still dismisses the
    // menu.
    _closeMenu();
    if (code == current) co_return;
    // Saving is awaited before the dashboard restarts, so the new language is stored by then. The
    // bar or its page may go during the wait, hence the check that follows.
    co_await LanguageStorage::saveLanguage(code);
    if (mounted() && context().mounted()) goToDashboard(context(), DashboardRefresh::start);
  }

  // May be called again for a menu already closed, as happens when showDialog() returns after a
  // press on the person button. The rebuild is asked for only while mounted; the plain assignment
  // covers the other case.
  void _closeMenu() {
    _removeMenu();
    if (_isMenuOpen && mounted()) setState([this] { _isMenuOpen = false; });
    _isMenuOpen = false;
  }

  void _removeMenu() {
    // The member is emptied before close() runs, so anything that comes back here during the
    // closing finds no menu and does not close it twice.
    if (auto menu = std::exchange(_menu, nullptr)) menu->close();
  }

  void _reload() { goToDashboard(context(), DashboardRefresh::start); }

  void _logout() {
    // What the signed-out session's changes still tell would land on the
    // sign-in page.
    ui::endSessionOutcomes();
    // The logout outlives this bar: it clears the store and tells the
    // backend on its own while the loading page starts over.
    sv::spawn(AuthService::logout(), "app bar: logout");
    reload(context());
  }

  std::shared_ptr<ui::DialogHandle> _menu;  // while the menu is open
  Gtk::Button _person;
  Gtk::Widget* _barRoot = nullptr;
  bool _isMenuOpen = false;
  // True from the press until the user name has been read or a second press cancels the opening.
  bool _pendingOpen = false;
  // Number of the latest opening; it only grows, and waiting tasks compare their own number with
  // it.
  int _openings = 0;
};

// The inner bar is mounted once and afterwards only updated with fresh settings. Mounting it anew
// at each change would throw away its state, including an open menu.
class CustomAppBarState : public ui::StateOf<CustomAppBar> {
 public:
  void initState() override { _bar.mount(_desktopBar(), context()); }
  void didUpdateWidget(const ui::Page&) override { _bar.update(_desktopBar()); }

  Gtk::Widget* build() override {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    box->pack_start(reuse(_bar.widget()), Gtk::PACK_EXPAND_WIDGET);
    return box;
  }

 private:
  std::unique_ptr<DesktopCustomAppBar> _desktopBar() const {
    const auto& p = widget();
    return std::make_unique<DesktopCustomAppBar>(AppTranslations::t("Dashboard.dashboard"), p.isAccountPage,
                                                 p.isHelpPage, p.onHelp, p.onUserSettings);
  }

  ui::PageHost _bar;
};

}  // namespace

std::unique_ptr<ui::State> CustomAppBar::createState() { return std::make_unique<CustomAppBarState>(); }
std::unique_ptr<ui::State> DesktopCustomAppBar::createState() { return std::make_unique<DesktopCustomAppBarState>(); }

AppBarFaqButton::AppBarFaqButton(bool isHelpPage, std::function<void()> onHelp)
    : isHelpPage(isHelpPage), onHelp(std::move(onHelp)) {
  makeFlat(*this);
  add(*ui::assetImage("assets/images/comment-question.svg", kIconSize, kIconSize));
  const std::string name = AppTranslations::t("FAQ.help");
  set_tooltip_text(name);
  setAccessibleName(*this, name);
  // On the help page the button stays visible but cannot be pressed, as it would lead to the page
  // already shown.
  set_sensitive(!isHelpPage);
  signal_clicked().connect([this] {
    // `this->` reaches the member, and the local copy keeps the function alive should the call
    // destroy this button.
    auto help = this->onHelp;
    if (help) help();
  });
}

}  // namespace sv
