// The account page on the fake backend: layout, user card, data form with its
// save and scrolling, the password change, the account deletion and the way
// back from the details view.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pages/dashboard_page.hpp"
#include "pages/loading_page.hpp"
#include "pages/login_page.hpp"
#include "pages/reset_password_page.hpp"
#include "pages/user_page_content.hpp"
#include "platform/ui/snack_bar.hpp"
#include "services/websocket.hpp"
#include "ui/user_page_session.hpp"

namespace sv {
namespace {

using fake::Fault;
using fake::RecordedRequest;
using fake::Reply;

using test::t;

TEST(AccountTexts, CustomStationsTakeTheFormTheirCountAsks) {
  struct Case {
    const char* language;
    long long count;
    const char* expected;
  } cases[] = {
      {"pl", 1, "1 personalizowana stacja radiowa"},
      {"pl", 2, "2 personalizowane stacje radiowe"},
      {"pl", 4, "4 personalizowane stacje radiowe"},
      {"pl", 22, "22 personalizowane stacje radiowe"},
      {"pl", 5, "5 personalizowanych stacji radiowych"},
      {"pl", 12, "12 personalizowanych stacji radiowych"},
      {"pl", 0, "0 personalizowanych stacji radiowych"},
      {"en", 1, "1 custom radio station"},
      {"en", 2, "2 custom radio stations"},
  };
  for (const auto& c : cases) {
    if (AppTranslations::currentLocale() != c.language) runSync(AppTranslations::load(c.language));
    EXPECT_EQ(customStationsText(c.count), c.expected) << c.language << " " << c.count;
  }
  AppTranslations::resetForTesting();
}

class UserPageTest : public test::UserPageSession {
 protected:
  // Once the form is laid out, lets the time of its own scroll on showing
  // pass: the animation keeps the frame clock busy, so fake time is moved
  // by hand.
  bool letTheFormScroll() {
    if (!uitest::waitUntil("the form laid out", [&] {
          auto* form = named("user-data-form");
          return form && form->get_allocated_height() > 1;
        }))
      return false;
    clock_->advance(UserPageContentState::kFormScrollDelayMs);
    clock_->advance(UserPageContentState::kFormScrollMs);
    return true;
  }
};

TEST_F(UserPageTest, LayoutFollowsTheWindowWidthAndTheCardShowsWhatIsMissing) {
  setUserdata(nullptr);
  open();
  // No user data and no stored e-mail: eight rows of "...", the e-mail
  // row empty once it has been read.
  runUntil([&] { return uitest::findAll(root(), "...").size() == 8; });
  EXPECT_TRUE(uitest::showsText(root(), t("CreateAccount.email") + ":"));

  const std::vector<std::pair<int, bool>> widths = {{800, false}, {799, true}, {1280, false}};
  for (const auto& [width, narrow] : widths) {
    window_->window.resize(width, 720);
    runUntil([&, narrow = narrow] {
      return page()->isNarrow() == narrow && named(narrow ? "user-page-narrow" : "user-page-wide");
    });
    EXPECT_EQ(named(narrow ? "user-page-wide" : "user-page-narrow"), nullptr) << width;
  }
  EXPECT_TRUE(uitest::unnamedControls(root()).empty());
}

TEST_F(UserPageTest, EveryTabStopShowsItsFocusWithAndWithoutTheForm) {
  // A focused field of the form scrolls to its place in an animation.
  auto scroll = [&] {
    if (page()->scrolling()) clock_->advance(UserPageContentState::kFieldScrollMs);
  };
  open();
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window, scroll)) << "data shown";
  showForm();
  EXPECT_TRUE(uitest::everyTabStopShowsItsFocus(window_->window, scroll)) << "form shown";
}

// Every control Tab reaches with the form open stays the same object while
// the form's scroll runs, and the save button stays itself through a save
// and the reload after it: a page rebuilt under the focus would destroy it
// and hand the focus to a copy, which a reader hears as a new control.
TEST_F(UserPageTest, NoControlIsDestroyedWhileItHoldsTheFocusAsTheFormScrollsAndSaves) {
  setUserdata({{"name", "Jan"}, {"tax_number", "1234567890"}});
  open();
  showForm();
  ASSERT_TRUE(letTheFormScroll());
  Gtk::Window& win = window_->window;
  uitest::activate(win);
  win.unset_focus();
  std::string destroyed;
  const std::size_t stops = uitest::tabStops(win).size();
  ASSERT_GT(stops, 10u);
  for (std::size_t i = 0; i < stops; ++i) {
    Gtk::Widget* w = uitest::moveFocus(win, Gtk::DIR_TAB_FORWARD);
    ASSERT_NE(w, nullptr);
    const std::string name = uitest::describe(*w);
    const uitest::DestroyWatch watch(*w);
    // The scroll that brings a field to its place, to its end.
    EXPECT_TRUE(uitest::waitUntil("the scroll's end", [&] {
      if (page()->scrolling()) clock_->advance(UserPageContentState::kFieldScrollMs);
      return watch.gone() || !page()->scrolling();
    })) << name;
    uitest::pump();
    if (watch.gone()) destroyed += " " + name + ";";
  }
  EXPECT_EQ(destroyed, "") << "destroyed while focused";

  Gtk::Button* save = uitest::findButton(root(), t("UserPage.save"));
  ASSERT_NE(save, nullptr);
  const uitest::DestroyWatch watch(*save);
  save->grab_focus();
  backend->holdReplies("PATCH", "/user");
  uitest::pressKey(win, GDK_KEY_Return);
  ASSERT_TRUE(uitest::waitUntil("the save runs", [&] { return backend->heldCount() == 1 && page()->isSaving(); }));
  EXPECT_FALSE(watch.gone()) << "the busy save button is a copy";
  backend->release(std::nullopt);
  ASSERT_TRUE(uitest::waitUntil("the save and the reload", [&] {
    return !page()->isSaving() && !page()->isLoading() && win.get_focus() != nullptr;
  }));
  EXPECT_FALSE(watch.gone()) << "the save button after the save is a copy";
  EXPECT_TRUE(uitest::focusRestsOn(win, t("UserPage.save"))) << uitest::focusName(win);
}

// The right column is shorter, so its middle lies higher: Tab still reads
// the left column first, with the form open or not.
TEST_F(UserPageTest, TabVisitsTheLeftColumnBeforeTheRightOne) {
  open();
  for (bool form : {false, true}) {
    SCOPED_TRACE(form ? "form shown" : "data shown");
    if (form) showForm();
    auto* wide = dynamic_cast<Gtk::Box*>(named("user-page-wide"));
    ASSERT_NE(wide, nullptr);
    Gtk::Grid* columns = nullptr;
    for (Gtk::Widget* child : wide->get_children())
      if (auto* grid = dynamic_cast<Gtk::Grid*>(child)) columns = grid;
    ASSERT_NE(columns, nullptr);
    Gtk::Widget* left = columns->get_child_at(0, 0);
    Gtk::Widget* right = columns->get_child_at(4, 0);
    ASSERT_TRUE(left && right);
    std::string sides;
    for (Gtk::Widget* stop : uitest::tabStops(window_->window))
      if (stop->is_ancestor(*left))
        sides += 'L';
      else if (stop->is_ancestor(*right))
        sides += 'R';
    ASSERT_NE(sides.find('L'), std::string::npos) << sides;
    ASSERT_NE(sides.find('R'), std::string::npos) << sides;
    EXPECT_LT(sides.find_last_of('L'), sides.find('R')) << sides;
  }
}

// Typed into the data form, in the bundled font at the fields' own size,
// the word spaces of an address, a company and a telephone number show.
TEST_F(UserPageTest, WordSpacesShowInTheFormsFields) {
  uitest::useBundledFont();
  open();
  showForm();
  const std::pair<const char*, const char*> typed[] = {{"UserData.address", "ul. Przykładowa 12"},
                                                       {"UserData.companyName", "Firma Testowa 1"},
                                                       {"DeviceOrder.phoneLabel", "+48 22 123 45 67"}};
  for (const auto& [key, text] : typed) {
    Gtk::Entry* entry = field(key);
    ASSERT_NE(entry, nullptr) << key;
    entry->set_text(text);
    EXPECT_TRUE(uitest::spacesShowIn(*entry));
  }
}

// Made narrow at a stroke, as a window manager tiles it, from the wide
// layout with its data form open: no width of the wide layout holds the
// window back, in either language.
TEST_F(UserPageTest, TheWideLayoutWithItsFormNarrowsTo500AtAStroke) {
  uitest::useBundledFont();
  for (const char* language : {"en", "pl"}) {
    SCOPED_TRACE(language);
    runSync(AppTranslations::load(language));
    window_->window.resize(800, 720);
    open();
    showForm();
    runUntil([&] { return window_->window.get_allocated_width() == 800 && named("user-page-wide"); });
    window_->window.resize(500, 720);
    EXPECT_TRUE(
        uitest::waitUntil("the window at 500 px",
                          [&] { return window_->window.get_allocated_width() == 500 && named("user-page-narrow"); }))
        << "it stops at " << window_->window.get_allocated_width();
  }
}

TEST_F(UserPageTest, SavingSendsClearedFieldsAsNullAndReloadsOnSuccess) {
  setUserdata({{"name", "Jan"}, {"company_name", "ACME"}, {"tax_number", "1234567890"}});
  put("email", test::kDemoEmail);
  open();
  showForm();
  Gtk::Entry* company = field("UserData.companyName");
  Gtk::Entry* tax = field("UserData.nip");
  ASSERT_EQ(tax->get_text(), "1234567890");
  runUntil([&] { return shows(test::kDemoEmail); });
  EXPECT_TRUE(shows("Jan "));

  // The unsaved mark follows each edit.
  EXPECT_FALSE(page()->fieldMarkedUnsaved(*company));
  company->set_text("ACM");
  EXPECT_TRUE(page()->fieldMarkedUnsaved(*company));
  company->set_text("ACME");
  EXPECT_FALSE(page()->fieldMarkedUnsaved(*company));
  company->set_text("");
  tax->set_text("");

  // Enter moves to the next field; on the tax number it saves.
  company->activate();
  EXPECT_TRUE(tax->is_focus());
  tax->activate();
  runUntil([&] { return backend->count("PATCH", "/user") == 1; });
  EXPECT_EQ(backend->last("PATCH", "/user")->body, R"({"tax_number":null,"name":"Jan","company_name":null})");
  runUntil([&] { return backend->count("GET", "/user") == 2 && !page()->isLoading(); });
  EXPECT_TRUE(shows(t("UserPage.userDataUpdatedSuccess")));
  EXPECT_EQ(nav().snackBars().currentText(), t("UserPage.userDataUpdatedSuccess"));
  EXPECT_EQ(nav().snackBars().currentTone(), ui::Tone::success);
  EXPECT_FALSE(backend->state().accounts[0]["userdata"].contains("company_name"));
  EXPECT_FALSE(page()->fieldMarkedUnsaved(*company)) << "the reload is the new reference";

  // A bad tax number sends nothing; a refusal keeps the texts.
  tax->set_text("1234567");
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.save")));
  runUntil([&] { return shows("The tax number must have 8 to 12 digits (blanks and hyphens are not counted)."); });
  EXPECT_EQ(backend->count("PATCH", "/user"), 1u);
  backend->on("PATCH", "/user", [](const RecordedRequest&) { return Reply::empty(500); });
  tax->set_text("12 345 678");
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.save")));
  runUntil([&] { return shows(t("UserPage.userDataUpdateFailed")); });
  EXPECT_EQ(named("success-box"), nullptr);
  EXPECT_FALSE(shows(t("UserPage.invalidTaxNumber")));
  EXPECT_EQ(field("UserData.nip")->get_text(), "12 345 678");
  EXPECT_EQ(backend->count("GET", "/user"), 2u) << "no reload after a refusal";

  // The grey segment hides the form and puts the stored values back.
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.cancel")));
  runUntil([&] { return !page()->formShown() && backend->count("GET", "/user") == 3 && !page()->isLoading(); });
  EXPECT_EQ(tax->get_text(), "");
  EXPECT_EQ(field("UserData.nip"), nullptr);
}

// The save is the user's: leaving the page neither cuts it off nor keeps its
// outcome from the page shown by then.
TEST_F(UserPageTest, ASaveAnsweredAfterThePageHasGoneEndsAndSaysSo) {
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "refused");
    backend->clearFaults();
    backend->clearLog();
    nav().snackBars().hide();
    open();
    showForm();
    backend->holdReplies("PATCH", "/user");
    field("UserData.city")->set_text("Gdynia");
    ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.save")));
    runUntil([&] { return backend->heldCount() == 1; });
    EXPECT_TRUE(page()->isSaving());
    EXPECT_FALSE(field("UserData.city")->is_sensitive());
    nav().replaceAll(std::make_unique<LoginPage>(false));
    backend->release(accept ? std::nullopt : std::optional<int>(500));
    const std::string told = t(accept ? "UserPage.userDataUpdatedSuccess" : "UserPage.userDataUpdateFailed");
    runUntil([&] { return nav().snackBars().currentText() == told; });
    EXPECT_EQ(nav().snackBars().currentText(), told);
    EXPECT_EQ(backend->count("PATCH", "/user"), 1u);
    EXPECT_EQ(backend->count("GET", "/user"), 1u) << "no reload for a page that is gone";
  }
}

// Save by its button (Enter or Space) or by Enter in the last field, with
// the answer held back: while the save runs the focus rests on nothing, so no key
// reaches the buttons after the form ("Delete account" first); once the
// save has ended and the form has been read again, the focus is back on
// what the user pressed. A refusal leaves it there too.
TEST_F(UserPageTest, ASaveKeepsTheKeyboardWhereTheUserWas) {
  setUserdata({{"name", "Jan"}, {"tax_number", "1234567890"}});
  open();
  showForm();
  Gtk::Window& win = window_->window;
  struct Case {
    const char* start;
    Atk::Role role;
    guint key;
    int status;
  };
  const Atk::Role button = Atk::ROLE_PUSH_BUTTON, field = Atk::ROLE_TEXT;
  for (const Case& c :
       {Case{"UserPage.save", button, GDK_KEY_Return, 200}, Case{"UserPage.save", button, GDK_KEY_space, 200},
        Case{"UserData.nip", field, GDK_KEY_Return, 200}, Case{"UserPage.save", button, GDK_KEY_Return, 500}}) {
    const std::string name = t(c.start);
    SCOPED_TRACE(name + " " + gdk_keyval_name(c.key) + " " + std::to_string(c.status));
    backend->clearFaults();
    backend->holdReplies("PATCH", "/user");
    Gtk::Widget* start = uitest::find(root(), name, c.role);
    ASSERT_NE(start, nullptr);
    uitest::activate(win);
    start->grab_focus();
    const std::size_t saves = backend->count("PATCH", "/user");
    uitest::pressKey(win, c.key);
    ASSERT_TRUE(uitest::waitUntil("the save runs and its form is busy", [&] {
      Gtk::Button* save = uitest::findButton(root(), t("UserPage.save"));
      return backend->heldCount() == 1 && page()->isSaving() && save && !save->is_sensitive();
    }));
    Gtk::Widget* during = win.get_focus();
    EXPECT_EQ(during, nullptr) << "the focus went to " << uitest::accessibleName(*during);
    uitest::pressKey(win, GDK_KEY_Return);
    backend->release(c.status == 200 ? std::nullopt : std::optional<int>(c.status));
    ASSERT_TRUE(uitest::waitUntil("the save and the reload", [&] {
      return backend->count("PATCH", "/user") == saves + 1 && !page()->isSaving() && !page()->isLoading();
    }));
    EXPECT_TRUE(uitest::waitUntil("the focus back on " + name,
                                  [&] {
                                    Gtk::Widget* f = win.get_focus();
                                    return f && f->is_sensitive() && f->get_mapped() &&
                                           uitest::accessibleName(*f) == name;
                                  }))
        << "the focus is on " << (win.get_focus() ? uitest::accessibleName(*win.get_focus()) : "nothing");
    EXPECT_EQ(nav().dialogs().openCount(), 0) << "no question was opened meanwhile";
  }
}

// The form closed by its cancel cross or by the button that opened it, by
// keyboard, in both layouts: the focus goes back to "Edit details", never
// on to "Delete account" or what else follows the form.
TEST_F(UserPageTest, ClosingTheFormPutsTheFocusBackOnTheButtonThatOpenedIt) {
  open();
  Gtk::Window& win = window_->window;
  struct Case {
    int width;
    const char* control;
  };
  for (const Case& c : {Case{1280, "UserPage.cancel"}, Case{600, "UserPage.cancel"}, Case{1280, "UserPage.hideForm"}}) {
    SCOPED_TRACE(std::string(c.control) + " at " + std::to_string(c.width));
    win.resize(c.width, 720);
    ASSERT_TRUE(uitest::waitUntil("the layout", [&] { return page()->isNarrow() == (c.width < 800); }));
    showForm();
    field("UserData.nip")->set_text("0000");
    Gtk::Widget* start = uitest::find(root(), t(c.control), Atk::ROLE_PUSH_BUTTON);
    ASSERT_NE(start, nullptr);
    uitest::activate(win);
    start->grab_focus();
    uitest::pressKey(win, GDK_KEY_space);
    ASSERT_TRUE(uitest::waitUntil("the form closes", [&] { return !page()->formShown() && !page()->isLoading(); }));
    EXPECT_TRUE(uitest::waitUntil("the focus on the form's button",
                                  [&] {
                                    Gtk::Widget* f = win.get_focus();
                                    return f && f->get_mapped() && uitest::accessibleName(*f) == t("UserPage.editData");
                                  }))
        << "the focus is on " << (win.get_focus() ? uitest::accessibleName(*win.get_focus()) : "nothing");
    EXPECT_EQ(nav().dialogs().openCount(), 0);
  }
}

// Save with an invalid tax number, from the Save button at the form's end
// with the page scrolled to the top: the tax field takes the focus, comes
// into view, and a screen reader hears its error with it.
TEST_F(UserPageTest, AnInvalidTaxNumberBringsItsFieldToTheUser) {
  open();
  showForm();
  Gtk::Entry* tax = field("UserData.nip");
  ASSERT_NE(tax, nullptr);
  tax->set_text("1234567");
  auto& scroll = *page()->pageScroll();
  auto adjustment = scroll.get_vadjustment();
  // The form's own scroll on showing goes first.
  ASSERT_TRUE(letTheFormScroll());
  ASSERT_TRUE(uitest::waitUntil("the form's scroll ended", [&] { return !page()->scrolling(); }));
  Gtk::Window& win = window_->window;
  uitest::activate(win);
  Gtk::Button* save = uitest::findButton(root(), t("UserPage.save"));
  ASSERT_NE(save, nullptr);
  save->grab_focus();
  adjustment->set_value(0);
  uitest::pressKey(win, GDK_KEY_Return);
  const std::string error = "The tax number must have 8 to 12 digits (blanks and hyphens are not counted).";
  ASSERT_TRUE(uitest::waitUntil("the error", [&] { return shows(error); }));
  EXPECT_TRUE(uitest::waitUntil("the tax field has the focus", [&] { return tax->has_focus(); }))
      << "the focus is on " << (win.get_focus() ? uitest::accessibleName(*win.get_focus()) : "nothing");
  EXPECT_EQ(std::string(tax->get_accessible()->get_description()), error);
  int x = 0, y = 0;
  EXPECT_TRUE(uitest::waitUntil("the field in view",
                                [&] {
                                  // The scroll animates on the fake clock: its span is let pass.
                                  if (page()->scrolling()) clock_->advance(UserPageContentState::kFieldScrollMs);
                                  return !page()->scrolling() && tax->translate_coordinates(scroll, 0, 0, x, y) &&
                                         y >= 0 && y + tax->get_allocated_height() <= adjustment->get_page_size();
                                }))
      << "at " << y << " of " << adjustment->get_page_size();
  EXPECT_EQ(backend->count("PATCH", "/user"), 0u);
}

// The form's scroll on showing comes once the form is laid out, however
// late that is after the press (a busy machine): it is not lost, nor is
// its place read from a form not yet allocated, which sent the page to
// its top.
TEST_F(UserPageTest, TheFormScrollsToItsPlaceThoughItIsLaidOutLate) {
  window_->window.resize(1280, 420);
  open();
  auto adjustment = page()->pageScroll()->get_vadjustment();
  ASSERT_TRUE(uitest::waitUntil("the page scrolls", [&] {
    adjustment->set_value(40);
    return adjustment->get_value() == 40;
  }));
  // The delay passes before the new tree has been laid out: the window is
  // shown again only after it.
  window_->window.hide();
  ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.editData")));
  clock_->advance(UserPageContentState::kFormScrollDelayMs);
  window_->window.show();
  ASSERT_TRUE(letTheFormScroll());
  ASSERT_TRUE(uitest::waitUntil("the form's scroll ended", [&] { return !page()->scrolling(); }));
  int x = 0, y = 0;
  ASSERT_TRUE(named("user-data-form")->translate_coordinates(window_->window, 0, 0, x, y));
  EXPECT_NEAR(y, 200, 1) << "the page is scrolled to " << adjustment->get_value();
}

TEST_F(UserPageTest, ShowingTheFormAndFocusingAFieldScrollTheirWay) {
  open();
  showForm();
  auto& scroll = *page()->pageScroll();
  auto adjustment = scroll.get_vadjustment();
  ASSERT_TRUE(letTheFormScroll());
  ASSERT_TRUE(uitest::waitUntil("the form scrolled into view",
                                [&] { return !page()->scrolling() && adjustment->get_value() > 0; }));
  // The form's top comes to 200 pixels below the window's top.
  int x = 0, y = 0;
  ASSERT_TRUE(named("user-data-form")->translate_coordinates(window_->window, 0, 0, x, y));
  const double max = adjustment->get_upper() - adjustment->get_page_size();
  ASSERT_LT(adjustment->get_value(), max) << "the end of the page did not stop the scroll";
  EXPECT_NEAR(y, 200, 1);

  // A focused field comes to 18 % of the visible height.
  adjustment->set_value(0);
  Gtk::Entry* first = field("UserData.firstName");
  Gtk::Widget* key = first->get_parent();
  ASSERT_TRUE(key->translate_coordinates(*scroll.content(), 0, 0, x, y));
  ASSERT_GT(y - 0.18 * adjustment->get_page_size(), 0) << "the field is far enough down to need a scroll";
  ASSERT_LT(y - 0.18 * adjustment->get_page_size(), max) << "and not so far that the end stops it";
  uitest::activate(window_->window);
  first->grab_focus();
  ASSERT_TRUE(uitest::waitUntil("the field's scroll started", [&] { return page()->scrolling(); }));
  clock_->advance(UserPageContentState::kFieldScrollMs);
  ASSERT_TRUE(uitest::waitUntil("the field scrolled into view", [&] { return !page()->scrolling(); }));
  ASSERT_TRUE(uitest::waitUntil("the page drawn at its new position", [&] {
    return key->translate_coordinates(scroll, 0, 0, x, y) && y < 0.5 * adjustment->get_page_size();
  }));
  EXPECT_NEAR(y, 0.18 * adjustment->get_page_size(), 1.0);
}

TEST_F(UserPageTest, PasswordDialogChecksAsYouTypeAndForgetsThePasswordsHoweverItCloses) {
  put("email", test::kDemoEmail);
  open();
  openPasswordDialog();
  fillPasswords("old", "abcdefg", "");
  EXPECT_TRUE(uitest::showsText(*dialogContent(), t("UserPage.passwordMinLength")));
  EXPECT_FALSE(okButton()->is_sensitive());
  passwordField("UserPage.repeatNewPassword")->set_text("x");
  EXPECT_TRUE(uitest::showsText(*dialogContent(), t("UserPage.passwordsDoNotMatch")));
  EXPECT_FALSE(uitest::showsText(*dialogContent(), t("UserPage.passwordMinLength")));
  fillPasswords("old", "abcdefgh", "abcdefgh");
  EXPECT_TRUE(okButton()->is_sensitive());
  passwordField("UserPage.oldPassword")->set_text("");
  EXPECT_FALSE(okButton()->is_sensitive());
  EXPECT_TRUE(uitest::unnamedControls(*dialogContent()).empty());

  struct Way {
    const char* name;
    std::function<void()> close;
  };
  const std::vector<Way> ways = {
      {"close cross",
       [&] {
         uitest::click(
             *uitest::findButton(*dialogContent(), AppTranslations::maybe("General.close").value_or("Close")));
       }},
      {"Escape", [&] { uitest::pressKey(window_->window, GDK_KEY_Escape); }},
      {"scrim", [&] { uitest::pressOn(*nav().dialogs().topScrim()); }},
      {"e-mail link", [&] { uitest::click(*uitest::findButton(*dialogContent(), t("UserPage.setPasswordByEmail"))); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    if (!page()) open();
    openPasswordDialog();
    fillPasswords("Demo-pass-2026", "Another-pass-1", "Another-pass-1");
    std::vector<Gtk::Entry*> entries = {passwordField("UserPage.oldPassword"), passwordField("UserPage.newPassword"),
                                        passwordField("UserPage.repeatNewPassword")};
    way.close();
    for (auto* entry : entries) EXPECT_EQ(entry->get_text(), "");
    runUntil([&] { return nav().dialogs().openCount() == 0 && !page() == (std::string(way.name) == "e-mail link"); });
  }
  // Only the e-mail link leads on, with the stored address.
  ASSERT_NE(top<ResetPasswordPage>(), nullptr);
  EXPECT_EQ(top<ResetPasswordPage>()->email, test::kDemoEmail);
  EXPECT_EQ(backend->count("POST", "/password"), 0u);
}

TEST_F(UserPageTest, AConfirmedChangePostsAfterTwoSecondsAndStartsOver) {
  put("email", test::kDemoEmail);
  open();
  openPasswordDialog();
  fillPasswords(test::kDemoPassword, "Fresh-Pass-2027", "Fresh-Pass-2027");
  ASSERT_TRUE(uitest::clickButton(*dialogContent(), t("UserPage.ok")));
  runUntil([&] { return nav().dialogs().openCount() == 2; });
  ASSERT_TRUE(uitest::clickButton(*dialogContent(), t("UserPage.yes")));
  runUntil([&] { return page()->isBusy(); });
  const std::int64_t confirmedAt = clock_->monotonicMs();
  runUntil([&] { return shows(t("UserPage.changingPassword")); });
  EXPECT_TRUE(shows(t("UserPage.changingPassword")));
  EXPECT_TRUE(page()->passwordChangeRunning());
  // Locked while it runs: the scrim does nothing.
  uitest::pressOn(*nav().dialogs().topScrim());
  EXPECT_TRUE(page()->passwordDialogOpen());

  runUntil([&] { return backend->count("POST", "/password") == 1; });
  EXPECT_GE(clock_->monotonicMs() - confirmedAt, 2000);
  runUntil([&] { return isTop<LoadingPage>(); });
  EXPECT_EQ(nav().depth(), 1u);
  EXPECT_EQ(nav().snackBars().currentText(), t("UserPage.passwordChangedSuccess"));
  EXPECT_EQ(backend->state().accounts[0]["password"], "Fresh-Pass-2027");
}

TEST_F(UserPageTest, ARefusedChangeKeepsTheDialogAndOkWaitsForAnEdit) {
  put("email", test::kDemoEmail);
  open();
  openPasswordDialog();
  fillPasswords("wrong-password", "Fresh-Pass-2027", "Fresh-Pass-2027");
  ASSERT_TRUE(uitest::clickButton(*dialogContent(), t("UserPage.ok")));
  runUntil([&] { return nav().dialogs().openCount() == 2; });
  ASSERT_TRUE(uitest::clickButton(*dialogContent(), t("UserPage.yes")));
  runUntil([&] { return backend->count("POST", "/password") == 1 && !page()->passwordChangeRunning(); });
  EXPECT_TRUE(uitest::showsText(*dialogContent(), t("UserPage.passwordChangeFailed")));
  EXPECT_FALSE(page()->isBusy());
  EXPECT_FALSE(okButton()->is_sensitive());
  EXPECT_TRUE(passwordField("UserPage.newPassword")->is_sensitive());
  uitest::typeInto(*passwordField("UserPage.repeatNewPassword"), "x");
  passwordField("UserPage.repeatNewPassword")->set_text("Fresh-Pass-2027");
  EXPECT_TRUE(okButton()->is_sensitive());
  EXPECT_TRUE(isTop<UserPageContent>());
}

class UserPageDeletionTest : public UserPageTest {
 protected:
  void requestDeletion() {
    ASSERT_TRUE(uitest::clickButton(root(), t("UserPage.deleteAccount")));
    runUntil([&] { return dialogContent() != nullptr; });
    ASSERT_TRUE(uitest::clickButton(*dialogContent(), t("UserPage.confirmDeleteAccount")));
  }
};

TEST_F(UserPageDeletionTest, ARefusalChangesNothing) {
  backend->on("DELETE", "/user-delete", [](const RecordedRequest&) { return Reply::empty(500); });
  backend->holdReplies("DELETE", "/user-delete");
  open();
  requestDeletion();
  runUntil([&] { return page()->isBusy() && shows(t("UserPage.deletingAccount")) && backend->heldCount() == 1; });
  backend->release();
  runUntil([&] { return nav().snackBars().visible(); });
  EXPECT_EQ(nav().snackBars().currentText(), t("UserPage.accountDeleteFailed"));
  EXPECT_FALSE(page()->isBusy());
  EXPECT_TRUE(isTop<UserPageContent>());
  EXPECT_TRUE(stored("access_token").has_value());
  EXPECT_TRUE(stored("Session").has_value());
}

TEST_F(UserPageDeletionTest, SuccessSignsOutAndLeadsToTheLogin) {
  put("language", "pl");
  open();
  runSync(WebSocketService::_instance().connect());
  runUntil([&] { return backend->wsOpenCount() == 1; });
  requestDeletion();
  runUntil([&] { return isTop<LoginPage>(); });
  EXPECT_EQ(backend->count("DELETE", "/user-delete"), 1u);
  EXPECT_TRUE(backend->state().accounts.empty());
  for (const char* key : {"access_token", "refresh_token", "Session", "access_expiration_time"})
    EXPECT_FALSE(stored(key).has_value()) << key;
  EXPECT_EQ(stored("language"), "pl");
  runUntil([&] { return backend->wsOpenCount() == 0; }, 5000);
}

TEST_F(UserPageDeletionTest, LeavingTheAccountPageWhileTheDeletionRunsStillSignsOut) {
  // The account page as the dashboard shows it, under the app bar.
  nav().replaceAll(std::make_unique<DashboardPage>(DeviceList{}, std::make_shared<StreamCatalogue>(),
                                                   std::make_shared<DeviceGroups>(), "user", 4,
                                                   std::make_shared<DeviceLimits>(DeviceService::zeroLimits())));
  runUntil([&] { return uitest::findButton(root(), t("UserPage.deleteAccount")) != nullptr; });
  backend->holdReplies("DELETE", "/user-delete");
  requestDeletion();
  runUntil([&] { return backend->heldCount() == 1; });

  // Help while the backend has not answered yet: the account view goes.
  ASSERT_TRUE(uitest::clickButton(root(), t("FAQ.help")));
  runUntil([&] { return uitest::findButton(root(), t("UserPage.deleteAccount")) == nullptr; });
  ASSERT_EQ(backend->heldCount(), 1u) << "the deletion is still under way";
  ASSERT_TRUE(stored("access_token").has_value());

  backend->release();
  runUntil([&] { return isTop<LoginPage>(); });
  EXPECT_TRUE(backend->state().accounts.empty());
  for (const char* key : {"access_token", "refresh_token", "Session", "access_expiration_time"})
    EXPECT_FALSE(stored(key).has_value()) << key;
}

// A back press as the desktop delivers it.
void sendBackKey(Gtk::Window& window, guint keyval, GdkModifierType state) {
  GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
  ev->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  ev->key.keyval = keyval;
  ev->key.state = state;
  ev->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(window.gobj()), ev);
  gdk_event_free(ev);
}
void sendBackButton(Gtk::Window& window) {
  GdkEvent* ev = gdk_event_new(GDK_BUTTON_PRESS);
  ev->button.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  ev->button.button = 8;
  ev->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(window.gobj()), ev);
  gdk_event_free(ev);
}

TEST_F(UserPageTest, BackClosesTheDetailsViewOnly) {
  open();
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"Escape", [&] { sendBackKey(window_->window, GDK_KEY_Escape, GdkModifierType(0)); }},
      {"Alt+Left", [&] { sendBackKey(window_->window, GDK_KEY_Left, GDK_MOD1_MASK); }},
      {"back button", [&] { sendBackButton(window_->window); }},
  };
  for (const auto& [name, press] : ways) {
    SCOPED_TRACE(name);
    page()->showSubscriptionDetails("sub-1");
    runUntil([&] { return named("subscription-details") != nullptr; });
    EXPECT_EQ(named("user-page-wide"), nullptr);
    press();
    EXPECT_FALSE(page()->detailsShown());
    runUntil([&] { return named("user-page-wide") != nullptr; });
  }
  // Left alone, a plain Left arrow is no back press and nothing is taken.
  page()->showSubscriptionDetails("sub-1");
  sendBackKey(window_->window, GDK_KEY_Left, GdkModifierType(0));
  EXPECT_TRUE(page()->detailsShown());
  EXPECT_TRUE(page()->handleBack());
  EXPECT_FALSE(page()->handleBack());
}

TEST_F(UserPageTest, OneLoginMethodFlowAtATime) {
  using Provider = UserPageContentState::PopupAuthProvider;
  open();
  UserPageContentState& s = *page();
  EXPECT_TRUE(s._acquireLoginMethod(Provider::github));
  EXPECT_FALSE(s._acquireLoginMethod(Provider::google));
  s._releaseLoginMethod(Provider::google, false);
  s._releaseLoginMethod(Provider::github, true);
  EXPECT_EQ(s.loginMethodInProgress(), Provider::github);
  s._releaseLoginMethod(Provider::github, false);
  EXPECT_EQ(s.loginMethodInProgress(), std::nullopt);
  EXPECT_TRUE(s._acquireLoginMethod(Provider::google));
}

}  // namespace
}  // namespace sv
