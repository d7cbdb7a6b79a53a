// The account page's way to write to support: the contact banner and the
// panel it opens (a dialog on wide windows, a sheet at the bottom on narrow
// ones) with the message draft, its checks and the sending states.
//
// The account page's state owns one of these for its whole life, so the
// draft survives closing and reopening the panel and ends with the page.
// Changes of the panel's state rebuild the owning page.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"
#include "services/api_client.hpp"
#include "services/support_request_service.hpp"
#include "translations/translation_keys.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {

enum class SupportRequestState { idle, info, sending, success, error };
enum class SupportRequestNoticeTone { info, success, error };

// The banner's and the panel's keys that take parameters.
struct ContactBannerText {
  static TranslationKey contactBannerSendHint();
  static TranslationKey contactBannerCounter(std::size_t current);
  static TranslationKey contactBannerMinLength();
  static TranslationKey contactBannerMaxLength();
};

class SupportRequestPanel {
 public:
  // Windows at least this wide get the dialog, narrower ones the sheet.
  static constexpr int kDialogMinWindowWidth = 800;
  // Lengths of the draft in UTF-16 code units, blanks included.
  static constexpr std::size_t kMinMessageLength = 10;
  static constexpr std::size_t kMaxMessageLength = 1000;
  static constexpr double kSendingOpacity = 0.58;
  static constexpr std::int64_t kFadeMs = 180;
  // The user action a send runs under.
  static constexpr const char* kSendKey = "support request";

  // `page`: the owning page state; it outlives this object.
  explicit SupportRequestPanel(ui::State& page);
  ~SupportRequestPanel();
  SupportRequestPanel(const SupportRequestPanel&) = delete;
  SupportRequestPanel& operator=(const SupportRequestPanel&) = delete;

  // A fresh Gtk::manage'd banner for the page's build(); compact in the
  // narrow layout.
  Gtk::Widget* buildContactBanner(bool compact);

  // Resets the state and opens the panel.
  void _showSupportRequestPanel();
  // The panel's card for the present state. `close` closes the panel and
  // `refresh` rebuilds its content, each only while that panel is open.
  // There is no on-screen keyboard on the desktop, so the inset padding the
  // dialog asks for is always 0.
  Gtk::Widget* _buildSupportRequestPanelContent(std::function<void()> close, bool compact,
                                                std::function<void()> refresh, bool includeKeyboardInsetPadding = true);

  std::optional<std::string> _supportMessageValidationError() const;
  bool _isSupportMessageValid() const;
  std::optional<std::string> _supportSendHelperText() const;

  void _handleSupportMessageChanged(std::function<void()> refresh);
  // Sends the draft as a user action: it ends whatever becomes of the
  // panel, and a second send waits until the first has ended.
  void _handleSupportRequestSubmit(std::function<void()> refresh);
  // A send's outcome, taken while the owning page is mounted.
  void _takeSendOutcome(bool sent, std::string notice, std::function<void()> refresh);
  void _confirmClearSupportRequestDraft(std::function<void()> refresh);
  void _handleClearSupportRequestDraft(std::function<void()> refresh);
  // Applies `change` and rebuilds the page (only while it is mounted), then
  // refreshes the panel when `refresh` is given.
  void _updateSupportRequestState(const std::function<void()>& change, std::function<void()> refresh = {});
  // On the next idle, when the page is still mounted: the focus to the
  // message field, the cursor at the end of the draft.
  void _focusSupportMessageField();

  Gtk::Widget* _buildSupportRequestStatusBox(bool compact);
  Gtk::Widget* _buildSupportRequestNoticeBox(std::optional<std::string> icon, bool compact, std::string text,
                                             SupportRequestNoticeTone tone);

  SupportRequestState supportRequestState() const { return _supportRequestState; }
  const std::optional<std::string>& supportRequestNotice() const { return _supportRequestNotice; }
  // The draft as typed.
  std::string draft() const;
  // A dialog or a sheet of this panel is open.
  bool isPanelOpen() const;
  Gtk::TextView& messageField() { return _messageField; }

 private:
  struct View;
  void _rebuildView(const std::shared_ptr<View>& view);
  void _setDraft(const std::string& text);
  void _styleMessageField();
  Gtk::Widget* _buildHeader(bool compact, const std::function<void()>& close, bool forPanel);
  Gtk::Widget* _buildSuccessView(bool compact, const std::function<void()>& close);
  Gtk::Widget* _buildFieldBlock(bool compact);
  Gtk::Widget* _buildButtonRow(bool compact, const std::function<void()>& refresh);
  static void _onInsertText(GtkTextBuffer* buffer, GtkTextIter* location, gchar* text, gint length, gpointer self);

  ui::State& _page;

  // The draft and its field live as long as the page: each build of the
  // panel takes the field into its new card.
  Glib::RefPtr<Gtk::TextBuffer> _supportMessageController;
  Gtk::TextView _messageField;
  Gtk::ScrolledWindow _messageScroll;
  Gtk::Label _messagePlaceholder;
  Gtk::Overlay _messageLayers;
  Gtk::Box _messageFrame{Gtk::ORIENTATION_VERTICAL};
  gulong _insertHandler = 0;
  bool _editingDraft = false;  // our own changes of the draft are no edits
  bool _fieldFocused = false;
  bool _fadeTowardSending = false;

  SupportRequestState _supportRequestState = SupportRequestState::idle;
  std::optional<std::string> _supportRequestNotice;

  std::shared_ptr<ApiClient> _apiClient;
  SupportRequestService _supportService;

  ui::TickAnimation _fieldFade{kFadeMs, ui::easeOutCurve};
  std::shared_ptr<View> _view;  // the open dialog or sheet
  std::function<void()> _viewRefresh;
  Liveness _liveness;
};

}  // namespace sv
