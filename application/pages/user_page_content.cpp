/*
 * Shows a user's account: the personal data with an edit form, the plan, pending orders, password
 * change and account deletion. Loads and button handlers change the state through setState, and
 * build() lays the page out for a narrow or a wide window. The form's entries and buttons are
 * members that outlast these rebuilds, whereas _fieldKeys, _formKey and _pageScroll are renewed by
 * each build. _userData holds the values last loaded; the form is filled from it and compared with
 * it. Code resuming after a wait checks that the view is still there before touching it.
 */
#include "pages/user_page_content.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "models/account_form_rules.hpp"
#include "pages/loading_page.hpp"
#include "pages/user_page_parts.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/focus.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "services/authorization.hpp"
#include "services/storage.hpp"
#include "translations/translation.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/pending_orders_widget.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/dialog_card.hpp"

namespace sv {

namespace {

using account::ButtonText;
using account::fillButton;
using account::filledButton;
using account::messageBox;
using account::whiteCard;
using account::wrapped;

constexpr std::int64_t kSavedBarMs = 3000;
constexpr std::int64_t kDeletedBarMs = 2000;
constexpr const char* kMissing = "...";
// Doubles as the record of the unsaved state: _markUnsaved switches the class and
// fieldMarkedUnsaved reads it back.
constexpr const char* kUnsavedClass = "sv-account-unsaved";
constexpr const char* kErrorClass = "sv-account-field-error";
// "Edit details" and "Hide form" are one button whose text follows the form.
constexpr const char* kFormToggleKey = "account-form-toggle";

// Rows are looked up by Field, so the table and that enum have to keep the same order; a row out
// of place would put a label on another field's entry.
struct FieldSpec {
  const char* labelKey;
  const char* hintKey;
  Gtk::InputPurpose purpose;
};
// In the order of the screen, which is also the focus order.
constexpr FieldSpec kFieldSpecs[] = {
    {"UserData.firstName", "UserPage.enterFirstName", Gtk::INPUT_PURPOSE_NAME},
    {"UserData.lastName", "UserPage.enterLastName", Gtk::INPUT_PURPOSE_NAME},
    {"DeviceOrder.phoneLabel", "DeviceOrder.phoneHint", Gtk::INPUT_PURPOSE_PHONE},
    {"UserData.address", "UserPage.enterAddress", Gtk::INPUT_PURPOSE_FREE_FORM},
    {"UserData.city", "UserPage.enterCity", Gtk::INPUT_PURPOSE_FREE_FORM},
    {"UserData.postalCode", "UserPage.enterPostalCode", Gtk::INPUT_PURPOSE_FREE_FORM},
    {"UserData.companyName", "UserPage.enterCompanyName", Gtk::INPUT_PURPOSE_FREE_FORM},
    {"UserData.nip", "UserPage.enterTaxNumber", Gtk::INPUT_PURPOSE_FREE_FORM},
};

// Only an unset value turns into the dots; a value that is set but empty is shown as empty.
std::string orMissing(const std::optional<std::string>& value) { return value ? *value : kMissing; }

}  // namespace

// The number is written here, in front of the word, and plural() picks that word's form for the
// count.
std::string customStationsText(long long count) {
  return std::to_string(count) + " " +
         AppTranslations::plural(count, {.one = "UserPage.customStation",
                                         .few = "UserPage.customStations",
                                         .many = "UserPage.customStationsMany"});
}

std::unique_ptr<ui::State> UserPageContent::createState() { return std::make_unique<UserPageContentState>(); }

// The password dialog raises and lowers this page's busy cover through the callback, so it needs
// to know nothing of the page's state.
UserPageContentState::UserPageContentState()
    : _support(*this),
      _passwordDialog(*this, [this](bool busy, const std::string& textKey) { _setBusy(busy, textKey); }) {}
UserPageContentState::~UserPageContentState() = default;

void UserPageContentState::initState() {
  // Four independent tasks: none waits for another, so a slow or failing one does not hold up the
  // rest of the page.
  spawn(_loadUserData(), "account: load user data");
  spawn(_loadSubscriptions(), "account: load subscriptions");
  spawn(_initWebSocket(), "account: live updates");
  spawn(_readEmailForCard(), "account: e-mail");
  _pendingOrders.mount(std::make_unique<PendingOrdersWidget>(), context());

  for (int f = 0; f < fieldCount; ++f) {
    Gtk::Entry& entry = _fields[f];
    prepareField(entry, kFieldSpecs[f].purpose);
    // The key is built from the label's key, for example "user-data-UserData.firstName", which
    // keeps it the same in each language. _updateUserData uses the tax number's key to bring the
    // focus there.
    ui::setFocusKey(entry, std::string("user-data-") + kFieldSpecs[f].labelKey);
    // Its marks (unsaved, the error) are classes switched on it.
    ui::addClasses(entry, "sv-account-field");
    // Text set by the program fires this signal too, so _loadUserData gets the marks worked out
    // again without asking for it.
    own(entry.signal_changed().connect([this, f] { _markUnsaved(static_cast<Field>(f)); }));
    // Enter moves on through the form; on the last field it saves.
    own(entry.signal_activate().connect([this, f] {
      if (f + 1 < fieldCount)
        _fields[f + 1].grab_focus();
      else
        ui::runUserAction("account save", _updateUserData());
    }));
  }
  _attachUserDataFocusListeners();

  ui::setFocusKey(_formToggle, kFormToggleKey);
  // Handlers of the member buttons are connected here, once. Connected in the build methods, they
  // would pile up with each rebuild and one click would run them several times.
  own(_formToggle.signal_clicked().connect([this] { _toggleForm(); }));
  ui::addClasses(_saveButton, "sv-account-pill sv-account-pill-save");
  own(_saveButton.signal_clicked().connect([this] { ui::runUserAction("account save", _updateUserData()); }));
  ui::addClasses(_cancelButton, "sv-account-pill sv-account-pill-cancel");
  // This icon stays for good, unlike the save button's, which _buildActionPill swaps for a
  // spinner.
  _cancelButton.add(*ui::themeIcon(kIconClose, 20, "sv-account-on-fill"));
  own(_cancelButton.signal_clicked().connect([this] {
    setState([this] { _formShown = false; });
    // Back to the button that opened the form, not on to what follows it.
    moveFocusTo(kFormToggleKey);
    // Puts the stored values back, which discards the edits.
    spawn(_loadUserData(), "account: load user data");
  }));

  int width = 0, height = 0;
  takeWindowSize(*this, width, height);
  // Decides the first layout; from then on _followWindowWidth keeps the flag up to date.
  _narrow = width < kWideLayoutMinWidth;
}

// Stops what could still call into the state or move the page after it has gone: both timers, the
// live subscription, the running scroll and the back keys. An open password dialog is closed with
// the page.
void UserPageContentState::dispose() {
  _wsDebounce.cancel();
  _wsSubscription.reset();
  _formScrollTimer.cancel();
  if (_scrollAnimation) _scrollAnimation->detach();
  _backKeys.stop();
  _passwordDialog.close();
}

// ---- back navigation and the window's width ----

void UserPageContentState::showSubscriptionDetails(std::string subscriptionId) {
  // The id and the flag change in one setState, so the details are not built with the id chosen
  // before.
  setState([&] {
    _selectedSubscriptionId = std::move(subscriptionId);
    _detailsShown = true;
  });
}

// Tells the caller whether the step back was used up here. With the details open, the first call
// returns to the account view and gives true; a second one gives false and leaves the step to the
// caller.
bool UserPageContentState::handleBack() {
  if (!_detailsShown) return false;
  setState([this] { _detailsShown = false; });
  return true;
}

// Runs on each size allocation of the page, so it has to stay cheap and must not rebuild without
// need.
void UserPageContentState::_followWindowWidth() {
  Gtk::Window* win = window();
  if (!win) return;
  _backKeys.follow(context(), [this] { return mounted() && handleBack(); });
  int width = win->get_allocated_width(), height = 0;
  // A GTK widget without a real allocation reports a width of 1, so the window's set size is asked
  // instead. If that gives nothing usable either, the present layout stays.
  if (width <= 1) win->get_size(width, height);
  if (width <= 1) return;
  const bool narrow = width < kWideLayoutMinWidth;
  // Rebuilds only when the width crosses the threshold. A setState on each allocation would bring
  // on a new allocation, and so the next rebuild.
  if (narrow != _narrow) setState([this, narrow] { _narrow = narrow; });
}

// ---- the frame ----

Gtk::Widget* UserPageContentState::build() {
  auto* root = Gtk::manage(new Gtk::Overlay());
  root->set_name("user-page");
  root->signal_size_allocate().connect([this](Gtk::Allocation&) {
    if (mounted()) _followWindowWidth();
  });

  auto& scroller = scrollArea("page");
  // Kept for the scroll methods, which measure positions against this widget and move its
  // adjustment.
  _pageScroll = &scroller;
  // The layout follows the page's width: the wide one, with its columns of
  // equal parts, must not hold the window at its own minimum when it is made
  // narrow at a stroke.
  scroller.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  scroller.set_hexpand(true);
  scroller.set_vexpand(true);
  // The busy cover catches mouse presses; making the content insensitive shuts out the keyboard as
  // well.
  scroller.set_sensitive(!_busy);
  // These point at boxes of the previous build. A build without the form does not set them again,
  // and the scroll methods rely on null to tell that there is nothing to scroll to.
  for (auto*& key : _fieldKeys) key = nullptr;
  _formKey = nullptr;

  Gtk::Widget* content;
  if (_detailsShown) {
    content = _narrow ? _buildSubscriptionDetailsMobileLayout() : _buildSubscriptionDetailsDesktopLayout();
  } else {
    content = _narrow ? _buildMobileLayout() : _buildDesktopLayout();
  }
  content->set_margin_start(16);
  content->set_margin_end(16);
  content->set_margin_top(8);
  content->set_margin_bottom(16);
  scroller.setContent(*content);
  root->add(scroller);

  // Added after the scroller, so it lies on top of it.
  if (_busy) root->add_overlay(*_buildBusyLayer());
  return root;
}

Gtk::Widget* UserPageContentState::_buildBusyLayer() {
  auto* barrier = Gtk::manage(new Gtk::EventBox());
  barrier->set_name("busy-overlay");
  ui::addClasses(*barrier, "sv-account-busy-cover");
  // Returning true ends the handling of the press, so it goes no further than the cover.
  barrier->signal_button_press_event().connect([](GdkEventButton*) { return true; });
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  box->set_halign(Gtk::ALIGN_CENTER);
  box->set_valign(Gtk::ALIGN_CENTER);
  ui::addClasses(*box, "sv-account-busy-box");
  auto* spinner = Gtk::manage(new Gtk::Spinner());
  spinner->set_size_request(32, 32);
  spinner->start();
  box->pack_start(*spinner, Gtk::PACK_SHRINK);
  box->pack_start(*ui::makeLabel(AppTranslations::t(_busyTextKey), "sv-account-busy-text", wrapped(0.5)),
                  Gtk::PACK_SHRINK);
  barrier->add(*box);
  return barrier;
}

Gtk::Widget* UserPageContentState::_buildHeader() {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_margin_bottom(16);
  auto* avatar = Gtk::manage(new Gtk::EventBox());
  avatar->set_size_request(48, 48);
  ui::addClasses(*avatar, "sv-account-avatar");
  avatar->add(*ui::themeIcon("avatar-default-symbolic", 32, "sv-account-on-fill"));
  avatar->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*avatar, Gtk::PACK_SHRINK);
  // Missing parts count as empty, so the row can be built before the user data has arrived.
  const std::string fullName =
      (_userData ? _userData->name().value_or("") : "") + " " + (_userData ? _userData->lastName().value_or("") : "");
  auto* name = ui::makeLabel(fullName, "sv-account-full-name", wrapped());
  name->set_name("user-full-name");
  name->set_lines(2);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
  return row;
}

Gtk::Widget* UserPageContentState::_buildDesktopLayout() {
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  page->set_name("user-page-wide");
  page->pack_start(*_buildHeader(), Gtk::PACK_SHRINK);

  // Four parts of the width to the left, three to the right.
  auto* columns = Gtk::manage(new Gtk::Grid());
  // Seven equal columns, with the gap between each pair counted too. In a grid 844 px wide, six
  // gaps of 24 leave 700, or 100 per column: the left part gets 4 x 100 + 3 x 24 = 472 and the
  // right 3 x 100 + 2 x 24 = 348.
  columns->set_column_homogeneous(true);
  columns->set_column_spacing(24);
  auto* left = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  left->set_valign(Gtk::ALIGN_START);
  left->pack_start(*_buildUserInfoCard(), Gtk::PACK_SHRINK);
  left->pack_start(*_buildLoginMethods(), Gtk::PACK_SHRINK);
  left->pack_start(*_buildAccountButtons(), Gtk::PACK_SHRINK);
  if (_formShown) left->pack_start(*_buildUserDataForm(), Gtk::PACK_SHRINK);
  columns->attach(*left, 0, 0, 4, 1);
  auto* right = _buildPlanColumn(false);
  right->set_valign(Gtk::ALIGN_START);
  columns->attach(*right, 4, 0, 3, 1);
  // The left column is read first, even when the right one, shorter, has
  // its middle higher up.
  ui::tabInOrder(*columns, {left, right});
  page->pack_start(*columns, Gtk::PACK_SHRINK);
  return page;
}

// Stacks the parts of the wide layout in one column, in the same reading order, so a change to the
// one usually belongs in the other. The form, when shown, comes right below the buttons that open
// it.
Gtk::Widget* UserPageContentState::_buildMobileLayout() {
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  page->set_name("user-page-narrow");
  page->pack_start(*_buildHeader(), Gtk::PACK_SHRINK);
  page->pack_start(*_buildUserInfoCard(), Gtk::PACK_SHRINK);
  page->pack_start(*_buildLoginMethods(), Gtk::PACK_SHRINK);
  page->pack_start(*_buildAccountButtons(), Gtk::PACK_SHRINK);
  if (_formShown) page->pack_start(*_buildUserDataForm(), Gtk::PACK_SHRINK);
  page->pack_start(*_buildPlanColumn(true), Gtk::PACK_SHRINK);
  auto* bottom = Gtk::manage(new Gtk::Box());
  bottom->set_size_request(-1, 40);
  page->pack_start(*bottom, Gtk::PACK_SHRINK);
  return page;
}

// Serves both layouts; `compact` changes the sizes of the texts and buttons, not what the column
// holds.
Gtk::Widget* UserPageContentState::_buildPlanColumn(bool compact) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  column->pack_start(
      *ui::makeLabel(AppTranslations::t("UserPage.currentPlan"),
                     compact ? "sv-account-plan-title sv-account-compact" : "sv-account-plan-title", wrapped()),
      Gtk::PACK_SHRINK);
  column->pack_start(*_buildSubscriptionCard(), Gtk::PACK_SHRINK);
  // Mounted once in initState, so the orders widget keeps its state across rebuilds. A GTK widget
  // can have one parent at a time, which is why it comes through reuse() and is not packed
  // directly.
  column->pack_start(reuse(_pendingOrders.widget()), Gtk::PACK_SHRINK);
  const ButtonText size = compact ? ButtonText::compact : ButtonText::regular;
  auto* another = filledButton(AppTranslations::t("UserPage.addAnotherPlan"), "sv-account-button-primary",
                               "list-add-symbolic", size);
  another->signal_clicked().connect([this] { spawn(_addAnotherPlan(), "account: add another plan"); });
  column->pack_start(*another, Gtk::PACK_SHRINK);
  auto* history =
      filledButton(AppTranslations::t("UserPage.transactionHistory"), "sv-account-button-secondary", "", size);
  history->signal_clicked().connect([this] {
    if (auto* bars = context().snackBars())
      bars->show(ui::SnackBarSpec{AppTranslations::t("UserPage.transactionHistoryComingSoon")});
  });
  column->pack_start(*history, Gtk::PACK_SHRINK);
  column->pack_start(*_support.buildContactBanner(compact), Gtk::PACK_SHRINK);
  return column;
}

// ---- the user card ----

Task<std::string> UserPageContentState::_fetchEmail() {
  auto email = co_await Storage::getFromStorage("email");
  co_return email.value_or("");
}

Task<void> UserPageContentState::_readEmailForCard() {
  std::string email = co_await _fetchEmail();
  // The view may have been left while the storage was read, and then there is nothing to redraw.
  if (!mounted()) co_return;
  setState([&] { _email = std::move(email); });
}

Gtk::Widget* UserPageContentState::_buildInfoRow(const std::string& labelText, const std::string& value) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_margin_top(6);
  row->set_margin_bottom(6);
  row->pack_start(*ui::makeLabel(labelText + ":", "sv-account-info-label", wrapped()), Gtk::PACK_SHRINK);
  auto* shown = ui::makeLabel(value, "sv-account-info-value", wrapped(1));
  shown->set_justify(Gtk::JUSTIFY_RIGHT);
  row->pack_start(*shown, Gtk::PACK_EXPAND_WIDGET);
  return row;
}

Gtk::Widget* UserPageContentState::_buildUserInfoCard() {
  auto* card = whiteCard();
  card->set_name("user-info-card");
  card->pack_start(*ui::makeLabel(AppTranslations::t("UserPage.userInfo"), "sv-account-card-title", wrapped(0.5)),
                   Gtk::PACK_SHRINK);
  // Gives the reference below something to bind to while no user data is loaded.
  const std::optional<Address> noAddress;
  const std::optional<Address>& address = _userData ? _userData->address() : noAddress;
  // Both helpers fold two kinds of absence into one: no record (or no address in it) and a record
  // without this value each give nullopt, which orMissing then shows as dots.
  auto part = [&](std::optional<std::string> Address::*member) -> std::optional<std::string> {
    return address ? (*address).*member : std::nullopt;
  };
  auto value = [&](const std::optional<std::string>& (UserData::*getter)() const) -> std::optional<std::string> {
    return _userData ? ((*_userData).*getter)() : std::nullopt;
  };
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"CreateAccount.email", _email},
      {"UserPage.firstName", value(&UserData::name)},
      {"UserPage.lastName", value(&UserData::lastName)},
      {"DeviceOrder.phoneLabel", value(&UserData::phoneNumber)},
      {"UserPage.address", part(&Address::street)},
      {"UserPage.city", part(&Address::town)},
      {"UserData.postalCode", part(&Address::postalCode)},
      {"UserData.companyName", value(&UserData::companyName)},
      {"UserPage.taxNumber", value(&UserData::taxNumber)},
  };
  // The line goes before each row but the first, so nine rows get eight separators and none at the
  // card's edges.
  bool first = true;
  for (const auto& [key, shown] : rows) {
    if (!first) card->pack_start(*Gtk::manage(new Gtk::Separator()), Gtk::PACK_SHRINK);
    first = false;
    card->pack_start(*_buildInfoRow(AppTranslations::t(key), orMissing(shown)), Gtk::PACK_SHRINK);
  }
  return card;
}

// ---- the account buttons and the login methods ----

Gtk::Widget* UserPageContentState::_buildAccountButtons() {
  const ButtonText size = _narrow ? ButtonText::compact : ButtonText::regular;
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_homogeneous(true);
  auto* change = filledButton(AppTranslations::t("UserPage.changePassword"), "sv-account-button-primary", "", size);
  change->signal_clicked().connect([this] { spawn(_passwordDialog.show(), "account: password dialog"); });
  row->pack_start(*change, Gtk::PACK_EXPAND_WIDGET);
  // One button serves both states and is filled anew in each build. Being the same widget, it
  // keeps its click handler and its focus key when the text changes.
  Gtk::Button& toggle = reuse(_formToggle);
  if (_formShown)
    fillButton(toggle, AppTranslations::t("UserPage.hideForm"), "sv-account-button-secondary", "go-up-symbolic", size);
  else
    fillButton(toggle, AppTranslations::t("UserPage.editData"), "sv-account-button-secondary", "", size);
  row->pack_start(toggle, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*row, Gtk::PACK_SHRINK);

  auto* remove = filledButton(AppTranslations::tOr("UserPage.deleteAccount", "Delete Account"),
                              "sv-account-button-quiet", kIconDeleteOutline, size);
  ui::setDestructiveControl(*remove);
  // The click only opens the question; the deletion starts from that dialog's confirmation.
  remove->signal_clicked().connect([this] { spawn(_showDeleteAccountDialog(), "account: delete dialog"); });
  column->pack_start(*remove, Gtk::PACK_SHRINK);
  return column;
}

Gtk::Widget* UserPageContentState::_buildLoginMethods() {
  // Linking a provider is offered by the sign-in buttons, which render
  // nothing on this page until they know their availability; the section
  // therefore takes no room.
  auto* section = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  section->set_name("login-methods");
  return section;
}

// Lets one provider in at a time: while one is recorded, a further request gets false and changes
// nothing. The caller goes ahead only on true.
bool UserPageContentState::_acquireLoginMethod(PopupAuthProvider provider) {
  if (_loginMethodInProgress) return false;
  setState([&] { _loginMethodInProgress = provider; });
  return true;
}

void UserPageContentState::_releaseLoginMethod(PopupAuthProvider provider, bool busy) {
  // Frees the slot for the provider that holds it and for no other. If A holds it and B reports
  // that it is no longer busy, the slot stays with A; a report with busy still true changes
  // nothing.
  if (busy || !mounted() || _loginMethodInProgress != provider) return;
  setState([this] { _loginMethodInProgress.reset(); });
}

// ---- the data form ----

std::string UserPageContentState::_loadedValue(Field field) const {
  if (!_userData) return "";
  const auto& d = *_userData;
  const std::optional<Address>& a = d.address();
  switch (field) {
    case name:
      return d.name().value_or("");
    case lastName:
      return d.lastName().value_or("");
    case phoneNumber:
      return d.phoneNumber().value_or("");
    case street:
      return a ? a->street.value_or("") : "";
    case town:
      return a ? a->town.value_or("") : "";
    case postalCode:
      return a ? a->postalCode.value_or("") : "";
    case companyName:
      return d.companyName().value_or("");
    case taxNumber:
      return d.taxNumber().value_or("");
    // Not a field but the enum's count; listed so that the switch names each value without a
    // default.
    case fieldCount:
      break;
  }
  return "";
}

bool UserPageContentState::fieldMarkedUnsaved(const Gtk::Entry& entry) const {
  return const_cast<Gtk::Entry&>(entry).get_style_context()->has_class(kUnsavedClass);
}

// Compares with the loaded value and does not remember that something was typed: changing "Gdynia"
// to "Gdynia1" sets the mark, and deleting the 1 takes it away again.
void UserPageContentState::_markUnsaved(Field field) {
  auto style = _fields[field].get_style_context();
  if (_fields[field].get_text().raw() != _loadedValue(field))
    style->add_class(kUnsavedClass);
  else
    style->remove_class(kUnsavedClass);
}

Gtk::Widget* UserPageContentState::_buildFormField(Field field) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  box->pack_start(*ui::makeLabel(AppTranslations::t(kFieldSpecs[field].labelKey), "sv-account-field-label", wrapped()),
                  Gtk::PACK_SHRINK);
  // The entry is a member put into a new box on each build, so a rebuild during editing does not
  // lose the text.
  Gtk::Entry& entry = reuse(_fields[field]);
  entry.set_placeholder_text(AppTranslations::t(kFieldSpecs[field].hintKey));
  setReaderName(entry, AppTranslations::t(kFieldSpecs[field].labelKey));
  entry.set_sensitive(!_saving);
  // Worked out again here because _userData may have changed since the last keystroke, and no
  // changed signal comes from the entry then.
  _markUnsaved(field);
  // The tax number is the one field with a message of its own; other failures appear in the box
  // above the form.
  const bool error = field == taxNumber && _taxNumberError;
  if (error)
    entry.get_style_context()->add_class(kErrorClass);
  else
    entry.get_style_context()->remove_class(kErrorClass);
  box->pack_start(entry, Gtk::PACK_SHRINK);
  // A screen reader hears the error with the field.
  if (auto acc = entry.get_accessible()) acc->set_description(error ? AppTranslations::t(*_taxNumberError) : "");
  if (error) {
    auto* message = ui::makeLabel(AppTranslations::t(*_taxNumberError), "sv-account-field-error-text", wrapped());
    message->set_margin_start(12);
    box->pack_start(*message, Gtk::PACK_SHRINK);
  }
  // The whole box is remembered, not the entry, so that scrolling to a field brings its label into
  // view too.
  _fieldKeys[field] = box;
  return box;
}

Gtk::Widget* UserPageContentState::_buildActionPill() {
  auto* pill = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  pill->set_halign(Gtk::ALIGN_CENTER);
  pill->set_margin_top(8);
  Gtk::Button& save = reuse(_saveButton);
  // A GTK button holds a single child, so the icon or spinner of the previous build has to go
  // before the next is added.
  if (Gtk::Widget* shown = save.get_child()) gtk_widget_destroy(shown->gobj());
  if (_saving) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(20, 20);
    spinner->start();
    save.add(*spinner);
  } else {
    save.add(*ui::themeIcon("object-select-symbolic", 20, "sv-account-on-fill"));
  }
  // The button shows just a picture; the name gives it words. It is set on each build, in the
  // language then in use.
  ui::nameControl(save, AppTranslations::t("UserPage.save"));
  save.set_sensitive(!_saving);
  Gtk::Button& cancel = reuse(_cancelButton);
  ui::nameControl(cancel, AppTranslations::t("UserPage.cancel"));
  cancel.set_sensitive(!_saving);
  pill->pack_start(save, Gtk::PACK_SHRINK);
  pill->pack_start(cancel, Gtk::PACK_SHRINK);
  return pill;
}

Gtk::Widget* UserPageContentState::_buildUserDataForm() {
  auto* card = whiteCard();
  card->set_name("user-data-form");
  // Set before the early return below, so that _scrollToForm has a target even while the card
  // shows only its spinner.
  _formKey = card;
  card->pack_start(
      *ui::makeLabel(AppTranslations::t("UserPage.editUserDataTitle"), "sv-account-card-title", wrapped(0.5)),
      Gtk::PACK_SHRINK);
  // During a load the fields are left out altogether, so nobody types into entries that the
  // arriving data is about to overwrite. Their slots in _fieldKeys stay null meanwhile.
  if (_loading) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(32, 32);
    spinner->start();
    card->pack_start(*spinner, Gtk::PACK_SHRINK);
    card->pack_start(*ui::makeLabel(AppTranslations::t("UserPage.loadingUserData"), "", wrapped(0.5)),
                     Gtk::PACK_SHRINK);
    return card;
  }
  // _updateUserData clears both messages before it sends and sets one of them afterwards, so the
  // user sees the outcome of the latest attempt.
  if (_formError) card->pack_start(*messageBox(AppTranslations::t(*_formError), true), Gtk::PACK_SHRINK);
  if (_formSuccess) card->pack_start(*messageBox(AppTranslations::t(*_formSuccess), false), Gtk::PACK_SHRINK);
  for (int f = 0; f < fieldCount; ++f) card->pack_start(*_buildFormField(static_cast<Field>(f)), Gtk::PACK_SHRINK);
  card->pack_start(*_buildActionPill(), Gtk::PACK_SHRINK);
  return card;
}

void UserPageContentState::_toggleForm() {
  setState([this] { _formShown = !_formShown; });
  // Scrolling follows the opening only; hiding the form leaves the page where it is.
  if (!_formShown) return;
  _formScrollTimer = Timer::oneShot(kFormScrollDelayMs, [this, alive = aliveToken()] {
    // The token comes first: once the state is gone, mounted() must not be called on it.
    if (isAlive(alive) && mounted()) _scrollToForm();
  });
}

void UserPageContentState::_scrollToForm() {
  if (!_formShown || !_formKey || !_pageScroll) return;
  // On a busy machine the rebuild that shows the form is laid out after
  // the delay: its place is known only then.
  if (!_formKey->get_mapped() || _formKey->get_allocated_height() <= 1) {
    _formScrollTimer = Timer::oneShot(kFormScrollDelayMs, [this, alive = aliveToken()] {
      if (isAlive(alive) && mounted()) _scrollToForm();
    });
    return;
  }
  // The form's top comes 200 px below the top of what the page shows: the
  // page starts below the window's bars and title, which measured from the
  // window's top would hide the toggle the user has just pressed.
  int x = 0, y = 0;
  if (!_formKey->translate_coordinates(*_pageScroll, 0, 0, x, y)) return;
  auto adjustment = _pageScroll->get_vadjustment();
  // y is measured from the top of the visible part, so the present scroll value is added to get a
  // place in the content. Scrolled to 300, with the form 500 px further down and a lead of 200,
  // the target is 600.
  double target = adjustment->get_value() + y - kFormLead;
  // Whatever has the focus in the page (the toggle) stays in view, with
  // its focus mark, above the form.
  Gtk::Window* win = window();
  Gtk::Widget* focus = win ? win->get_focus() : nullptr;
  // The smaller target wins, so this can only shorten the way down. The focus counts only when it
  // lies inside the page, as other widgets don't move with it.
  if (focus && focus->is_ancestor(*_pageScroll) && focus->translate_coordinates(*_pageScroll, 0, 0, x, y))
    target = std::min(target, adjustment->get_value() + y - kFocusRingReach);
  // The furthest value is the content's height less the visible height: 1200 less 800 allows 400,
  // so a target of 600 becomes 400. The inner max gives 0 for content shorter than the page,
  // keeping the clamp's bounds in order.
  _animateScrollTo(std::clamp(target, 0.0, std::max(0.0, adjustment->get_upper() - adjustment->get_page_size())),
                   kFormScrollMs);
}

void UserPageContentState::_attachUserDataFocusListeners() {
  for (int f = 0; f < fieldCount; ++f) {
    // The last argument puts this handler ahead of the entry's own, and returning false lets that
    // one run as well; without it the entry would miss its focus handling.
    own(_fields[f].signal_focus_in_event().connect(
        [this, f](GdkEventFocus*) {
          // Once the frame that moved the focus is done.
          Glib::signal_idle().connect_once([this, f, alive = aliveToken()] {
            if (isAlive(alive) && mounted()) _scrollToUserDataField(static_cast<Field>(f));
          });
          return false;
        },
        false));
  }
}

void UserPageContentState::_scrollToUserDataField(Field field) {
  Gtk::Widget* key = _fieldKeys[field];
  // A focus event can be served after the form was hidden or while it is loading, and then the
  // field has no box in the page.
  if (!_formShown || !key || !_pageScroll) return;
  // Where the field sits in the visible part of the page.
  int x = 0, y = 0;
  if (!key->translate_coordinates(*_pageScroll, 0, 0, x, y)) return;
  auto adjustment = _pageScroll->get_vadjustment();
  const double page = adjustment->get_page_size();
  // Puts the box at a set fraction of the visible height: 0 would be the top edge, 0.5 the middle.
  // With 0.5, a page of 600, a scroll value of 100 and y at 400, the target is 100 + 400 - 300 =
  // 200. Near either end of the content the clamp takes over.
  const double target = std::clamp(adjustment->get_value() + y - page * kFieldScrollAlignment, 0.0,
                                   std::max(0.0, adjustment->get_upper() - page));
  _animateScrollTo(target, kFieldScrollMs);
}

void UserPageContentState::_animateScrollTo(double target, std::int64_t durationMs) {
  auto adjustment = _pageScroll->get_vadjustment();
  // Starts from where the page is now, so a scroll that interrupts another goes on from that point
  // without a jump.
  const double from = adjustment->get_value();
  // Two animations at once would both write the same adjustment, so the old one is taken off
  // before its successor exists.
  if (_scrollAnimation) _scrollAnimation->detach();
  _scrollAnimation = std::make_unique<ui::TickAnimation>(durationMs, ui::easeInOutCurve);
  _scrollAnimation->onTick = [adjustment, from, target](double t) {
    // Moves in proportion to t: from 100 to 300, a t of 0.5 gives 200. The lambda holds its own
    // reference to the adjustment and does not need the state.
    adjustment->set_value(from + (target - from) * t);
  };
  _scrollAnimation->attach(*_pageScroll);
  _scrollAnimation->forward();
}

// Serves the first load, the cancel button and the refresh after a save. Since it writes the
// loaded values into the entries, running it throws away unsaved edits.
Task<void> UserPageContentState::_loadUserData() {
  setState([this] { _loading = true; });
  try {
    std::optional<UserData> data = co_await _userService.getUserData();
    if (!mounted()) co_return;
    setState([&] {
      // Has to come before the set_text calls below: they fire the changed signal, and
      // _markUnsaved then compares with _userData. Against the old record, freshly loaded values
      // would be marked as unsaved.
      _userData = std::move(data);
      _loading = false;
      // An answer without data leaves the entries as they are, although the record itself is now
      // empty.
      if (!_userData) return;
      for (int f = 0; f < fieldCount; ++f) _fields[f].set_text(_loadedValue(static_cast<Field>(f)));
    });
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error loading user data: " + describeError(std::current_exception()));
    // A failed load ends the spinner and leaves the record and the entries as they were.
    if (mounted()) setState([this] { _loading = false; });
  }
}

Task<void> UserPageContentState::_updateUserData() {
  // The save button and Enter in the last field both come here; a second call during a save does
  // nothing.
  if (_saving) co_return;
  const auto taxError = accountTaxNumberError(_fields[taxNumber].get_text().raw());
  // Redraws when there is an error to show or an old one to take away, and spares the rebuild when
  // the number was and still is accepted.
  if (taxError || _taxNumberError) setState([&] { _taxNumberError = taxError; });
  if (taxError) {
    // The field comes to the user, scrolled into view with its error.
    moveFocusTo(ui::focusKey(_fields[taxNumber]));
    // Leaves before _saving is raised, so the form stays open for the correction.
    co_return;
  }

  // Both are taken before the wait: afterwards the state may be gone, and the outcome still has to
  // be told somewhere.
  const AliveToken alive = aliveToken();
  const ui::PageContext ctx = context();
  setState([this] {
    _saving = true;
    _formError.reset();
    _formSuccess.reset();
  });
  try {
    auto text = [this](Field f) { return _fields[f].get_text().raw(); };
    // The texts go in by position and in an order unlike Field's, with the tax number first. They
    // are all strings, so two swapped ones would compile and end up in each other's place.
    UserDataTexts typed{text(taxNumber), text(name), text(lastName),   text(phoneNumber),
                        text(street),    text(town), text(postalCode), text(companyName)};
    UpdateUserRequest request = userDataUpdateFor(typed, _userData);
    // A service of the coroutine's own, not the member _userService, because the request may still
    // be running when the view and its members are gone.
    UserService service;
    const bool saved = co_await service.updateUserData(std::move(request));
    // The view was left during the save: its members stay untouched and the result appears on the
    // page shown now.
    if (!isAlive(alive) || !mounted()) {
      if (auto* bars = ui::shownPage(ctx).snackBars())
        bars->show(saved ? ui::SnackBarSpec{AppTranslations::t("UserPage.userDataUpdatedSuccess"), ui::Tone::success,
                                            kSavedBarMs}
                         : ui::SnackBarSpec{AppTranslations::t("UserPage.userDataUpdateFailed"), ui::Tone::error});
      co_return;
    }
    setState([&] {
      _saving = false;
      if (saved)
        _formSuccess = "UserPage.userDataUpdatedSuccess";
      else
        _formError = "UserPage.userDataUpdateFailed";
    });
    // After a refusal there is no reload, since that would replace what the user typed with the
    // stored values.
    if (!saved) co_return;
    // Fetches the record again, so that the card, the header and the unsaved marks go by what the
    // backend now holds.
    spawn(_loadUserData(), "account: load user data");
    if (auto* bars = context().snackBars()) {
      // Takes away a bar still on show before the new one is put up.
      bars->hide();
      bars->show(
          ui::SnackBarSpec{AppTranslations::t("UserPage.userDataUpdatedSuccess"), ui::Tone::success, kSavedBarMs});
    }
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error updating user data: " + describeError(std::current_exception()));
    if (isAlive(alive) && mounted())
      setState([this] {
        _saving = false;
        // A thrown error gets a text of its own, apart from the one for an update the backend
        // turned down.
        _formError = "UserPage.errorOccurred";
      });
  }
}

// ---- the busy cover ----

void UserPageContentState::_setBusy(bool busy, const std::string& textKey) {
  setState([&] {
    _busy = busy;
    // An empty key keeps the previous text, so a caller lowering the cover can leave the key out.
    if (!textKey.empty()) _busyTextKey = textKey;
  });
}

// ---- the account deletion ----

Task<void> UserPageContentState::_showDeleteAccountDialog() {
  const std::string title = AppTranslations::tOr("UserPage.deleteAccountTitle", "Delete Account");
  const std::string message =
      AppTranslations::tOr("UserPage.deleteAccountWarning",
                           "Are you sure you want to permanently delete your account? This action cannot "
                           "be undone and all your data will be lost.");
  const std::string confirm = AppTranslations::tOr("UserPage.confirmDeleteAccount", "Delete Account");
  // The fallback phrase is taken word for word from the fallback message above; a change to one
  // calls for the same change to the other.
  const std::string highlight = AppTranslations::tOr("UserPage.deleteAccountHighlight", "cannot be undone");
  CustomConfirmationOptions options;
  options.borderTone = ui::Tone::danger;
  options.confirmButtonTone = ui::Tone::danger;
  options.highlightTone = ui::Tone::danger;
  options.highlightText = highlight;
  options.widthFactor = 0.45;
  options.onCancel = [] {};
  options.destructive = true;
  // Named: g++ 12 can destroy the temporaries of a co_await expression twice,
  // and a closure holding a token or a shared flag then releases it twice.
  Task<void> question = ConfirmationPopupUtils::showCustomConfirmation(
      context(), kIconDeleteOutline, confirm,
      [this, alive = aliveToken()] {
        // The dialog's answer may come when the view has already gone, and then no deletion is
        // started from here.
        if (!isAlive(alive) || !mounted()) return;
        // The cover goes up before the request starts and comes down at once if the action is not
        // taken on; otherwise _deleteAccount lowers it.
        _setBusy(true, "UserPage.deletingAccount");
        if (!ui::runUserAction("account delete", _deleteAccount(context(), aliveToken(), this))) _setBusy(false);
      },
      message, title, std::move(options));
  co_await question;
}

// The user's action: once the backend has deleted the account, the
// sign-out and the loading page follow even when the view was left
// meanwhile (the app bar's help, for one).
Task<void> UserPageContentState::_deleteAccount(ui::PageContext context, AliveToken alive, UserPageContentState* self) {
  // The token is checked before `self` is touched, since the coroutine can outlive the state that
  // `self` points to.
  auto viewMounted = [&] { return isAlive(alive) && self->mounted(); };
  try {
    UserService users;
    const bool deleted = co_await users.deleteUser();
    // Lowered for either answer, so a refusal leaves a page that can be used again.
    if (viewMounted()) self->_setBusy(false);
    if (!deleted) {
      if (auto* bars = ui::shownPage(context).snackBars())
        bars->show(
            ui::SnackBarSpec{AppTranslations::tOr("UserPage.accountDeleteFailed",
                                                  "Failed to delete account. Please try again or contact support."),
                             ui::Tone::error});
      // The account still exists, so the session is kept and the user stays signed in.
      co_return;
    }
    // The account is gone: its live channel and stored session go too.
    co_await AuthService::softlogout();
    if (auto* bars = context.snackBars())
      bars->show(
          ui::SnackBarSpec{AppTranslations::tOr("UserPage.accountDeletedSuccess", "Account deleted successfully"),
                           ui::Tone::success, kDeletedBarMs});
    if (auto* nav = context.navigator())
      nav->replaceAll(std::make_unique<LoadingPage>(false, std::nullopt, std::nullopt));
  } catch (const CancelledException&) {
    throw;
  } catch (...) {
    devLog("Error deleting account: " + describeError(std::current_exception()));
    // The error may have come before the cover was lowered above; lowering it a second time does
    // no harm.
    if (viewMounted()) self->_setBusy(false);
    if (auto* bars = ui::shownPage(context).snackBars())
      bars->show(ui::SnackBarSpec{
          AppTranslations::tOr("UserPage.errorOccurred", "An error occurred. Please try again."), ui::Tone::error});
  }
}

}  // namespace sv
