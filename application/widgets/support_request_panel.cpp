/*
 * Runs a contact form: a banner button opens a dialog or sheet in which the user writes a message,
 * sends it or clears it. One set of text widgets, made in the constructor, is moved into each
 * newly built card, so the draft and its cursor outlive rebuilds and closing. State changes pass
 * through _updateSupportRequestState(), which redraws the page and then calls the view's refresh;
 * that queues a rebuild of the card for the next idle moment. A send runs apart from the panel's
 * lifetime and returns through _takeSendOutcome(). Delayed callbacks therefore test an alive token
 * before they touch the panel.
 */
#include "widgets/support_request_panel.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/errors.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/user_action.hpp"
#include "platform/ui/widget_tree.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/support_panel_frame.hpp"
#include "widgets/templates/confirmation_popup.hpp"
#include "widgets/templates/dialog_card.hpp"

namespace sv {
namespace {

constexpr const char* kIconChat = "chat-message-new-symbolic";
constexpr const char* kIconSend = "mail-send-symbolic";
constexpr const char* kIconInfo = "dialog-information-symbolic";
constexpr const char* kIconHourglass = "content-loading-symbolic";
constexpr const char* kIconCheckCircle = "emblem-ok-symbolic";
constexpr const char* kIconError = "dialog-error-symbolic";

// The classes of a notice's box, icon and text in its tone.
const char* toneClass(SupportRequestNoticeTone tone) {
  switch (tone) {
    case SupportRequestNoticeTone::success:
      return "sv-support-success";
    case SupportRequestNoticeTone::error:
      return "sv-support-error";
    case SupportRequestNoticeTone::info:
      break;
  }
  return "sv-support-info";
}

// The panel's texts wrap, within a word too; their look is their classes.
constexpr ui::LabelLayout kWrapped{.xalign = 0, .wrapChars = true};

// The size request is only a minimum, so the tile is also centred both ways: filling its parent
// would stretch it out of square.
Gtk::Widget* iconTile(int side, const char* tileClasses, const std::string& icon, int iconSize,
                      const char* iconClasses) {
  auto* tile = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  tile->set_size_request(side, side);
  tile->set_halign(Gtk::ALIGN_CENTER);
  tile->set_valign(Gtk::ALIGN_CENTER);
  ui::addClasses(*tile, tileClasses);
  auto* image = ui::themeIcon(icon, iconSize, iconClasses);
  image->set_valign(Gtk::ALIGN_CENTER);
  image->set_halign(Gtk::ALIGN_CENTER);
  tile->pack_start(*image, Gtk::PACK_EXPAND_WIDGET);
  return tile;
}

// An outlined button with a leading icon (or a progress ring) and a label;
// an inactive one is greyed by its classes, not by the theme.
Gtk::Button* outlinedButton(Gtk::Widget* leading, const std::string& label, bool enabled, bool compact) {
  auto* button = Gtk::manage(new Gtk::Button());
  ui::addClasses(*button, "sv-support-outlined");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_halign(Gtk::ALIGN_CENTER);
  // `leading` may be null, as for the success view's button; the caption then stands alone in the
  // centred row.
  if (leading) row->pack_start(*leading, Gtk::PACK_SHRINK);
  auto* caption = ui::makeLabel(label, "sv-support-outlined-caption");
  if (compact) ui::addClasses(*caption, "sv-support-compact");
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(button), static_cast<Gtk::Widget*>(caption)})
    ui::switchClass(*w, !enabled, "sv-support-off");
  row->pack_start(*caption, Gtk::PACK_SHRINK);
  button->add(*row);
  button->set_sensitive(enabled);
  ui::nameControl(*button, label);
  // The caption already shows the name, so the button keeps no tooltip repeating it.
  button->set_has_tooltip(false);
  return button;
}

// Gives 0 without a window. Before the first layout the allocation is 1 at most, and the window's
// own size stands in for it.
int windowWidthOf(const ui::PageContext& context) {
  Gtk::Window* window = context.window();
  if (!window) return 0;
  int width = window->get_allocated_width();
  if (width <= 1) {
    int height = 0;
    window->get_size(width, height);
  }
  return width;
}

}  // namespace

// ---------------------------------------------------------------------------

TranslationKey ContactBannerText::contactBannerSendHint() {
  // The limits quoted in these texts come from the constants the checks use, so changing a limit
  // changes rule and text together.
  return TranslationKey("UserPage.contactBannerSendHint", {{"count", SupportRequestPanel::kMinMessageLength}});
}
TranslationKey ContactBannerText::contactBannerCounter(std::size_t current) {
  return TranslationKey("UserPage.contactBannerCounter",
                        {{"current", current}, {"max", SupportRequestPanel::kMaxMessageLength}});
}
TranslationKey ContactBannerText::contactBannerMinLength() {
  return TranslationKey("UserPage.contactBannerMinLength", {{"count", SupportRequestPanel::kMinMessageLength}});
}
TranslationKey ContactBannerText::contactBannerMaxLength() {
  return TranslationKey("UserPage.contactBannerMaxLength", {{"count", SupportRequestPanel::kMaxMessageLength}});
}

// One open dialog or sheet. Its flag is the "panel open" of the call that
// opened it: `close` and `refresh` act only while it is set.
struct SupportRequestPanel::View {
  bool open = true;
  bool compact = false;
  bool insetPadding = true;
  // Weak, so that holding the view does not keep the dialog's handle alive.
  std::weak_ptr<ui::DialogHandle> handle;
  Gtk::Box* slot = nullptr;  // holds the card; inside the dialog
  // Set from the first refresh until its idle callback runs, so several refreshes in a row cost
  // one rebuild.
  bool rebuildPending = false;
  // Both functions are stored in the view they act on, so they must hold it weakly; a strong
  // pointer would make a cycle and the view would not be freed.
  std::function<void()> close;
  std::function<void()> refresh;
};

SupportRequestPanel::SupportRequestPanel(ui::State& page)
    : _page(page),
      _supportMessageController(Gtk::TextBuffer::create()),
      _messageField(_supportMessageController),
      _apiClient(std::make_shared<ApiClient>()),
      _supportService(_apiClient) {
  _messageField.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  _messageField.set_left_margin(12);
  _messageField.set_right_margin(12);
  _messageField.set_top_margin(10);
  _messageField.set_bottom_margin(10);
  // Tab moves the focus on to the buttons instead of writing a tab into the message.
  _messageField.set_accepts_tab(false);
  ui::addClasses(_messageField, "sv-support-field");
  _messageScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _messageScroll.set_propagate_natural_height(true);
  _messageScroll.set_shadow_type(Gtk::SHADOW_NONE);
  _messageScroll.add(_messageField);

  _messagePlaceholder.set_xalign(0);
  _messagePlaceholder.set_yalign(0);
  _messagePlaceholder.set_halign(Gtk::ALIGN_FILL);
  _messagePlaceholder.set_valign(Gtk::ALIGN_START);
  _messagePlaceholder.set_margin_start(12);
  _messagePlaceholder.set_margin_end(12);
  _messagePlaceholder.set_margin_top(10);
  _messagePlaceholder.set_line_wrap(true);
  // Rebuilding ends in show_all() on the card, which would otherwise bring the placeholder back
  // over a written draft.
  _messagePlaceholder.set_no_show_all(true);
  ui::addClasses(_messagePlaceholder, "sv-support-placeholder");
  _messageLayers.add(_messageScroll);
  _messageLayers.add_overlay(_messagePlaceholder);
  // The placeholder lies over the field; a click on it has to go through to the text view.
  _messageLayers.set_overlay_pass_through(_messagePlaceholder, true);
  _messageFrame.pack_start(_messageLayers, Gtk::PACK_EXPAND_WIDGET);
  ui::addClasses(_messageFrame, "sv-support-message");

  // Every way text arrives (typing, pasting, dropping) passes this filter.
  _insertHandler = g_signal_connect(_supportMessageController->gobj(), "insert-text",
                                    G_CALLBACK(&SupportRequestPanel::_onInsertText), this);
  // Edits made by _setDraft() are skipped here, because its callers set the state themselves.
  // _viewRefresh is read at the time of the edit, so it belongs to the card built last; with no
  // panel open it is empty and only the page is redrawn.
  _supportMessageController->signal_changed().connect([this] {
    if (_editingDraft) return;
    _handleSupportMessageChanged(_viewRefresh);
  });
  // Connected ahead of the field's own handler; returning false lets that one run too, which the
  // text view needs for its cursor.
  _messageField.signal_focus_in_event().connect(
      [this](GdkEventFocus*) {
        _fieldFocused = true;
        _styleMessageField();
        return false;
      },
      false);
  _messageField.signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        _fieldFocused = false;
        _styleMessageField();
        return false;
      },
      false);
  // The fade holds only a progress value; each tick has _styleMessageField() turn it into the
  // block's opacity.
  _fieldFade.onTick = [this](double) { _styleMessageField(); };
  _fieldFade.attach(_messageField);
}

// The token is killed first: closing the dialog can run callbacks that hold `this`, and they then
// return at once. That includes the unmap handler that would take the field out, so the destructor
// removes the field from its parent itself.
SupportRequestPanel::~SupportRequestPanel() {
  _liveness.kill();
  _fieldFade.onTick = nullptr;
  _fieldFade.detach();
  if (_view) {
    _view->open = false;
    if (auto handle = _view->handle.lock()) handle->close();
  }
  if (auto* parent = _messageFrame.get_parent()) parent->remove(_messageFrame);
  // The buffer is reference counted and may outlive the panel, while the handler's data is a plain
  // pointer to it.
  if (_insertHandler) g_signal_handler_disconnect(_supportMessageController->gobj(), _insertHandler);
}

// Runs before the buffer takes the text and cuts what exceeds the limit. Lengths are counted in
// UTF-16 units, so a character outside the basic plane counts as two. With 3 units of room left, a
// paste of "hello" is stopped and "hel" is inserted in its place; with no room nothing is
// inserted.
void SupportRequestPanel::_onInsertText(GtkTextBuffer* buffer, GtkTextIter* location, gchar* text, gint length,
                                        gpointer data) {
  auto* self = static_cast<SupportRequestPanel*>(data);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* all = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  const std::size_t have = utf16Length(all);
  g_free(all);
  // GTK passes a length of -1 for text that ends at its null byte.
  const std::string_view incoming(text, length < 0 ? std::strlen(text) : std::size_t(length));
  // Text that fits is left to the default handler, which does the insertion.
  if (have + utf16Length(incoming) <= kMaxMessageLength) return;
  g_signal_stop_emission_by_name(buffer, "insert-text");
  // Guards the unsigned subtraction, which would wrap round if the buffer already held more than
  // the limit.
  const std::size_t room = have < kMaxMessageLength ? kMaxMessageLength - have : 0;
  const std::size_t bytes = utf16PrefixBytes(incoming, room);
  if (bytes == 0) return;
  // The nested insertion moves `location` past the inserted text, as the
  // caller of the stopped one expects.
  g_signal_handler_block(buffer, self->_insertHandler);
  // The handler is blocked because this text has already been cut to fit and need not be measured
  // again.
  gtk_text_buffer_insert(buffer, location, incoming.data(), gint(bytes));
  g_signal_handler_unblock(buffer, self->_insertHandler);
}

std::string SupportRequestPanel::draft() const { return _supportMessageController->get_text(true); }

bool SupportRequestPanel::isPanelOpen() const { return _view && _view->open; }

// set_text() emits "changed" like typing does, which would set the state to idle and ask for a
// refresh. The flag holds that back, so a caller must follow with its own state update, as a sent
// and a cleared draft do.
void SupportRequestPanel::_setDraft(const std::string& text) {
  _editingDraft = true;
  _supportMessageController->set_text(text);
  _editingDraft = false;
}

// ---------------------------------------------------------------------------
// Rules of the draft

std::optional<std::string> SupportRequestPanel::_supportMessageValidationError() const {
  const std::string text = draft();
  // A blank draft is no error to show, though it cannot be sent either; _isSupportMessageValid()
  // rules it out on its own.
  if (trimWhitespace(text).empty()) return std::nullopt;
  // The whole draft is measured, outer spaces included, just as the counter below the field does,
  // so the number shown and the rule agree.
  const std::size_t length = utf16Length(text);
  if (length < kMinMessageLength) return AppTranslations::t(ContactBannerText::contactBannerMinLength());
  if (length > kMaxMessageLength) return AppTranslations::t(ContactBannerText::contactBannerMaxLength());
  return std::nullopt;
}

bool SupportRequestPanel::_isSupportMessageValid() const {
  return !trimWhitespace(draft()).empty() && !_supportMessageValidationError();
}

std::optional<std::string> SupportRequestPanel::_supportSendHelperText() const {
  if (_supportRequestState == SupportRequestState::sending || _supportRequestState == SupportRequestState::success)
    return std::nullopt;
  // The hint is for a blank draft. Once there is text, the length error takes over.
  if (!trimWhitespace(draft()).empty()) return std::nullopt;
  return AppTranslations::t(ContactBannerText::contactBannerSendHint());
}

// ---------------------------------------------------------------------------
// State changes

void SupportRequestPanel::_updateSupportRequestState(const std::function<void()>& change,
                                                     std::function<void()> refresh) {
  // The change is applied first, so the page and then the card are both built from the new state.
  // When the page is no longer mounted the change is dropped as well, not just the redraw. Either
  // function may be empty.
  if (!_page.mounted()) return;
  if (change) change();
  _page.setState();
  if (refresh) refresh();
}

void SupportRequestPanel::_handleSupportMessageChanged(std::function<void()> refresh) {
  _updateSupportRequestState(
      [this] {
        // Already idle, there is nothing to reset, but the refresh still follows: the counter, the
        // placeholder and the buttons depend on the text. After a failed send, the first edit
        // takes the error notice away.
        if (_supportRequestState == SupportRequestState::idle) return;
        _supportRequestState = SupportRequestState::idle;
        _supportRequestNotice.reset();
      },
      std::move(refresh));
}

namespace {

// The send, run to its end in the application's scope with its own copy of
// the service: the panel and its page may be gone by the time the backend
// answers. The panel takes the outcome while its page is mounted; a page
// gone or covered by then hears it as a bar on the page shown.
Task<void> sendSupportRequest(SupportRequestService service, std::string text, SupportRequestPanel* panel,
                              AliveToken alive, ui::PageContext context, std::function<void()> refresh) {
  // Stays empty when the send throws, which the lines below read as a failure without a status
  // code.
  std::optional<SupportRequestResult> result;
  try {
    auto prepare = service.prepareRequest(std::move(text));
    SupportRequestPayload payload = co_await prepare;
    auto submit = service.submit(std::move(payload));
    result = co_await submit;
  } catch (const CancelledException&) {
    // A cancelled send ends without any outcome; caught below, it would be announced as a failed
    // one.
    throw;
  } catch (...) {
    // A drop, a stall or an unreadable reply: an unsuccessful send.
  }
  const bool sent = result && result->success;
  // A 401 or 403 asks the user to sign in again; any other failure, such as a 500 or no reply,
  // gets the general error text.
  const bool signedOut = result && (result->statusCode == 401 || result->statusCode == 403);
  const std::string notice = AppTranslations::t(sent        ? "UserPage.contactBannerSuccess"
                                                : signedOut ? "UserPage.contactBannerAuthRequired"
                                                            : "UserPage.contactBannerError");
  // `panel` is a plain pointer, so it may be used only while the token is alive.
  const bool panelHere = isAlive(alive) && context.mounted();
  // A mounted page that is covered gets both, the bar now and the outcome in its panel. A page
  // that is gone gets the bar alone, and a page in view only the panel's outcome.
  if (!panelHere || !context.isShown()) {
    if (auto* bars = ui::shownPage(context).snackBars())
      bars->show(ui::SnackBarSpec{notice, sent ? ui::Tone::success : ui::Tone::error});
  }
  if (panelHere) panel->_takeSendOutcome(sent, notice, std::move(refresh));
}

}  // namespace

void SupportRequestPanel::_handleSupportRequestSubmit(std::function<void()> refresh) {
  // The same conditions disable the send button, but the card is rebuilt a moment after a change,
  // so a click can still reach a button that is out of date.
  if (!_isSupportMessageValid() || _supportRequestState == SupportRequestState::sending) return;
  // A send left running by an earlier visit of the page is still the one.
  if (ui::userActionRunning(kSendKey)) return;
  // The state turns to sending before the action starts, so an outcome that came back at once
  // would not be overwritten by it. `refresh` is copied here because the outcome needs it again.
  _updateSupportRequestState(
      [this] {
        _supportRequestState = SupportRequestState::sending;
        _supportRequestNotice.reset();
      },
      refresh);
  ui::runUserAction(kSendKey, sendSupportRequest(_supportService, draft(), this, _liveness.token(), _page.context(),
                                                 std::move(refresh)));
}

// Ends the sending state. A sent draft is emptied, while a failed one stays in the field, so the
// user can try again without typing it anew.
void SupportRequestPanel::_takeSendOutcome(bool sent, std::string notice, std::function<void()> refresh) {
  if (sent) _setDraft("");
  _updateSupportRequestState(
      [this, sent, &notice] {
        _supportRequestState = sent ? SupportRequestState::success : SupportRequestState::error;
        _supportRequestNotice = std::move(notice);
      },
      std::move(refresh));
  // The refresh has queued its rebuild by now, so this later idle callback finds the field in its
  // new card and sensitive again.
  if (!sent) _focusSupportMessageField();
}

void SupportRequestPanel::_confirmClearSupportRequestDraft(std::function<void()> refresh) {
  if (trimWhitespace(draft()).empty()) return;
  CustomConfirmationOptions options;
  options.cancelText = AppTranslations::t("UserPage.contactBannerClearConfirmCancel");
  options.onCancel = [] {};  // answers no, as any other way of closing
  options.showCloseX = false;
  options.destructive = true;
  AliveToken alive = _liveness.token();
  // The question may still be open when the panel or its page goes; a late yes then does nothing.
  auto onYes = [this, alive, refresh = std::move(refresh)] {
    if (!isAlive(alive) || !_page.mounted()) return;
    _handleClearSupportRequestDraft(refresh);
  };
  _page.spawn(ConfirmationPopupUtils::showCustomConfirmation(
                  _page.context(), kIconDeleteOutline, AppTranslations::t("UserPage.contactBannerClearConfirmAccept"),
                  std::move(onYes), AppTranslations::t("UserPage.contactBannerClearConfirmMessage"),
                  AppTranslations::t("UserPage.contactBannerClearConfirmTitle"), std::move(options)),
              "support draft clear");
}

void SupportRequestPanel::_handleClearSupportRequestDraft(std::function<void()> refresh) {
  _setDraft("");
  _updateSupportRequestState(
      [this] {
        // The notice of a failed send goes together with the text it was about.
        _supportRequestState = SupportRequestState::idle;
        _supportRequestNotice.reset();
      },
      std::move(refresh));
}

void SupportRequestPanel::_focusSupportMessageField() {
  AliveToken alive = _liveness.token();
  // Deferred because the field may not be mapped yet, as when the dialog is just opening. The
  // callback checks again, since the panel may have closed or a send begun meanwhile. The cursor
  // goes to the end, so that typing carries on from a kept draft.
  Glib::signal_idle().connect_once([this, alive] {
    if (!isAlive(alive) || !_page.mounted() || !_messageField.get_mapped() || !_messageField.is_sensitive()) return;
    _messageField.grab_focus();
    _supportMessageController->place_cursor(_supportMessageController->end());
  });
}

// ---------------------------------------------------------------------------
// Opening

void SupportRequestPanel::_showSupportRequestPanel() {
  // Each opening starts without the last outcome: after a success the form is shown again, not the
  // thank-you view. The draft is left as it is.
  _updateSupportRequestState([this] {
    _supportRequestState = SupportRequestState::idle;
    _supportRequestNotice.reset();
  });
  const ui::PageContext context = _page.context();
  // Tested after the state change, which redraws the page. A second click on the banner while the
  // panel is open stops here.
  if (!_page.mounted() || isPanelOpen() || !context.dialogs()) return;

  // Dialog or sheet is settled here for as long as the panel is open. Resizing the window later
  // changes the frame's size, not its form.
  const bool wide = windowWidthOf(context) >= kDialogMinWindowWidth;
  auto view = std::make_shared<View>();
  view->compact = !wide;
  view->insetPadding = wide;
  std::weak_ptr<View> weak = view;
  AliveToken alive = _liveness.token();
  // The flag is cleared before the handle is closed, so a second close or a refresh that arrives
  // during the closing finds nothing to do.
  view->close = [weak, alive] {
    auto v = weak.lock();
    if (!v || !v->open || !isAlive(alive)) return;
    v->open = false;
    if (auto handle = v->handle.lock()) handle->close();
  };
  view->refresh = [this, weak, alive] {
    auto v = weak.lock();
    if (!v || !v->open || v->rebuildPending || !isAlive(alive)) return;
    v->rebuildPending = true;
    // Never inside the edit that asked for it: the field is moved into the
    // new card.
    Glib::signal_idle().connect_once([this, weak, alive] {
      // The token comes before everything else, because _rebuildView() needs `this`.
      if (!isAlive(alive)) return;
      if (auto v = weak.lock()) {
        // Cleared before the rebuild, so a refresh asked for while it runs queues another one and
        // is not lost.
        v->rebuildPending = false;
        _rebuildView(v);
      }
    });
  };
  // Stored before the dialog is shown, so isPanelOpen() is true from here on and a second opening
  // is refused.
  _view = view;

  ui::DialogSpec spec;
  spec.barrierDismissible = false;
  spec.accessibleName = AppTranslations::t("UserPage.contactBannerTitle");
  if (!wide) {
    // The sheet spans the width and sits at the bottom edge.
    spec.halign = Gtk::ALIGN_FILL;
    spec.valign = Gtk::ALIGN_END;
  }
  spec.content = [this, view, wide, alive](const std::shared_ptr<ui::DialogHandle>& handle) -> Gtk::Widget* {
    view->handle = handle;
    auto* frame = Gtk::manage(new SupportPanelFrame(!wide));
    // However the dialog closes, the field leaves it before its widgets go:
    // the field belongs to this object, not to the dialog.
    frame->signal_unmap().connect(
        [this, alive, weakView = std::weak_ptr<View>(view)] {
          auto v = weakView.lock();
          auto h = v ? v->handle.lock() : nullptr;
          // An unmap can also come while the dialog is still open; the field then has to stay in
          // its card.
          if (!isAlive(alive) || (h && h->isOpen())) return;
          if (auto* parent = _messageFrame.get_parent()) parent->remove(_messageFrame);
        },
        true);
    // The slot lives as long as the dialog, and a rebuild swaps only the card inside it. The frame
    // and its scrolling therefore stay as they are.
    view->slot = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    frame->add(*view->slot);
    view->slot->pack_start(
        *_buildSupportRequestPanelContent(view->close, view->compact, view->refresh, view->insetPadding),
        Gtk::PACK_EXPAND_WIDGET);
    std::weak_ptr<View> weak = view;
    // Escape closes the panel unless a send is under way; the scrim never does.
    handle->setEscapeAction([this, weak, alive] {
      // The state is read when the key is pressed, so the same handler serves before, during and
      // after a send.
      auto v = weak.lock();
      if (v && isAlive(alive) && _supportRequestState != SupportRequestState::sending) v->close();
    });
    handle->setInitialFocus(&_messageField);
    return frame;
  };

  // The lambda captures nothing and takes all it needs as parameters: a coroutine keeps its
  // parameters in its own frame, while captures would be gone with the lambda once this method
  // returns.
  auto run = [](SupportRequestPanel* self, AliveToken alive, ui::PageContext context, ui::DialogSpec spec,
                std::shared_ptr<View> view) -> Task<void> {
    auto shown = showDialogOn(context, std::move(spec));
    co_await shown;
    // Covers the ways of closing that do not pass through view->close.
    view->open = false;
    if (!isAlive(alive)) co_return;
    // The flag falls before the wait ends, so a new panel may have been opened by now; its view
    // and refresh must not be wiped.
    if (self->_view == view) {
      self->_view.reset();
      self->_viewRefresh = nullptr;
    }
  };
  _page.spawn(run(this, alive, context, std::move(spec), view), "support request panel");
  _focusSupportMessageField();
}

// Replaces the card in the slot by one built from the current state, and puts the keyboard focus
// back where it was as far as possible. A view that is closed, or whose dialog has gone, is left
// alone.
void SupportRequestPanel::_rebuildView(const std::shared_ptr<View>& view) {
  auto handle = view->handle.lock();
  if (!view->open || !view->slot || !handle || !handle->isOpen()) return;
  Gtk::Window* window = _page.window();
  // Read before the old card goes, since taking a focused widget out of the window loses the
  // focus.
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  bool focusInside = false;
  for (Gtk::Widget* w = focus; w; w = w->get_parent())
    if (w == view->slot) focusInside = true;
  const bool fieldHadFocus = focus == &_messageField;

  // The field leaves first, so that it is not dropped with the rest of the old card.
  if (auto* parent = _messageFrame.get_parent()) parent->remove(_messageFrame);
  ui::dropChildren(*view->slot);
  Gtk::Widget* card = _buildSupportRequestPanelContent(view->close, view->compact, view->refresh, view->insetPadding);
  view->slot->pack_start(*card, Gtk::PACK_EXPAND_WIDGET);
  card->show_all();

  // With the focus somewhere else, such as in the question about clearing, a rebuild must not pull
  // it back.
  if (!focusInside) return;
  // During a send the field is insensitive and cannot take the focus, so the search below picks
  // another place.
  if (fieldHadFocus && _messageField.is_sensitive() && _messageField.get_parent()) {
    _messageField.grab_focus();
    return;
  }
  // Whatever had the focus went with the old card; Escape still has to
  // reach the dialog.
  if (!view->slot->child_focus(Gtk::DIR_TAB_FORWARD)) {
    // The last resort when nothing in the new card accepts the focus. During a send, for instance,
    // the cross, the field and both buttons are insensitive.
    view->slot->set_can_focus(true);
    view->slot->grab_focus();
  }
}

// ---------------------------------------------------------------------------
// Building

Gtk::Widget* SupportRequestPanel::buildContactBanner(bool compact) {
  auto* banner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  banner->set_name("contact-banner");
  ui::addClasses(*banner, compact ? "sv-support-banner sv-support-compact" : "sv-support-banner");
  // The banner has nothing to close, so its header gets an empty function and no cross.
  banner->pack_start(*_buildHeader(compact, {}, false), Gtk::PACK_SHRINK);

  auto* open = outlinedButton(ui::themeIcon(kIconSend, 18, "sv-support-icon-brand"),
                              AppTranslations::t("UserPage.contactBannerOpenButton"), true, compact);
  open->set_halign(Gtk::ALIGN_START);
  // The banner belongs to the page's widgets and may still be there when the panel is not.
  AliveToken alive = _liveness.token();
  open->signal_clicked().connect([this, alive] {
    if (isAlive(alive)) _showSupportRequestPanel();
  });
  banner->pack_start(*open, Gtk::PACK_SHRINK);
  return banner;
}

// Serves the banner and the panel alike. `close` is used only with `forPanel`, which also adds the
// cross and, in the compact form, picks the sheet's text classes.
Gtk::Widget* SupportRequestPanel::_buildHeader(bool compact, const std::function<void()>& close, bool forPanel) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  const int tile = compact ? 44 : 48;
  row->pack_start(*iconTile(tile, "sv-support-chat-tile", kIconChat, compact ? 22 : 24, "sv-support-icon-brand"),
                  Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  texts->set_valign(Gtk::ALIGN_CENTER);
  // The sheet's header is smaller still than the narrow banner's.
  const char* title = !compact   ? "sv-support-title"
                      : forPanel ? "sv-support-title sv-support-sheet"
                                 : "sv-support-title sv-support-compact";
  const char* subtitle = !compact   ? "sv-support-subtitle"
                         : forPanel ? "sv-support-subtitle sv-support-sheet"
                                    : "sv-support-subtitle sv-support-compact";
  texts->pack_start(*ui::makeLabel(AppTranslations::t("UserPage.contactBannerTitle"), title, kWrapped),
                    Gtk::PACK_SHRINK);
  texts->pack_start(*ui::makeLabel(AppTranslations::t("UserPage.contactBannerSubtitle"), subtitle, kWrapped),
                    Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  if (forPanel) {
    auto* cross = Gtk::manage(new Gtk::Button());
    cross->set_image_from_icon_name(kIconClose, Gtk::ICON_SIZE_BUTTON);
    cross->set_relief(Gtk::RELIEF_NONE);
    cross->set_valign(Gtk::ALIGN_START);
    // Not just "Close": the success view has a close button of its own.
    ui::nameControl(*cross, AppTranslations::t("UserPage.contactPanelClose"));
    // Same rule as for Escape: no closing from here while a send is under way.
    cross->set_sensitive(_supportRequestState != SupportRequestState::sending);
    // The handler takes its own copy of `close`, because the reference ends with this call.
    cross->signal_clicked().connect([close] {
      if (close) close();
    });
    row->pack_end(*cross, Gtk::PACK_SHRINK);
  }
  return row;
}

Gtk::Widget* SupportRequestPanel::_buildSupportRequestPanelContent(std::function<void()> close, bool compact,
                                                                   std::function<void()> refresh,
                                                                   bool includeKeyboardInsetPadding) {
  // From now on, edits of the draft refresh the view this card belongs to.
  _viewRefresh = refresh;
  // No on-screen keyboard covers a desktop window, so the room the dialog
  // keeps below its content for one is always 0.
  (void)includeKeyboardInsetPadding;
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, compact ? 14 : 16));
  card->set_name("support-request-panel");
  ui::addClasses(*card, compact ? "sv-support-card sv-support-compact" : "sv-support-card");
  card->pack_start(*_buildHeader(compact, close, true), Gtk::PACK_SHRINK);

  // After a success the card has neither field nor buttons. The field is then without a parent,
  // which does it no harm as it is a member of this object, and a later card takes it in again.
  if (_supportRequestState == SupportRequestState::success) {
    card->pack_start(*_buildSuccessView(compact, close), Gtk::PACK_SHRINK);
    return card;
  }
  card->pack_start(*_buildFieldBlock(compact), Gtk::PACK_SHRINK);
  card->pack_start(*_buildButtonRow(compact, refresh), Gtk::PACK_SHRINK);
  return card;
}

Gtk::Widget* SupportRequestPanel::_buildSuccessView(bool compact, const std::function<void()>& close) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  column->set_margin_top(8);
  // The icon is half as wide as its tile: 36 in 72, or 40 in 80.
  const int side = compact ? 72 : 80;
  column->pack_start(*iconTile(side, compact ? "sv-support-success-tile sv-support-compact" : "sv-support-success-tile",
                               kIconCheckCircle, side / 2, "sv-support-icon-green"),
                     Gtk::PACK_SHRINK);
  auto* title =
      ui::makeLabel(AppTranslations::t("UserPage.contactBannerSuccess"),
                    compact ? "sv-support-success-title sv-support-compact" : "sv-support-success-title", kWrapped);
  // Justify centres the wrapped lines against each other and xalign centres the text block in the
  // label. Both are needed, as kWrapped starts from the left.
  title->set_justify(Gtk::JUSTIFY_CENTER);
  title->set_xalign(0.5);
  column->pack_start(*title, Gtk::PACK_SHRINK);
  auto* detail =
      ui::makeLabel(AppTranslations::t("UserPage.contactBannerSuccessDetail"),
                    compact ? "sv-support-success-detail sv-support-compact" : "sv-support-success-detail", kWrapped);
  detail->set_justify(Gtk::JUSTIFY_CENTER);
  detail->set_xalign(0.5);
  column->pack_start(*detail, Gtk::PACK_SHRINK);
  auto* closeNow = outlinedButton(nullptr, AppTranslations::t("UserPage.contactBannerCloseNow"), true, compact);
  closeNow->set_margin_top(8);
  closeNow->signal_clicked().connect([close] {
    if (close) close();
  });
  column->pack_start(*closeNow, Gtk::PACK_SHRINK);
  // Announced as the snack bars are, so a screen reader says it was sent.
  auto* notice = Gtk::manage(new Gtk::EventBox());
  // The event box is there to carry the accessible role and texts; without a window of its own it
  // leaves the card's look unchanged.
  notice->set_visible_window(false);
  notice->add(*column);
  if (auto acc = notice->get_accessible()) {
    acc->set_role(Atk::ROLE_NOTIFICATION);
    acc->set_name(AppTranslations::t("UserPage.contactBannerSuccess"));
    acc->set_description(AppTranslations::t("UserPage.contactBannerSuccessDetail"));
  }
  return notice;
}

// Builds everything around the field anew and takes the field itself over from wherever it was.
// Since _styleMessageField() sets the opacity on the field's parent, it has to run after the field
// is packed into the new block.
Gtk::Widget* SupportRequestPanel::_buildFieldBlock(bool compact) {
  const bool sending = _supportRequestState == SupportRequestState::sending;
  auto* block = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));

  // The field: 5 to 6 lines high (4 to 5 in the sheet), then it scrolls.
  int lineWidth = 0, lineHeight = 0;
  // Measured in the field's own font, so the limits follow the theme's text size.
  _messageField.create_pango_layout("Ag")->get_pixel_size(lineWidth, lineHeight);
  lineHeight = std::max(lineHeight, 1);
  const int padding = _messageField.get_top_margin() + _messageField.get_bottom_margin();
  const int minLines = compact ? 4 : 5;
  // GTK wants the minimum no higher than the maximum at every step, so both are lifted first and
  // the maximum is set before the minimum. With lines of 20 px and 10 + 10 px of margins, the
  // dialog gets 5 * 20 + 20 = 120 to 140 px, the sheet 100 to 120 px.
  _messageScroll.set_min_content_height(-1);
  _messageScroll.set_max_content_height(-1);
  _messageScroll.set_max_content_height((minLines + 1) * lineHeight + padding);
  _messageScroll.set_min_content_height(minLines * lineHeight + padding);
  _messageField.set_sensitive(!sending);

  const std::string placeholder = AppTranslations::t("UserPage.contactBannerPlaceholder");
  _messagePlaceholder.set_text(placeholder);
  // Goes by the buffer's size, so a single space already hides it. An edit shows its effect here
  // through the rebuild it asks for.
  _messagePlaceholder.set_visible(_supportMessageController->size() == 0);
  ui::nameControl(_messageField, placeholder);
  _messageField.set_has_tooltip(false);
  // The field may still sit in a card that is going (a panel just closed).
  if (auto* parent = _messageFrame.get_parent()) parent->remove(_messageFrame);
  block->pack_start(_messageFrame, Gtk::PACK_SHRINK);
  _styleMessageField();

  // Below the field: the length error at the left, the counter at the right.
  auto* below = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  if (auto error = _supportMessageValidationError()) {
    auto* label = ui::makeLabel(*error, "sv-support-error-text", kWrapped);
    // The narrow sheet may use one line more before the error is cut off with dots.
    label->set_lines(compact ? 3 : 2);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    below->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  } else {
    below->pack_start(*Gtk::manage(new Gtk::Box()), Gtk::PACK_EXPAND_WIDGET);
  }
  auto* counter = ui::makeLabel(AppTranslations::t(ContactBannerText::contactBannerCounter(utf16Length(draft()))),
                                "sv-support-counter", kWrapped);
  // The counter stays on one line; the error beside it is the part that gives way.
  counter->set_line_wrap(false);
  counter->set_valign(Gtk::ALIGN_START);
  below->pack_end(*counter, Gtk::PACK_SHRINK);
  block->pack_start(*below, Gtk::PACK_SHRINK);

  // Only a failed send puts its notice here; a success has a view of its own.
  if (_supportRequestState == SupportRequestState::error && _supportRequestNotice)
    block->pack_start(*_buildSupportRequestStatusBox(compact), Gtk::PACK_SHRINK);
  block->pack_start(
      *ui::makeLabel(AppTranslations::t("UserPage.contactBannerAutosaveInfo"),
                     compact ? "sv-support-autosave sv-support-compact" : "sv-support-autosave", kWrapped),
      Gtk::PACK_SHRINK);
  if (auto hint = _supportSendHelperText())
    block->pack_start(
        *ui::makeLabel(*hint, compact ? "sv-support-hint sv-support-compact" : "sv-support-hint", kWrapped),
        Gtk::PACK_SHRINK);
  return block;
}

// The field block fades while a send is under way; the field's outline and
// fill follow its focus and the state.
void SupportRequestPanel::_styleMessageField() {
  const bool sending = _supportRequestState == SupportRequestState::sending;
  // This method also runs on every tick of the fade and on every focus change, so the direction is
  // given only when the state turns, not over and over while the fade runs.
  if (sending != _fadeTowardSending) {
    _fadeTowardSending = sending;
    if (sending)
      _fieldFade.forward();
    else
      _fieldFade.reverse();
  }
  // The opacity runs from 1 at rest to kSendingOpacity at the end of the fade; if that were 0.6,
  // halfway would give 1 - 0.4 * 0.5 = 0.8. It is set on the enclosing block, so the counter and
  // the hints fade along, and a block built in mid-fade starts at the current value.
  if (auto* block = _messageFrame.get_parent()) block->set_opacity(1.0 - (1.0 - kSendingOpacity) * _fieldFade.curved());
  ui::switchClass(_messageFrame, sending, "sv-support-sending");
  ui::switchClass(_messageFrame, _fieldFocused, "sv-support-focused");
}

Gtk::Widget* SupportRequestPanel::_buildButtonRow(bool compact, const std::function<void()>& refresh) {
  const bool sending = _supportRequestState == SupportRequestState::sending;
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));

  auto* clear = Gtk::manage(new Gtk::Button(AppTranslations::t("UserPage.contactBannerClearButton")));
  clear->set_relief(Gtk::RELIEF_NONE);
  ui::addClasses(*clear, "sv-support-clear");
  // GTK makes a label of its own for a button built from a text; the caption's classes go on that
  // one.
  if (auto* caption = dynamic_cast<Gtk::Label*>(clear->get_child()))
    ui::addClasses(*caption, compact ? "sv-support-clear-caption sv-support-compact" : "sv-support-clear-caption");
  clear->set_sensitive(_supportMessageController->size() > 0 && !sending);
  clear->set_valign(Gtk::ALIGN_CENTER);
  clear->signal_clicked().connect([this, refresh] { _confirmClearSupportRequestDraft(refresh); });
  row->pack_start(*clear, Gtk::PACK_SHRINK);

  // Worked out when the card is built, so it is the rebuild after an edit that switches the button
  // on once the draft is long enough.
  const bool enabled = _isSupportMessageValid() && !sending;
  Gtk::Widget* leading = nullptr;
  if (sending) {
    auto* ring = Gtk::manage(new Gtk::Spinner());
    ring->set_size_request(16, 16);
    ring->start();
    leading = ring;
  } else {
    leading = ui::themeIcon(kIconSend, 18, enabled ? "sv-support-icon-brand" : "sv-support-icon-faint");
  }
  auto* send = outlinedButton(
      leading, AppTranslations::t(sending ? "UserPage.contactBannerSending" : "UserPage.contactBannerButton"), enabled,
      compact);
  // A minimum width, which a longer translation may exceed; -1 leaves the height to the content.
  send->set_size_request(compact ? 132 : 148, -1);
  send->signal_clicked().connect([this, refresh] { _handleSupportRequestSubmit(refresh); });
  row->pack_end(*send, Gtk::PACK_SHRINK);
  return row;
}

// Picks icon and tone from the state and leaves the drawing to the notice box. The field block
// calls it in the error state; an idle state would give a box without an icon.
Gtk::Widget* SupportRequestPanel::_buildSupportRequestStatusBox(bool compact) {
  SupportRequestNoticeTone tone = SupportRequestNoticeTone::info;
  std::optional<std::string> icon;
  switch (_supportRequestState) {
    case SupportRequestState::idle:
      break;
    case SupportRequestState::info:
      icon = kIconInfo;
      break;
    case SupportRequestState::sending:
      icon = kIconHourglass;
      break;
    case SupportRequestState::success:
      tone = SupportRequestNoticeTone::success;
      icon = kIconCheckCircle;
      break;
    case SupportRequestState::error:
      tone = SupportRequestNoticeTone::error;
      icon = kIconError;
      break;
  }
  return _buildSupportRequestNoticeBox(icon, compact, _supportRequestNotice.value_or(""), tone);
}

Gtk::Widget* SupportRequestPanel::_buildSupportRequestNoticeBox(std::optional<std::string> icon, bool compact,
                                                                std::string text, SupportRequestNoticeTone tone) {
  // The tone's class goes on the box, the icon and the text separately, so each can be coloured by
  // its own rule.
  const char* toned = toneClass(tone);
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  box->set_name("support-request-notice");
  ui::addClasses(*box, "sv-support-notice");
  ui::addClasses(*box, toned);
  if (icon) {
    auto* image = ui::themeIcon(*icon, compact ? 18 : 20, "sv-support-notice-icon");
    ui::addClasses(*image, toned);
    image->set_valign(Gtk::ALIGN_START);
    box->pack_start(*image, Gtk::PACK_SHRINK);
  }
  auto* shown =
      ui::makeLabel(text, compact ? "sv-support-notice-text sv-support-compact" : "sv-support-notice-text", kWrapped);
  ui::addClasses(*shown, toned);
  box->pack_start(*shown, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

}  // namespace sv
