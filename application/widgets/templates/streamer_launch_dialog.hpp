// Shown before the browser streamer opens: the launch announcement, the
// launch address with a copy button, the open button and the note that
// physical devices are added with the mobile application.
//
// The address carries the session's live credentials, so the box shows it
// with the session identifier and the access token cut to "…"; the copy
// button and the open action still use the whole address.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/dialog_host.hpp"
#include "platform/ui/page.hpp"
#include "widgets/templates/dialog_card.hpp"

namespace sv {

inline constexpr const char* kIconContentCopy = "edit-copy-symbolic";
inline constexpr const char* kIconOpenInBrowser = "web-browser-symbolic";
inline constexpr const char* kIconInformation = "dialog-information-symbolic";

class StreamerLaunchDialog : public DialogCard {
 public:
  // `onConfirm` runs after the open button closed the dialog. `context`
  // is the opening page's, whose message area reports the copy.
  StreamerLaunchDialog(std::string launchAddress, std::function<void()> onConfirm,
                       std::shared_ptr<ui::DialogHandle> handle, ui::PageContext context);

  const std::string& launchAddress() const { return launchAddress_; }
  Gtk::Label& addressLabel() { return address_; }

  // Window width × 0.5, kept between 400 and 600.
  static int cardWidthFor(int windowWidth);
  // The address as the box shows it: scheme, host and path, with the
  // session and token segments (the two before the last) shortened to "…";
  // every segment when the address has fewer than three.
  static std::string maskedAddress(const std::string& address);
  static std::string titleText();

 private:
  void copyAddress();

  std::string launchAddress_;
  std::function<void()> onConfirm_;
  std::weak_ptr<ui::DialogHandle> handle_;
  ui::PageContext context_;
  Gtk::Label address_;
};

}  // namespace sv
