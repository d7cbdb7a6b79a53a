// The loading page: where each failure kind at each step leads, what the
// dashboard is handed, and that a closed page navigates nowhere.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "pages/loading_page.hpp"
#include "platform/errors.hpp"
#include "platform/http.hpp"
#include "services/api_client.hpp"
#include "ui/signed_in_session.hpp"

namespace sv {
namespace {

using fake::Fault;
using test::SignedInSession;

// ---------------------------------------------------------------------------
// The rules the page routes by.

TEST(LoadingPageRules, SizeClassesFollowTheHeight) {
  // The spaces are shares of the height: 1, 1.5 and 1 % at 450 and 499, but 2, 2.5 and 1.5 % at
  // 550 and 600. So 499 gives 4.99, 7.485 and 4.99, and 550 gives 11, 13.75 and 8.25. The other
  // sizes are fixed within a class.
  struct Case {
    double h;
    LoadingPageLayout want;
  } cases[] = {
      {450, {4.5, 120, 6.75, 80, 4.5, 17.5, 60}},
      {499, {4.99, 120, 7.485, 80, 4.99, 17.5, 60}},
      {550, {11, 150, 13.75, 100, 8.25, 20, 80}},
      {600, {12, 200, 15, 150, 9, 25, 100}},
  };
  for (const auto& c : cases) {
    LoadingPageLayout got = loadingPageLayoutFor(1000, c.h);
    EXPECT_DOUBLE_EQ(got.spaceTopBottom, c.want.spaceTopBottom) << c.h;
    EXPECT_DOUBLE_EQ(got.bannerHeight, c.want.bannerHeight) << c.h;
    EXPECT_DOUBLE_EQ(got.spaceAfterBannerAndMessage, c.want.spaceAfterBannerAndMessage) << c.h;
    EXPECT_DOUBLE_EQ(got.logoSide, c.want.logoSide) << c.h;
    EXPECT_DOUBLE_EQ(got.spaceAfterLogo, c.want.spaceAfterLogo) << c.h;
    EXPECT_DOUBLE_EQ(got.messageFontSize, c.want.messageFontSize) << c.h;
    EXPECT_DOUBLE_EQ(got.footerHeight, c.want.footerHeight) << c.h;
  }
}

TEST(LoadingPageRules, FailureKindsAndTheServerDownWords) {
  // The kind and the server-down answer are checked apart, because neither follows from the other:
  // a refused REST call is of kind other and still leads to the server-down page.
  struct Case {
    const char* name;
    std::exception_ptr error;
    LoadingFailureKind kind;
    bool serverDown;
  } cases[] = {
      {"socket", std::make_exception_ptr(SocketException("Connection refused")), LoadingFailureKind::socket, true},
      {"time-out", std::make_exception_ptr(TimeoutException(10000)), LoadingFailureKind::timeout, true},
      {"client", std::make_exception_ptr(ClientException("Connection terminated unexpectedly")),
       LoadingFailureKind::client, true},
      {"plain connect time-out", std::make_exception_ptr(ConnectTimeoutException(10000)), LoadingFailureKind::client,
       true},
      {"REST refused",
       std::make_exception_ptr(
           ApiRequestError(ApiRequestErrorKind::connectionError, "Could not connect: Connection refused")),
       LoadingFailureKind::other, true},
      {"REST connect time-out",
       std::make_exception_ptr(ApiRequestError(ApiRequestErrorKind::connectTimeout, "No connection within 10000 ms")),
       LoadingFailureKind::other, false},
      {"refresh status", std::make_exception_ptr(AppException("Session refresh failed with status 500")),
       LoadingFailureKind::other, false},
      {"timed-out words", std::make_exception_ptr(AppException("x: Connection timed out")), LoadingFailureKind::other,
       true},
      {"not a std::exception", std::make_exception_ptr(42), LoadingFailureKind::other, false},
  };
  // For errors of one type the words decide: an AppException saying "Connection timed out" means
  // server down, one saying "failed with status 500" does not. The plain connect time-out counts
  // as client, not timeout, and a thrown int must be classified without a failure.
  for (const auto& c : cases) {
    EXPECT_EQ(loadingFailureKind(c.error), c.kind) << c.name;
    EXPECT_EQ(leadsToServerDown(c.error), c.serverDown) << c.name;
  }
}

TEST(LoadingPageRules, UserTypeAndUserName) {
  using nlohmann::json;
  // Only the exact lower-case words admin, tester and dev pass through. Other letter case, an
  // unknown word, a missing key or a number all fall back to "user" without throwing.
  struct TypeCase {
    json info;
    const char* type;
  } types[] = {
      {{{"user_type", "admin"}}, "admin"}, {{{"user_type", "tester"}}, "tester"}, {{{"user_type", "dev"}}, "dev"},
      {{{"user_type", "ADMIN"}}, "user"},  {{{"user_type", "boss"}}, "user"},     {json::object(), "user"},
      {{{"user_type", 1}}, "user"},
  };
  for (const auto& c : types) EXPECT_EQ(userTypeFrom(c.info), c.type) << c.info.dump();

  // Blanks matter only when deciding whether a name is empty; the chosen name is returned
  // untrimmed. " Ala " stays as it is, "   " gives way to the user field, and two blank values
  // give an empty string.
  struct NameCase {
    json info;
    const char* name;
  } names[] = {
      {{{"userdata", {{"name", " Ala "}}}, {"user", "ala@x.pl"}}, " Ala "},
      {{{"userdata", {{"name", "   "}}}, {"user", "ala@x.pl"}}, "ala@x.pl"},
      {{{"userdata", nullptr}, {"user", " ala "}}, " ala "},
      {{{"userdata", {{"name", ""}}}, {"user", "  "}}, ""},
      {json::object(), ""},
  };
  for (const auto& c : names) EXPECT_EQ(userNameFrom(c.info), c.name) << c.info.dump();
  // Unlike the user type, a name of the wrong JSON type is an error and not a reason to fall back.
  EXPECT_THROW(userNameFrom({{"userdata", {{"name", 42}}}}), FormatException);
  EXPECT_THROW(userNameFrom({{"user", true}}), FormatException);
}

// ---------------------------------------------------------------------------
// The page against the fake backend.

enum class Route { login, dashboard, serverDown, failText };

// Turns a route into words, so a failed comparison prints page names and not enum numbers.
const char* toString(Route r) {
  switch (r) {
    case Route::login:
      return "login";
    case Route::dashboard:
      return "dashboard";
    case Route::serverDown:
      return "server-down";
    case Route::failText:
      return "loadingPage.fail";
  }
  return "?";
}

// Starts the loading page against the fake backend and reports where its sequence ended. The tests
// arrange the stored session and the backend's faults before start(), because the page begins its
// sequence from there.
class LoadingPageFlow : public SignedInSession {
 protected:
  // Replaces the whole stack, so the loading page is the only entry. The optional target is handed
  // on to the dashboard as startThing.
  void start(std::optional<int> target = std::nullopt) { nav().replaceAll(std::make_unique<LoadingPage>(target)); }

  // Runs the sequence to its end and tells where it went.
  Route finish() {
    // This is the fixture's runUntil, which moves the fake clock on so that the page's waits pass.
    // The failure text is looked up only once a language is loaded.
    runUntil([&] {
      return !isTop<LoadingPage>() ||
             (AppTranslations::currentLocale() && uitest::showsText(root(), AppTranslations::t("loadingPage.fail")));
    });
    if (isTop<LoginPage>()) return Route::login;
    if (isTop<DashboardPage>()) return Route::dashboard;
    if (isTop<ServerDownPage>()) return Route::serverDown;
    // The remaining case, returned whenever none of the three pages is on top. That is why the
    // rows expecting it also name a log line, which proves the failure was the intended one.
    return Route::failText;
  }

  struct RouteCase {
    const char* name;
    std::function<void()> arrange;
    Route want;
    const char* logged;  // a line the sequence must have written
  };

  // Runs the rows one after another on a single fixture, so whatever a row may have changed is put
  // back before the next one is arranged.
  void expectRoutes(const std::vector<RouteCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      clearStore();
      backend->clearFaults();
      backend->clearLog();
      // Rows may edit the backend's data, as the one that turns the user name into a number does.
      fake::loadDemoState(backend->state());
      // Set before arrange() runs, so that a row's own changes come last and hold.
      AppConfig::setForTesting(AppConfig{backend->baseUrl(), "0.8.46", "test", "prod"});
      appContainer().clear();
      log.clear();
      c.arrange();

      start();
      // One side is a std::string so that the texts are compared and not two char pointers.
      EXPECT_EQ(toString(finish()), std::string(toString(c.want)));
      // A null line means that the row checks the route alone.
      if (c.logged) {
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
      }
      // Login must be the sole entry, so there is no way back to the loading page.
      if (c.want == Route::login) {
        EXPECT_EQ(nav().depth(), 1u);
      }
      if (c.want == Route::failText) {
        // The page stays on its failure text: nothing further happens.
        advance(10000);
        EXPECT_TRUE(isTop<LoadingPage>());
      }
    }
  }

  LogCapture log;
};

// The first and last steps of the session check, with the stored session missing, valid or
// expired. The same refused connection leads to two places, depending on whether the session check
// or the device fetch meets it.
TEST_F(LoadingPageFlow, SessionCheckFailuresLeadWhereTheyShould) {
  expectRoutes({
      {"nothing stored", [] {}, Route::login,
       "⚠️ [REDIRECT] Not logged in according to AuthService. Routing to LoginPage."},
      {"valid session", [this] { storeSession(); }, Route::dashboard, "📡 [API SUCCESS] getDevices retrieved 8 items."},
      {"valid session, backend refuses connections",
       [this] {
         // The stored session is still valid, so the first call to fail is the one for devices.
         // Its error arrives as "Failed to fetch devices", and the page stays on its failure text.
         storeSession();
         backendUnreachable();
       },
       Route::failText, "🚨 [GLOBAL BLOCK ERROR] Root validation pipeline caught: Failed to fetch devices"},
      {"expired session, backend refuses connections",
       [this] {
         // An expiry one second in the past forces a refresh first, so here the refused connection
         // is met during the session check and leads to the server-down page.
         storeSession(nowMs() - 1000);
         backendUnreachable();
       },
       Route::serverDown, "🚨 [GLOBAL BLOCK ERROR] Root validation pipeline caught: "},
      {"session refresh answers 500",
       [this] {
         // The server answered, if only with an error, so this is no server-down case; the rules
         // table above gives the same answer for these words.
         storeSession(nowMs() - 1000);
         backend->fault("GET", "/refresh", Fault::withStatus(500));
       },
       Route::failText, "Session refresh failed with status 500"},
      {"session refresh never answers",
       [this] {
         // No reply comes at all, so the request ends by time-out once the fake clock has moved
         // far enough.
         storeSession(nowMs() - 1000);
         backend->fault("GET", "/refresh", Fault::stalled());
       },
       Route::serverDown, "🚨 [GLOBAL BLOCK ERROR] Root validation pipeline caught: "},
  });
}

TEST_F(LoadingPageFlow, DataFetchFailuresLeadWhereTheyShould) {
  expectRoutes({
      {"devices rejected and the session cannot be renewed",
       [this] {
         // A 401 on devices makes the client try a refresh. With that rejected too, the session is
         // lost and the user has to log in again.
         storeSession();
         backend->fault("GET", "/devices", Fault::withStatus(401));
         backend->fault("GET", "/refresh", Fault::withStatus(401));
       },
       Route::login, nullptr},
      {"groups connection dropped",
       [this] {
         // Compare with the streams row below: the same dropped connection leads to the
         // server-down page here but only to the failure text there.
         storeSession();
         backend->fault("GET", "/groups", Fault::dropped());
       },
       Route::serverDown, "❌ [API NETWORK ERROR] ClientException on devices/groups"},
      {"groups not JSON",
       [this] {
         storeSession();
         backend->fault("GET", "/groups", Fault::malformedBody());
       },
       Route::failText, "🚨 [API CRITICAL ERROR] Failure fetching devices/groups: "},
      {"limits fail",
       [this] {
         // Limits are not essential: a 500 there does not stop the sequence, and the line about
         // limits is logged all the same.
         storeSession();
         backend->fault("GET", "/limits", Fault::withStatus(500));
       },
       Route::dashboard, "📡 [API SUCCESS] Limits: "},
      {"streams connection dropped",
       [this] {
         storeSession();
         backend->fault("GET", "/streams", Fault::dropped());
       },
       Route::failText, "🚨 [API CRITICAL ERROR] Failure fetching streams: "},
      {"streams not JSON",
       [this] {
         storeSession();
         backend->fault("GET", "/streams", Fault::malformedBody());
       },
       Route::failText, "🚨 [GLOBAL BLOCK ERROR] Root validation pipeline caught: Failed to fetch streams"},
      {"user name not a text",
       [this] {
         // A number where the name should be is what userNameFrom rejects with a FormatException.
         storeSession();
         backend->state().accounts[0]["userdata"]["name"] = 42;
       },
       Route::failText, "🚨 [GLOBAL BLOCK ERROR] Root validation pipeline caught: Failed to fetch user info"},
  });
}

TEST_F(LoadingPageFlow, NothingStoredSendsNoBackendRequest) {
  start();
  ASSERT_EQ(finish(), Route::login);
  // The counts of zero show that login was chosen from the key store alone, with no request for
  // devices, refresh or user.
  EXPECT_EQ(backend->count("*", "/devices"), 0u);
  EXPECT_EQ(backend->count("*", "/refresh"), 0u);
  EXPECT_EQ(backend->count("*", "/user"), 0u);
  // Two 2 s waits and the key-store retries of the missing keys.
  EXPECT_GE(clock_->monotonicMs(), 4000);
}

TEST_F(LoadingPageFlow, HandsTheDashboardWhatItFetched) {
  storeSession();
  // Set to something other than the "user" fallback, so the check below proves that the value came
  // from the reply.
  backend->state().accounts[0]["user_type"] = "admin";
  start(4);
  ASSERT_EQ(finish(), Route::dashboard);
  const auto* dash = top<DashboardPage>();
  ASSERT_NE(dash, nullptr);
  EXPECT_EQ(dash->devices.size(), 8u);
  ASSERT_NE(dash->groups, nullptr);
  EXPECT_EQ(dash->groups->groups.size(), 3u);
  EXPECT_EQ(dash->userType, "admin");
  EXPECT_EQ(dash->startThing, 4);
  ASSERT_NE(dash->deviceLimits, nullptr);
  EXPECT_EQ((*dash->deviceLimits)["streamer_devices"], 4);
  EXPECT_EQ((*dash->deviceLimits)["basic_devices"], 6);
  ASSERT_NE(dash->streams, nullptr);
  EXPECT_FALSE(dash->streams->empty());
  // The fetched name is also written to the store, not just handed to the dashboard.
  EXPECT_EQ(stored("username"), "Demo");
  EXPECT_EQ(nav().depth(), 1u);

  // Only the presence of these lines is checked, not their order. The token must be found at each
  // of the four checks, the ones before and after the refresh included.
  for (const char* line : {
           "🔍 [TOKEN CHECK 1] Immediately on init entry. Token exists: true",
           "✅ Language loaded successfully: en",
           "🔍 [TOKEN CHECK 2] Pre-HardRefresh. Token exists: true",
           "🔍 [TOKEN CHECK 3] Post-HardRefresh. Token exists: true",
           "🔍 [AUTH STATUS] authService.checkLoginStatus() returned: true",
           "🔍 [TOKEN CHECK 4] Final token pull before API calls. Is null? false",
           "📡 [API CALL] Requesting getGroups...",
           "📡 [API SUCCESS] getGroups completed.",
           "📡 [API SUCCESS] Limits: {\"streamer_devices\":4,\"basic_devices\":6}",
           "📡 [API SUCCESS] getUserInfo completed.",
           "💾 [STORAGE WRITE] Awaiting username write: \"Demo\"",
           "💾 [STORAGE WRITE SUCCESS] Username flushed to disk.",
       }) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

TEST_F(LoadingPageFlow, RequestsAfterARenewedSessionCarryTheRenewedToken) {
  storeSession();
  // This catalogue checks the token as the real backend does.
  backend->on("GET", "/streams", [this](const fake::RecordedRequest& r) {
    if (!fake::validCredentials(*backend, r)) return fake::Reply::json(nlohmann::json{{"success", false}}, 401);
    return fake::Reply::json(fake::streamsReply());
  });
  // Only the first devices request is rejected. The client refreshes the session and repeats the
  // request, which then succeeds.
  backend->fault("GET", "/devices", Fault::withStatus(401).forTimes(1));
  start();
  ASSERT_EQ(finish(), Route::dashboard);
  ASSERT_EQ(backend->count("GET", "/refresh"), 1u);
  const auto renewed = stored("access_token");
  ASSERT_TRUE(renewed);
  for (const char* path : {"/limits", "/streams", "/user"}) {
    auto sent = backend->requestsTo("GET", path);
    ASSERT_EQ(sent.size(), 1u) << path << ": one request, not a rejected one and its retry";
    // The header holds the stored token as it is, with no scheme word in front.
    EXPECT_EQ(sent[0].header("Authorization"), *renewed) << path;
  }
  const auto* dash = top<DashboardPage>();
  ASSERT_NE(dash, nullptr);
  EXPECT_EQ(dash->devices.size(), 8u);
  ASSERT_NE(dash->streams, nullptr);
  EXPECT_FALSE(dash->streams->empty());
}

TEST_F(LoadingPageFlow, ShowsTheLoadingTextOnceTheLanguageIsLoaded) {
  storeSession();
  start();
  // The expected words can be looked up only once a language is loaded, so that wait comes first.
  runUntil([&] { return AppTranslations::currentLocale().has_value(); });
  uitest::pump();
  runUntil([&] { return uitest::showsText(root(), AppTranslations::t("loadingPage.msg")); }, 5000);
  EXPECT_TRUE(uitest::showsText(root(), AppTranslations::t("General.title")));
  EXPECT_TRUE(uitest::showsText(root(), AppTranslations::t("General.providedBy")));
}

// A tall window (600 by 900): the parts keep the sizes of their size class
// and the spaces between them, and the slack sits above and below the whole
// block, none of it in the banner.
TEST_F(LoadingPageFlow, TheLayoutKeepsItsProportionsInATallWindow) {
  // At 600 wide the banner, logo and footer are 120, 90 and 60 px, which is 20, 15 and 10 % of the
  // width. The table above has 200, 150 and 100 for a window 1000 wide.
  window_->window.resize(600, 900);
  storeSession();
  start();  // the fake clock stands still: the page stays on its first wait
  auto named = [&](const char* name) -> Gtk::Widget* {
    for (Gtk::Widget* w : uitest::shownWidgets(root()))
      if (w->get_name() == name) return w;
    return nullptr;
  };
  Gtk::Widget *banner = nullptr, *logo = nullptr, *message = nullptr, *footer = nullptr;
  // Uses the uitest version of runUntil, which leaves the fake clock alone; the fixture's own
  // would carry the page past its first wait. The widgets are looked up again on each pass, since
  // the resize and the language take effect at their own pace.
  const bool laidOut = uitest::runUntil([&] {
    banner = named("loading-banner");
    logo = named("loading-logo");
    message = named("loading-message");
    footer = named("loading-footer");
    return banner && logo && message && footer && root().get_allocated_height() == 900 &&
           banner->get_allocated_width() == 600 && std::abs(banner->get_allocated_height() - 120) <= 1 &&
           uitest::visibleText(*message) == AppTranslations::t("loadingPage.msg");
  });
  ASSERT_TRUE(laidOut) << "banner " << (banner ? banner->get_allocated_height() : -1) << " high, the 20 % of the width";

  auto top = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    // Positions are taken relative to the root, so widgets in different containers can be
    // compared.
    w.translate_coordinates(root(), 0, 0, x, y);
    return y;
  };
  auto bottom = [&](Gtk::Widget& w) { return top(w) + w.get_allocated_height(); };
  const double H = 900, W = 600;
  // For 900 by 600 the checks below mean a logo of 90, a footer of 60, gaps of 22.5, 13.5 and
  // 22.5, and at least 18 above the block. The tolerances allow for rounding to whole pixels.
  EXPECT_NEAR(logo->get_allocated_height(), 0.15 * W, 1);
  EXPECT_NEAR(footer->get_allocated_height(), 0.10 * W, 1);
  EXPECT_NEAR(top(*logo) - bottom(*banner), 0.025 * H, 1.5) << "after the banner";
  EXPECT_NEAR(top(*message) - bottom(*logo), 0.015 * H, 1.5) << "after the logo";
  EXPECT_NEAR(top(*footer) - bottom(*message), 0.025 * H, 1.5) << "after the message";
  const int above = top(*banner), below = int(H) - bottom(*footer);
  EXPECT_GE(above, 0.02 * H);
  EXPECT_NEAR(above, below, 2) << "the block is centred";
}

TEST_F(LoadingPageFlow, APageClosedDuringTheFirstWaitNavigatesNowhere) {
  storeSession();
  start();
  // This line appears before the first wait ends, so the page is replaced while its sequence is
  // still pending.
  runUntil([&] { return log.contains("✅ Language loaded successfully"); });
  nav().replaceAll(std::make_unique<ServerDownPage>());
  // Well beyond the two waits of 2 s, so a sequence that was still alive would have logged its
  // second token check and asked for devices.
  advance(15000);
  EXPECT_TRUE(isTop<ServerDownPage>());
  EXPECT_EQ(backend->count("*", "/devices"), 0u);
  EXPECT_FALSE(log.contains("[TOKEN CHECK 2]"));
}

TEST_F(LoadingPageFlow, AStalledDevicesReplyEndsOnTheServerDownPage) {
  storeSession();
  backend->fault("GET", "/devices", Fault::stalled());
  start();
  // The clock moves only when the backend is holding the request. Moved earlier, it would use up
  // the page's own waits and not the request's time limit.
  runUntil([&] { return backend->stalledCount() == 1; });
  clock_->advance(kRequestCeilingMs);
  EXPECT_EQ(finish(), Route::serverDown);
  EXPECT_TRUE(log.contains("⏱️ [API NETWORK ERROR] TimeoutException on devices/groups"));
  // Groups are asked for after devices, so a devices time-out must end the sequence before that
  // request.
  EXPECT_EQ(backend->count("GET", "/groups"), 0u);
}

TEST_F(LoadingPageFlow, OversizedAndUndecodableRepliesTakeTheirFailureRoute) {
  expectRoutes({
      {"groups reply over the size limit",
       [this] {
         storeSession();
         backend->on("GET", "/groups", [](const fake::RecordedRequest&) {
           // One MiB above the client's limit. The refused body is reported as a ClientException,
           // so it takes the same route as a dropped connection.
           return fake::Reply::streamed(kMaxBodyBytes + 1024 * 1024, true, "application/json");
         });
       },
       Route::serverDown, "❌ [API NETWORK ERROR] ClientException on devices/groups"},
      {"devices reply not UTF-8",
       [this] {
         storeSession();
         backend->on("GET", "/devices", [](const fake::RecordedRequest&) {
           // The byte 0xFF cannot occur in UTF-8, while the JSON around it is well formed, so it
           // is the decoding that fails and not the structure.
           return fake::Reply::bytes("{\"success\":true,\"devices\":{\"Sonvera\":{\"00:11\xFF\":{}}}}",
                                     "application/json");
         });
       },
       Route::failText, "🚨 [API CRITICAL ERROR] Failure fetching devices/groups: Malformed reply"},
  });
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

// Read in Polish: the loading page on its first wait, the dashboard it leads
// to and the server-down page speak no icon name, widget id or English.
TEST_F(LoadingPageFlow, InPolishTheLoadingDashboardAndServerDownPagesSpeakNoIconNameIdOrEnglish) {
  // Set as a preference and not loaded directly, because the loading page picks and loads the
  // language itself.
  Preferences::setString("language", "pl");
  storeSession();
  start();  // the fake clock stands still: the page stays on its first wait
  // Again the wait that does not move the fake clock, so the loading page is still on top when it
  // is read.
  ASSERT_TRUE(uitest::runUntil([&] {
    return AppTranslations::currentLocale() == std::optional<std::string>("pl") &&
           uitest::showsText(root(), AppTranslations::t("loadingPage.msg"));
  }));
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the loading page"));
  // From here the fixture's runUntil moves the clock and the sequence runs on. Being on top is not
  // enough: the dashboard must be initialised and have its device list before its words are read.
  runUntil([&] {
    auto* dashboard = nav().top() ? dynamic_cast<DashboardPageState*>(nav().top()->state()) : nullptr;
    return dashboard && dashboard->initialised() && dashboard->deviceList();
  });
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the dashboard"));
  nav().replaceAll(std::make_unique<ServerDownPage>());
  ASSERT_TRUE(uitest::runUntil([&] { return isTop<ServerDownPage>(); }));
  EXPECT_TRUE(uitest::speaksOnlyPolish(window_->window, "the server-down page"));
}

}  // namespace
}  // namespace sv
