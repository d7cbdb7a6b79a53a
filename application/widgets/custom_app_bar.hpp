// The dark top bar of the dashboard and the configuration pages: the logo
// (a fresh start through the loading page), the title, the help button and
// the person button with the user menu (who is signed in, the account page,
// logout, the language).
//
// Both bars are stateful parts: the host keeps a ui::PageHost for the bar
// across rebuilds (mount in initState, update() with new parameters, pack
// reuse(host.widget()) into every tree).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/async.hpp"
#include "platform/ui/page.hpp"

namespace sv {

class CustomAppBar : public ui::Page {
 public:
  static constexpr int kPreferredHeight = 40;

  // `isDevicesOrGroupsPage` changes nothing in the bar; the host opens its
  // help page in `onHelp` and its account page in `onUserSettings`.
  CustomAppBar(bool isDevicesOrGroupsPage, bool isAccountPage, bool isHelpPage, std::function<void()> onHelp,
               std::function<void()> onUserSettings)
      : isDevicesOrGroupsPage(isDevicesOrGroupsPage),
        isAccountPage(isAccountPage),
        isHelpPage(isHelpPage),
        onHelp(std::move(onHelp)),
        onUserSettings(std::move(onUserSettings)) {}
  std::unique_ptr<ui::State> createState() override;

  bool isDevicesOrGroupsPage;
  bool isAccountPage;
  bool isHelpPage;
  std::function<void()> onHelp;
  std::function<void()> onUserSettings;
};

class DesktopCustomAppBar : public ui::Page {
 public:
  DesktopCustomAppBar(std::string title, bool isAccountPage, bool isHelpPage, std::function<void()> onHelp,
                      std::function<void()> onUserSettings)
      : title(std::move(title)),
        isAccountPage(isAccountPage),
        isHelpPage(isHelpPage),
        onHelp(std::move(onHelp)),
        onUserSettings(std::move(onUserSettings)) {}
  std::unique_ptr<ui::State> createState() override;

  std::string title;
  bool isAccountPage;
  bool isHelpPage;
  std::function<void()> onHelp;
  std::function<void()> onUserSettings;
};

// The help button; disabled while the host shows its help page.
class AppBarFaqButton : public Gtk::Button {
 public:
  AppBarFaqButton(bool isHelpPage, std::function<void()> onHelp);

  const bool isHelpPage;
  const std::function<void()> onHelp;
};

// The accessible names of the bar's controls that show no text, when no
// translation has them ("AppBar.reload", "AppBar.userMenu").
inline constexpr const char* kAppBarLogoName = "Reload the dashboard";
inline constexpr const char* kAppBarUserMenuName = "User menu";
inline constexpr const char* kAppBarUserMenuCardName = "user-menu";

}  // namespace sv
