/*
 * Builds the launch dialog as one column inside the card's body and wires its buttons. The whole
 * address stays in launchAddress_, from which the copy button reads, while the label receives only
 * the masked form. Closing goes through the handle given to the constructor, which pairs it with
 * the action to run afterwards. Without a handle the open button is shown but does nothing, and no
 * close cross is added.
 */
#include "widgets/templates/streamer_launch_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/clipboard.hpp"
#include "platform/ui/snack_bar.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"

namespace sv {

namespace {

constexpr const char* kMask = "\u2026";

}  // namespace

int StreamerLaunchDialog::cardWidthFor(int windowWidth) {
  // A window of 1000 gives 500, one of 700 gives 400 instead of 350, and one of 1400 gives 600
  // instead of 700.
  return std::clamp(static_cast<int>(std::lround(windowWidth * 0.5)), 400, 600);
}

std::string StreamerLaunchDialog::titleText() {
  return AppTranslations::tOr("StreamerLaunch.title", "Sonvera Streamer virtual device\nwill be launched shortly");
}

// Splits the path at its slashes, replaces the segments that may not be shown and joins the rest
// again. The path /a/b/c/d becomes /a/…/…/d, and /a/b becomes /…/….
std::string StreamerLaunchDialog::maskedAddress(const std::string& address) {
  const std::size_t scheme = address.find("://");
  // Without a scheme the host cannot be told from the path, so nothing of the text is shown.
  if (scheme == std::string::npos) return kMask;
  // The search starts behind the three characters of "://"; otherwise the scheme's own slashes
  // would be taken for the start of the path.
  const std::size_t pathStart = address.find('/', scheme + 3);
  if (pathStart == std::string::npos) return address;

  std::vector<std::string> segments;
  std::size_t from = pathStart + 1;
  while (true) {
    // A trailing slash yields an empty last segment, which counts too: /a/b/c/ has four segments,
    // so b and c are masked and a stays.
    std::size_t slash = address.find('/', from);
    segments.push_back(address.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  const std::size_t n = segments.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The indexes are unsigned, so n - 3 is only taken when there are at least three segments;
    // with fewer it would wrap around.
    const bool credential = n >= 3 ? (i == n - 3 || i == n - 2) : true;
    // Empty segments stay empty, which keeps doubled and trailing slashes as they were.
    if (credential && !segments[i].empty()) segments[i] = kMask;
  }
  std::string out = address.substr(0, pathStart);
  for (const std::string& s : segments) out += "/" + s;
  return out;
}

StreamerLaunchDialog::StreamerLaunchDialog(std::string launchAddress, std::function<void()> onConfirm,
                                           std::shared_ptr<ui::DialogHandle> handle, ui::PageContext context)
    : DialogCard(ui::Tone::brand, [](int w) { return cardWidthFor(w); }),
      launchAddress_(std::move(launchAddress)),
      onConfirm_(std::move(onConfirm)),
      handle_(handle),
      context_(std::move(context)) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_margin_top(36);
  column->set_margin_bottom(24);
  column->set_margin_start(24);
  column->set_margin_end(24);

  auto* title = Gtk::manage(new Gtk::Label(titleText()));
  title->set_use_markup(false);
  title->set_line_wrap(true);
  title->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  title->set_justify(Gtk::JUSTIFY_CENTER);
  title->set_halign(Gtk::ALIGN_CENTER);
  title->get_style_context()->add_class("sv-dialog-launch-title");
  column->pack_start(*title, Gtk::PACK_SHRINK);

  // The address box.
  auto* addressBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  addressBox->get_style_context()->add_class("sv-dialog-launch-address-box");
  address_.set_text(maskedAddress(launchAddress_));
  // The address is plain text: an ampersand in it must not be read as markup.
  address_.set_use_markup(false);
  address_.set_line_wrap(true);
  address_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // The line limit takes effect only together with wrapping and ellipsizing: a long address fills
  // two lines and then ends in an ellipsis.
  address_.set_lines(2);
  address_.set_ellipsize(Pango::ELLIPSIZE_END);
  address_.set_xalign(0);
  address_.set_hexpand(true);
  address_.get_style_context()->add_class("sv-dialog-launch-address");
  addressBox->pack_start(address_, Gtk::PACK_EXPAND_WIDGET);

  auto* copy = Gtk::manage(new Gtk::Button());
  copy->set_image_from_icon_name(kIconContentCopy, Gtk::ICON_SIZE_BUTTON);
  copy->set_relief(Gtk::RELIEF_NONE);
  copy->set_valign(Gtk::ALIGN_CENTER);
  const std::string copyName = AppTranslations::tOr("StreamerLaunch.copyUrl", "Copy URL");
  copy->set_tooltip_text(copyName);
  // The button shows only an icon, so a screen reader needs the name set here.
  if (auto acc = copy->get_accessible()) acc->set_name(copyName);
  copy->get_style_context()->add_class("sv-dialog-launch-copy");
  copy->signal_clicked().connect([this] { copyAddress(); });
  addressBox->pack_end(*copy, Gtk::PACK_SHRINK);
  column->pack_start(*addressBox, Gtk::PACK_SHRINK);

  // The open button.
  auto* open = Gtk::manage(new DialogButton(
      kIconOpenInBrowser, AppTranslations::tOr("StreamerLaunch.confirmText", "Open in browser"), ui::Tone::brand));
  // The action is handed to the handle instead of being connected directly, so that the dialog is
  // closed before it runs.
  if (handle) open->signal_clicked().connect(handle->closeThen(onConfirm_));
  column->pack_start(*open, Gtk::PACK_SHRINK);

  // The note box.
  auto* note = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  note->get_style_context()->add_class("sv-dialog-launch-note");
  auto* info = Gtk::manage(new Gtk::Image());
  info->set_from_icon_name(kIconInformation, Gtk::ICON_SIZE_BUTTON);
  info->set_valign(Gtk::ALIGN_START);
  info->get_style_context()->add_class("sv-dialog-launch-note-icon");
  auto* hint = Gtk::manage(new Gtk::Label(AppTranslations::tOr(
      "StreamerLaunch.mobileOnlyHint",
      "Note: Physical devices can only be added using the Sonvera Mobile App for iOS or Android.")));
  hint->set_use_markup(false);
  hint->set_line_wrap(true);
  hint->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  hint->set_xalign(0);
  hint->set_hexpand(true);
  hint->get_style_context()->add_class("sv-dialog-launch-note-text");
  note->pack_start(*info, Gtk::PACK_SHRINK);
  note->pack_start(*hint, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*note, Gtk::PACK_SHRINK);

  body().pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  // The empty action means that the cross only closes; onConfirm_ does not run.
  if (handle) addCloseCross(handle->closeThen({}), handle);
}

void StreamerLaunchDialog::copyAddress() {
  // The clipboard is set before the message area is looked up, so the copy also happens on a page
  // that has none and only the confirmation is left out.
  ui::setClipboardText(launchAddress_);
  ui::SnackBarHost* bars = context_.snackBars();
  if (!bars) return;
  ui::SnackBarSpec bar;
  bar.text = AppTranslations::tOr("StreamerLaunch.urlCopied", "URL copied to clipboard");
  bar.tone = ui::Tone::success;
  bar.durationMs = 2000;
  bars->show(std::move(bar));
}

}  // namespace sv
