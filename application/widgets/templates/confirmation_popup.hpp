// The application's question dialog: a white card with a coloured border,
// an optional close cross, a title and a subtitle with one or two names
// emphasised, a confirm button and an optional cancel button.
//
//   spawn(ConfirmationPopupUtils::showDeleteConfirmation(
//       context(), ui::Tone::error, subtitle, title, deviceName, [=] { deleteDevice(); }, 0.4));
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async.hpp"
#include "platform/ui/dialog_host.hpp"
#include "platform/ui/page.hpp"
#include "platform/ui/theme.hpp"
#include "widgets/templates/dialog_card.hpp"

namespace sv {

// Icons are names of the desktop's icon theme.
inline constexpr const char* kIconDeleteOutline = "user-trash-symbolic";
inline constexpr const char* kIconMap = "mark-location-symbolic";

// The options of ConfirmationPopupUtils::showCustomConfirmation, with their
// defaults.
struct CustomConfirmationOptions {
  bool barrierDismissible = true;
  ui::Tone borderTone = ui::Tone::success;
  std::optional<std::string> cancelIcon;  // absent: the close icon
  std::optional<std::string> cancelText;  // absent: the "General.cancel" text
  ui::Tone confirmButtonTone = ui::Tone::success;
  std::optional<ui::Tone> highlightTone;
  std::optional<std::string> highlightText;
  std::function<void()> onCancel;
  bool showCloseX = true;
  double widthFactor = 0.5;
  // Confirming signs out or deletes (see ConfirmationPopupConfig).
  bool destructive = false;
};

// One dialog's description.
struct ConfirmationPopupConfig {
  std::string title;
  std::string subtitle;  // empty: no second line
  std::string confirmText;
  std::string cancelText;  // empty: no cancel button
  std::string icon;
  std::optional<std::string> cancelIcon;  // absent: the close icon
  ui::Tone confirmButtonTone = ui::Tone::success;
  ui::Tone cancelButtonTone = ui::Tone::brand;
  ui::Tone borderTone = ui::Tone::success;  // also the emphasis colour by default
  std::function<void()> onConfirm;
  std::function<void()> onCancel;  // absent: no cancel button
  std::optional<std::string> highlightText;
  std::optional<ui::Tone> highlightTone;
  bool barrierDismissible = true;
  bool showCloseX = true;
  double widthFactor = 0.5;
  bool compactButtons = false;
  std::optional<std::string> groupName;
  std::optional<ui::Tone> groupNameTone;
  // Confirming signs out or deletes: the keyboard focus starts on the safe
  // choice (cancel, else the close cross), so that Enter or Space pressed
  // by habit does not confirm.
  bool destructive = false;

  // The presets. (`delete` is spelt with a trailing underscore, the word
  // being taken.)
  static ConfirmationPopupConfig delete_(ui::Tone tone, std::string subtitle, std::string title,
                                         std::optional<std::string> highlightText, std::function<void()> onConfirm,
                                         double widthFactor);
  static ConfirmationPopupConfig removeFromGroup(std::string groupName, std::string itemName,
                                                 std::function<void()> onConfirm);
  static ConfirmationPopupConfig timezoneMissing(std::string zoneName, std::function<void()> onCancel,
                                                 std::function<void()> onConfirm);
  static ConfirmationPopupConfig custom(std::string icon, std::string confirmText, std::function<void()> onConfirm,
                                        std::string subtitle, std::string title,
                                        CustomConfirmationOptions options = {});
};

// A text to emphasise and its colour, the palette's colour of a tone.
struct EmphasisRule {
  std::string text;
  std::uint32_t color;
};

// One emphasised run of a text: byte offsets into the UTF-8 text.
struct EmphasisRun {
  std::size_t start;
  std::size_t end;
  std::uint32_t color;
  bool operator==(const EmphasisRun&) const = default;
};

// The card of one confirmation dialog.
class ConfirmationPopup : public DialogCard {
 public:
  ConfirmationPopup(ConfirmationPopupConfig config, std::shared_ptr<ui::DialogHandle> handle);

  const ConfirmationPopupConfig& config() const { return config_; }
  Gtk::Label& titleLabel() { return *title_; }
  Gtk::Label* subtitleLabel() const { return subtitle_; }

  // min(window width × factor, 460).
  static int cardWidthFor(int windowWidth, double widthFactor);
  // The highlight, then the group name, each when present and not empty.
  static std::vector<EmphasisRule> emphasisRules(const ConfirmationPopupConfig& config);
  // Each rule bold and coloured at its first occurrence, in text order.
  static std::vector<EmphasisRun> emphasisRuns(const std::string& text, std::vector<EmphasisRule> rules);
  // A centred label of plain text whose emphasis is a Pango attribute list.
  static Gtk::Label* _buildRichText(const std::string& text, const std::vector<EmphasisRule>& rules,
                                    const char* cssClass);
  // True when the cancel button is shown.
  static bool showsCancel(const ConfirmationPopupConfig& config);

 private:
  Gtk::Widget* _buildButtons();
  Gtk::Widget* _buildTraditionalButtons();
  Gtk::Widget* _buildCompactButtons();
  DialogButton* _buildButton(bool confirm);

  ConfirmationPopupConfig config_;
  std::weak_ptr<ui::DialogHandle> handle_;
  Gtk::Label* title_ = nullptr;
  Gtk::Label* subtitle_ = nullptr;
  DialogButton* cancel_ = nullptr;
};

class ConfirmationPopupUtils {
 public:
  // Every operation completes when the dialog has closed.
  static Task<void> show(ui::PageContext context, ConfirmationPopupConfig config);
  static Task<void> showDeleteConfirmation(ui::PageContext context, ui::Tone tone, std::string subtitle,
                                           std::string title, std::optional<std::string> highlightText,
                                           std::function<void()> onConfirm, double widthFactor);
  static Task<void> showRemoveFromGroupConfirmation(ui::PageContext context, std::string groupName,
                                                    std::string itemName, std::function<void()> onConfirm);
  static Task<void> showTimezoneMissingConfirmation(ui::PageContext context, std::string zoneName,
                                                    std::function<void()> onCancel, std::function<void()> onConfirm);
  static Task<void> showCustomConfirmation(ui::PageContext context, std::string icon, std::string confirmText,
                                           std::function<void()> onConfirm, std::string subtitle, std::string title,
                                           CustomConfirmationOptions options = {});
  // The streamer-launch dialog (streamer_launch_dialog.hpp); a click beside
  // it does not close it.
  static Task<void> showStreamerLaunchConfirmation(ui::PageContext context, std::function<void()> onConfirm,
                                                   std::string launchAddress);
};

}  // namespace sv
