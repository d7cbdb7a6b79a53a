// The page every start and restart of the data flow passes through: it loads
// the language, refreshes the time-zone cache, checks the session and either
// sends the user to the login page or fetches what the dashboard needs and
// replaces itself with it. Network failures lead to the server-down page;
// other failures leave the page showing its failure text.
#pragma once

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/page.hpp"

namespace sv {

class LoadingPage : public ui::Page {
 public:
  // `targetThing`: the dashboard page to start on (0 devices, 1 groups,
  // 4 account, 5 help); none means 0.
  explicit LoadingPage(std::optional<int> targetThing = std::nullopt) : targetThing(targetThing) {}
  LoadingPage(bool configMode, std::optional<std::string> targetPage, std::optional<int> targetThing)
      : configMode(configMode), targetPage(std::move(targetPage)), targetThing(targetThing) {}
  std::unique_ptr<ui::State> createState() override;

  bool configMode = false;
  // A page within the dashboard to go on to, as the page that reloaded asked.
  std::optional<std::string> targetPage;
  std::optional<int> targetThing;
};

// The sizes of the page's layout for an available width and height; the
// height picks one of three size classes.
struct LoadingPageLayout {
  double spaceTopBottom;
  double bannerHeight;
  double spaceAfterBannerAndMessage;
  double logoSide;
  double spaceAfterLogo;
  double messageFontSize;
  double footerHeight;
};
LoadingPageLayout loadingPageLayoutFor(double width, double height);

// The kinds of failure the page routes on. A socket error counts as a
// client error too; it is told apart because it is logged apart.
enum class LoadingFailureKind { socket, timeout, client, other };
LoadingFailureKind loadingFailureKind(const std::exception_ptr& error);
// What the session check and the user-information step do with a failure:
// the network kinds, or a text that names a refused or timed-out
// connection, lead to the server-down page.
bool leadsToServerDown(const std::exception_ptr& error);

// "admin", "tester" or "dev" as the user information's "user_type" says,
// "user" for anything else.
std::string userTypeFrom(const nlohmann::json& userInfo);
// The name to store: "userdata" "name" when its text is not blank, else
// "user" when not blank, else "". The chosen value is used untrimmed and
// must be a text (FormatException otherwise).
std::string userNameFrom(const nlohmann::json& userInfo);

}  // namespace sv
