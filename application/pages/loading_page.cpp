/*
 * Shows the start-up screen while one coroutine chain prepares everything the dashboard needs,
 * then replaces the screen with the dashboard, the login page or the server-down page, or stays on
 * it with a failure message. The chain runs in a fixed order: language, time zones, a refresh of
 * the application, login check, then devices, groups, limits, streams and user data, because later
 * requests need the token and the login result. Free functions hold the rules for layout, failure
 * kinds and user data, and the state class applies them. The page can vanish during a wait, so the
 * chain keeps asking _shown() before it touches the screen. The turning logo shares the state's
 * rotation controller and watches its alive token, since the controller may go first.
 */
#include "pages/loading_page.hpp"

#include <glib.h>

#include <cmath>
#include <map>
#include <utility>

#include "app/navigation.hpp"
#include "app/providers.hpp"
#include "pages/dashboard_page.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "services/authorization.hpp"
#include "services/devices.hpp"
#include "services/groups.hpp"
#include "services/storage.hpp"
#include "services/streams.hpp"
#include "services/timezones.hpp"
#include "translations/translation.hpp"
#include "utils/app_refresh.hpp"
#include "utils/text.hpp"
#include "widgets/templates/spinner.hpp"
#include "widgets/templates/title_banner.hpp"

namespace sv {

// Picks one of three rows by height alone; the bounds are exclusive, so 500 falls in the second
// row and 600 in the third. The values are positional and must keep the order of the struct's
// fields. A 1280 by 720 window gives 14.4, 256, 18, 192, 10.8, 25 and 128.
LoadingPageLayout loadingPageLayoutFor(double w, double h) {
  if (h < 500) return {0.01 * h, 0.12 * w, 0.015 * h, 0.08 * w, 0.01 * h, 17.5, 0.06 * w};
  if (h < 600) return {0.02 * h, 0.15 * w, 0.025 * h, 0.10 * w, 0.015 * h, 20, 0.08 * w};
  return {0.02 * h, 0.20 * w, 0.025 * h, 0.15 * w, 0.015 * h, 25, 0.10 * w};
}

// Sorts a stored exception by its type. The only way to learn the type behind an exception_ptr is
// to throw it again, and the first matching handler decides. A null pointer has to be caught
// beforehand, because rethrowing one is undefined behaviour.
LoadingFailureKind loadingFailureKind(const std::exception_ptr& error) {
  if (!error) return LoadingFailureKind::other;
  try {
    std::rethrow_exception(error);
  } catch (const SocketException&) {
    return LoadingFailureKind::socket;
  } catch (const TimeoutException&) {
    return LoadingFailureKind::timeout;
  } catch (const ClientException&) {
    return LoadingFailureKind::client;
  } catch (...) {
    return LoadingFailureKind::other;
  }
}

namespace {

const char* yesNo(bool b) { return b ? "true" : "false"; }

}  // namespace

// Any recognised network kind counts at once. The rest are judged by their text, so an error of
// another type that merely carries "Connection refused" in its description still leads to the
// server-down page. The search is case-sensitive.
bool leadsToServerDown(const std::exception_ptr& error) {
  if (loadingFailureKind(error) != LoadingFailureKind::other) return true;
  const std::string text = describeError(error);
  return text.find("Connection refused") != std::string::npos || text.find("Connection timed out") != std::string::npos;
}

// Lets through only the three listed types, compared exactly: "dev" stays "dev", while "Dev", an
// unknown type, a number or a reply that is no object all become "user". The string test must come
// before get_ref, which throws on another JSON type.
std::string userTypeFrom(const nlohmann::json& userInfo) {
  if (userInfo.is_object()) {
    auto it = userInfo.find("user_type");
    if (it != userInfo.end() && it->is_string()) {
      const auto& type = it->get_ref<const std::string&>();
      if (type == "admin" || type == "tester" || type == "dev") return type;
    }
  }
  return "user";
}

namespace {

// The text a value shows as, for the blank test only.
std::string shownAs(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Treats a JSON null like a missing key, and a map that is no object like an empty one. The result
// points into `map`, so it is valid only while that value lives unchanged.
const nlohmann::json* member(const nlohmann::json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

// Prefers userdata.name and falls back to user when the name is missing or blank: a name of "  "
// with user "anna" gives "anna". The text is returned untrimmed, and "" means that neither was
// usable.
std::string userNameFrom(const nlohmann::json& userInfo) {
  const nlohmann::json* chosen = nullptr;
  if (const auto* userdata = member(userInfo, "userdata")) {
    // A null or absent "userdata" is skipped by member(), but one of another type, such as a list,
    // is an error rather than a reason to fall back.
    if (!userdata->is_object()) throw FormatException("\"userdata\" is not a map");
    const auto* name = member(*userdata, "name");
    if (name && !trimWhitespace(shownAs(*name)).empty()) chosen = name;
  }
  if (!chosen) {
    const auto* user = member(userInfo, "user");
    if (user && !trimWhitespace(shownAs(*user)).empty()) chosen = user;
  }
  if (!chosen) return "";
  // A value that is not text can still be chosen, since its dump is not blank: a name of 7 shows
  // as "7", wins over "user" and ends here with an exception.
  if (!chosen->is_string()) throw FormatException("The user name is not a text: " + chosen->dump());
  return chosen->get<std::string>();
}

namespace {

// The still arrow with the outline turning over it, both tinted blue.
class RotatingLogo : public Gtk::DrawingArea {
 public:
  // Keeps a raw pointer to the controller together with its alive token, because GTK may hold this
  // widget longer than the state holds the controller. Check the token before each use of the
  // pointer.
  RotatingLogo(int side, RotationController& controller)
      : controller_(&controller), controllerAlive_(controller.aliveToken()) {
    set_size_request(side, side);
    set_halign(Gtk::ALIGN_CENTER);
    try {
      arrow_ = ui::loadAssetPixbuf("assets/images/blue_logo_arrow.svg", side, side, ui::palette::kBrand);
      outline_ = ui::loadAssetPixbuf("assets/images/blue_logo_outline.svg", side, side, ui::palette::kBrand);
    } catch (const std::exception& e) {
      // A picture that cannot be loaded only costs the decoration: its pixbuf stays null, no
      // surface is made and paint() skips it. If the arrow fails, the outline is not tried either.
      devLog(std::string("Loading logo unavailable: ") + e.what());
    }
    // Asks for a redraw on each frame. Returning false removes the callback, which ends the
    // animation once the controller is gone.
    add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      if (!isAlive(controllerAlive_)) return false;
      queue_draw();
      return true;
    });
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // The pictures become cairo surfaces once: converting a pixbuf on each
    // of the sixty frames a second cost more than the rest of the page.
    if (!arrowSurface_ && arrow_) arrowSurface_ = surfaceOf(arrow_);
    if (!outlineSurface_ && outline_) outlineSurface_ = surfaceOf(outline_);
    auto paint = [&](const Cairo::RefPtr<Cairo::Surface>& surface, const Glib::RefPtr<Gdk::Pixbuf>& pb) {
      if (!surface) return;
      // Places the picture's centre on the origin, which the translate below has moved to the
      // middle of the widget. That makes the rotation turn the outline about its own centre.
      cr->set_source(surface, -pb->get_width() / 2.0, -pb->get_height() / 2.0);
      cr->paint();
    };
    cr->translate(w / 2, h / 2);
    paint(arrowSurface_, arrow_);
    // The order matters: the arrow is already painted, so the rotation affects only the outline. A
    // controller value of 0.25 becomes a quarter turn. Without a living controller the outline is
    // drawn unturned.
    if (isAlive(controllerAlive_)) cr->rotate(controller_->value() * 2 * M_PI);
    paint(outlineSurface_, outline_);
    return true;
  }

 private:
  Cairo::RefPtr<Cairo::Surface> surfaceOf(const Glib::RefPtr<Gdk::Pixbuf>& pb) {
    Glib::RefPtr<Gdk::Window> window = get_window();
    // The window lets GDK choose a surface suited to it; null is allowed and used while the widget
    // has none. The call returns a new reference, and the `true` below hands it to the wrapper,
    // which then releases it.
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pb->gobj(), 1, window ? window->gobj() : nullptr);
    return Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(surface, true));
  }

  RotationController* controller_;
  AliveToken controllerAlive_;
  Glib::RefPtr<Gdk::Pixbuf> arrow_, outline_;
  Cairo::RefPtr<Cairo::Surface> arrowSurface_, outlineSurface_;
};

Gtk::Widget* spacer(double height) {
  auto* box = Gtk::manage(new Gtk::Box());
  // A width of -1 sets no minimum. The height is rounded to whole pixels, so 14.4 becomes 14 and
  // anything under half a pixel vanishes.
  box->set_size_request(-1, static_cast<int>(std::lround(height)));
  return box;
}

// `size` follows the window; the colour is the class's.
void setFont(Gtk::Label& label, double size, const char* cssClass, bool bold = false) {
  Pango::AttrList attrs;
  // Absolute sizes are in device units scaled by PANGO_SCALE, not in points. With the scale of
  // 1024, a size of 17.5 becomes 17920, so half pixels survive the conversion to int.
  auto sizeAttr = Pango::Attribute::create_attr_size_absolute(static_cast<int>(size * PANGO_SCALE));
  attrs.insert(sizeAttr);
  if (bold) {
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    attrs.insert(weight);
  }
  label.set_attributes(attrs);
  label.get_style_context()->add_class(cssClass);
}

class LoadingPageState : public ui::StateOf<LoadingPage> {
 public:
  void initState() override {
    // Made once here rather than in build(), so that every rebuild, for instance after a resize,
    // hands the same controller to its new logo and the turning goes on from the current angle.
    _rotationController = std::make_unique<RotationController>();
    if (auto* host = context().host()) {
      own(host->widget().signal_size_allocate().connect([this](Gtk::Allocation& a) {
        // A rebuild can cause another allocation of the same size. Without this test each one
        // would call setState() again and the page could keep rebuilding itself.
        if (a.get_width() == _width && a.get_height() == _height) return;
        _width = a.get_width();
        _height = a.get_height();
        setState();
      }));
    }
    // Nothing waits for this coroutine, so _initialize() has to turn its outcome into a navigation
    // or a message itself.
    spawn(_initialize(), "LoadingPage._initialize");
  }

  // A logo still held by GTK sees the dead token after this and stops asking for frames.
  void dispose() override { _rotationController.reset(); }

  Gtk::Widget* build() override {
    auto* background = Gtk::manage(new Gtk::EventBox());
    background->set_name("loading-page");
    background->get_style_context()->add_class("sv-frame-loading-page");
    // The full page needs translated texts, so only a spinner is shown until _setLanguageLoaded()
    // has run.
    if (!_languageLoaded) {
      auto* spinner = Gtk::manage(new Gtk::Spinner());
      spinner->set_size_request(36, 36);
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->set_valign(Gtk::ALIGN_CENTER);
      spinner->start();
      background->add(*spinner);
      return background;
    }

    // GTK reports a size of 1 by 1 before the first real allocation, and the fields start at 0.
    // Both cases are laid out as 1280 by 720 until the true size arrives and triggers a rebuild.
    const double W = _width > 1 ? _width : 1280, H = _height > 1 ? _height : 720;
    const LoadingPageLayout m = loadingPageLayoutFor(W, H);

    auto& scroller = scrollArea("page");
    background->add(scroller);
    // The viewport gives the column at least the page's height; the column
    // keeps its own and sits in the middle, so the slack goes above and
    // below the whole block, never into one of its parts.
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    column->set_valign(Gtk::ALIGN_CENTER);
    scroller.setContent(*column);

    column->pack_start(*spacer(m.spaceTopBottom), Gtk::PACK_SHRINK);
    Gtk::Widget* banner = buildTitleBanner(context(), AppTranslations::t("General.title"));
    banner->set_name("loading-banner");
    banner->set_vexpand(false);
    banner->set_size_request(-1, static_cast<int>(std::lround(m.bannerHeight)));
    column->pack_start(*banner, Gtk::PACK_SHRINK);
    column->pack_start(*spacer(m.spaceAfterBannerAndMessage), Gtk::PACK_SHRINK);

    auto* logo = Gtk::manage(new RotatingLogo(static_cast<int>(std::lround(m.logoSide)), *_rotationController));
    logo->set_name("loading-logo");
    column->pack_start(*logo, Gtk::PACK_SHRINK);
    column->pack_start(*spacer(m.spaceAfterLogo), Gtk::PACK_SHRINK);

    auto* message = Gtk::manage(new Gtk::Label(_message));
    message->set_name("loading-message");
    message->set_justify(Gtk::JUSTIFY_CENTER);
    message->set_line_wrap(true);
    message->set_margin_start(20);
    message->set_margin_end(20);
    setFont(*message, m.messageFontSize, "sv-frame-loading-message");
    column->pack_start(*message, Gtk::PACK_SHRINK);
    column->pack_start(*spacer(m.spaceAfterBannerAndMessage), Gtk::PACK_SHRINK);

    column->pack_start(*_buildFooter(m.footerHeight), Gtk::PACK_SHRINK);
    column->pack_start(*spacer(m.spaceTopBottom), Gtk::PACK_SHRINK);
    return background;
  }

 private:
  // Shares the height F between a text at the top and a logo at the bottom: an F of 128 gives a
  // 12.8 pixel font and a logo 51 pixels high. The lower limits of 1 keep both sizes positive in a
  // tiny window.
  Gtk::Widget* _buildFooter(double F) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    box->set_name("loading-footer");
    box->set_size_request(-1, static_cast<int>(std::lround(F)));
    auto* text = Gtk::manage(new Gtk::Label(AppTranslations::t("General.providedBy")));
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->set_line_wrap(true);
    // The limit of two lines works only because the label both wraps and ellipsizes; GTK ignores
    // it without them.
    text->set_lines(2);
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    setFont(*text, std::max(1.0, F * 0.1), "sv-frame-loading-footer");
    box->pack_start(*text, Gtk::PACK_SHRINK);
    const int logoHeight = std::max(1, static_cast<int>(std::lround(F * 0.4)));
    auto* logo = ui::assetImage("assets/images/logo_small_text.svg", -1, logoHeight);
    logo->set_valign(Gtk::ALIGN_END);
    logo->set_margin_bottom(2);
    box->pack_end(*logo, Gtk::PACK_SHRINK);
    return box;
  }

  // Still in the page tree: every navigation happens only then.
  bool _shown() const { return mounted() && context().mounted(); }

  // Does nothing without a navigator or when the route yields no page. Callers test _shown()
  // first, as this method does not.
  void _openLogin() {
    auto* nav = navigator();
    if (!nav) return;
    if (auto page = nav->build("/login")) nav->replaceAll(std::move(page));
  }

  // Leaves the user on this page with the failure text in place of the loading text; the chain has
  // ended by then and is not started again from here.
  void _showFailure() {
    if (!_shown()) return;
    setState([this] { _message = AppTranslations::t("loadingPage.fail"); });
  }

  // Opens the full page in place of the spinner. Without `withMessage` the message stays as it
  // was, which is empty when no translation could be loaded.
  void _setLanguageLoaded(bool withMessage) {
    if (!_shown()) return;
    setState([&] {
      _languageLoaded = true;
      if (withMessage) _message = AppTranslations::t("loadingPage.msg");
    });
  }

  // A saved choice wins and is not checked here. Otherwise only "pl" is taken from the system and
  // every other code, such as "de", becomes "en". An error while reading either one also ends in
  // "en", so the caller gets a code in all these cases.
  Task<std::string> _determineLanguage() {
    std::exception_ptr failure;
    try {
      auto saved = co_await LanguageStorage::getLanguage();
      if (saved) {
        devLog("🌐 Using saved language preference: " + *saved);
        co_return *saved;
      }
      const std::string code = systemLanguageCode();
      devLog("🌐 System locale detected: " + code);
      if (code == "pl") {
        devLog("🌐 Using SYSTEM language: pl");
        co_return "pl";
      }
      devLog("🌐 Non-Polish system locale detected, using English");
      co_return "en";
    } catch (...) {
      failure = std::current_exception();
    }
    devLog("🚨 Error getting system locale: " + describeError(failure));
    devLog("🌐 Falling back to language: en");
    co_return "en";
  }

  // Tries the determined language, then English, and finally opens the page without a message, so
  // a translation failure does not leave the user at the spinner.
  Task<void> _loadLanguage() {
    std::exception_ptr failure;
    try {
      std::string code = co_await _determineLanguage();
      co_await AppTranslations::load(code);
      _setLanguageLoaded(true);
      devLog("✅ Language loaded successfully: " + code);
    } catch (...) {
      // C++ does not allow co_await inside a catch handler. The error is therefore carried out of
      // the block and the fallback is awaited below; the other coroutines here use the same
      // pattern.
      failure = std::current_exception();
    }
    if (!failure) co_return;
    devLog("🚨 Error loading language: " + describeError(failure));
    std::exception_ptr fallbackFailure;
    try {
      co_await AppTranslations::load("en");
      _setLanguageLoaded(true);
    } catch (...) {
      fallbackFailure = std::current_exception();
    }
    if (!fallbackFailure) co_return;
    devLog("🚨 Fallback language loading failed: " + describeError(fallbackFailure));
    _setLanguageLoaded(false);
  }

  // The REST client may have renewed the session on the way (a 401 answered
  // by a refresh and a retry), and the stream catalogue goes through the
  // plain client, which renews nothing: each request takes the token as it
  // stands, the one it started with only when none is stored any more.
  static Task<std::string> _currentToken(std::string started) {
    // `started` is taken by value so that it lives in the coroutine's frame and is still valid
    // after this wait.
    auto stored = co_await Storage::getFromStorage("access_token");
    co_return stored ? *stored : started;
  }

  // Serves the log lines only; no step is skipped or taken because of its result.
  static Task<bool> _tokenExists() {
    auto token = co_await Storage::getFromStorage("access_token");
    co_return token.has_value();
  }

  // Runs the whole start-up. Failures of the token checks and of the refresh are logged and passed
  // over, while a failure of _loadData() decides what the user sees.
  Task<void> _initialize() {
    std::exception_ptr failure;
    try {
      const bool exists = co_await _tokenExists();
      devLog(std::string("🔍 [TOKEN CHECK 1] Immediately on init entry. Token exists: ") + yesNo(exists));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) devLog("🚨 [TOKEN CHECK 1 ERROR]: " + describeError(failure));

    co_await _loadLanguage();
    co_await fetchAndCacheTimezones();

    co_await delay(2000);
    // The page may have been left during the waits above. Going on would refresh the application
    // from a page that is no longer shown.
    if (!_shown()) co_return;

    // The same variable serves each guarded block, so it has to be cleared first; otherwise an
    // earlier, already logged error would be taken for a new one.
    failure = nullptr;
    try {
      const bool before = co_await _tokenExists();
      devLog(std::string("🔍 [TOKEN CHECK 2] Pre-HardRefresh. Token exists: ") + yesNo(before));
      if (!_shown()) co_return;
      co_await AppRefresh::hardRefresh();
      const bool after = co_await _tokenExists();
      devLog(std::string("🔍 [TOKEN CHECK 3] Post-HardRefresh. Token exists: ") + yesNo(after));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) devLog("Error during hard refresh: " + describeError(failure));

    co_await delay(2000);
    if (!_shown()) co_return;

    failure = nullptr;
    try {
      co_await _loadData();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    devLog("🚨 [GLOBAL BLOCK ERROR] Root validation pipeline caught: " + describeError(failure));
    // Connection trouble goes to the server-down page, and everything else, such as an
    // AppException from _loadData() without connection text, keeps this page and shows the failure
    // message.
    if (leadsToServerDown(failure)) {
      if (_shown()) redirectToServerDown(context());
    } else {
      _showFailure();
    }
  }

  // Steps from the session check to the dashboard; whatever escapes goes to
  // the caller's failure rule.
  Task<void> _loadData() {
    // The local shared pointer keeps the service alive across all the waits below.
    std::shared_ptr<DeviceService> deviceService = appContainer().read(deviceServiceProvider);

    const bool loggedIn = co_await AuthService::checkLoginStatus();
    devLog(std::string("🔍 [AUTH STATUS] authService.checkLoginStatus() returned: ") + yesNo(loggedIn));
    if (!loggedIn) {
      devLog("⚠️ [REDIRECT] Not logged in according to AuthService. Routing to LoginPage.");
      if (_shown()) _openLogin();
      co_return;
    }

    const std::optional<std::string> token = co_await Storage::getFromStorage("access_token");
    devLog(std::string("🔍 [TOKEN CHECK 4] Final token pull before API calls. Is null? ") + yesNo(!token));
    if (!token) devLog("🚨 [CRITICAL] checkLoginStatus said TRUE but token fetched is NULL!");

    DeviceList devices;
    auto groups = std::make_shared<DeviceGroups>();
    bool sessionRejected = false;
    std::exception_ptr failure;
    try {
      // A missing token takes the same path as a failed request, through the switch below, so no
      // request is sent without one.
      if (!token) throw AppException("No access token is stored");
      devLog("📡 [API CALL] Requesting getDevices...");
      ResponseGet reply = co_await deviceService->getDevices(*token);
      // The REST client answers 401 only when it could not renew the session
      // and has cleared the store: the user has to sign in again.
      sessionRejected = reply.statusCode == 401;
      if (!sessionRejected) {
        devices = std::move(reply.devices);
        devLog("📡 [API SUCCESS] getDevices retrieved " + std::to_string(devices.size()) + " items.");
        devLog("📡 [API CALL] Requesting getGroups...");
        std::shared_ptr<DeviceGroups> fetched = co_await GroupsService::getGroups();
        // Groups are optional: a null answer keeps the empty object made above, so the dashboard
        // does not receive a null pointer.
        if (fetched) groups = fetched;
        devLog("📡 [API SUCCESS] getGroups completed.");
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Tested outside the try block and before `failure`, because a rejected session is no
    // exception: it leads to the login page, not to an error.
    if (sessionRejected) {
      devLog("⚠️ [REDIRECT] Devices request rejected with 401. Routing to LoginPage.");
      if (_shown()) _openLogin();
      co_return;
    }
    // Every branch leaves the method. Past this point the token therefore has a value, which the
    // later uses of *token rely on.
    if (failure) {
      switch (loadingFailureKind(failure)) {
        case LoadingFailureKind::socket:
          devLog("🔌 [API NETWORK ERROR] SocketException on devices/groups");
          redirectToServerDown(context());
          co_return;
        case LoadingFailureKind::timeout:
          devLog("⏱️ [API NETWORK ERROR] TimeoutException on devices/groups");
          redirectToServerDown(context());
          co_return;
        case LoadingFailureKind::client:
          devLog("❌ [API NETWORK ERROR] ClientException on devices/groups");
          redirectToServerDown(context());
          co_return;
        case LoadingFailureKind::other:
          devLog("🚨 [API CRITICAL ERROR] Failure fetching devices/groups: " + describeError(failure));
          throw AppException("Failed to fetch devices");
      }
    }

    // Limits are not essential: a failed request is logged and the start-up goes on with zero
    // limits. The reset after a failure also covers an error raised once the fetched limits were
    // already stored.
    auto limits = std::make_shared<DeviceLimits>(DeviceService::zeroLimits());
    failure = nullptr;
    try {
      devLog("📡 [API CALL] Requesting device limits...");
      const std::string current = co_await _currentToken(*token);
      DeviceLimits fetched = co_await deviceService->getDeviceLimits(current);
      *limits = std::move(fetched);
      devLog("📡 [API SUCCESS] Limits: " + limits->dump());
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      devLog("🚨 [API ERROR] Could not fetch limits, using defaults: " + describeError(failure));
      *limits = DeviceService::zeroLimits();
    }

    // Unlike the limits, the catalogue is required, so each failure ends the loading. Here only
    // socket and timeout errors redirect directly; the client kind falls under default and leaves
    // as an AppException.
    auto streams = std::make_shared<StreamCatalogue>();
    failure = nullptr;
    try {
      devLog("📡 [API CALL] Requesting getStreams...");
      StreamService streamService;
      const std::string current = co_await _currentToken(*token);
      StreamCatalogue catalogue = co_await streamService.getStreams(current);
      *streams = std::move(catalogue);
      devLog("📡 [API SUCCESS] getStreams retrieved " + std::to_string(streams->size()) + " groups.");
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      switch (loadingFailureKind(failure)) {
        case LoadingFailureKind::socket:
          devLog("🔌 [API NETWORK ERROR] Connection refused on streams: " + describeError(failure));
          redirectToServerDown(context());
          co_return;
        case LoadingFailureKind::timeout:
          devLog("⏱️ [API NETWORK ERROR] Timeout on streams: " + describeError(failure));
          redirectToServerDown(context());
          co_return;
        default:
          devLog("🚨 [API CRITICAL ERROR] Failure fetching streams: " + describeError(failure));
          throw AppException("Failed to fetch streams");
      }
    }

    devLog("📡 [API CALL] Requesting getUserInfo...");
    const std::string userToken = co_await _currentToken(*token);
    // Not guarded here, so an error reaches _initialize() with its own type, and a
    // SocketException, for example, still leads to the server-down page.
    nlohmann::json userInfo = co_await deviceService->getUserInfo(userToken);
    devLog("📡 [API SUCCESS] getUserInfo completed.");
    const std::string userType = userTypeFrom(userInfo);

    failure = nullptr;
    try {
      // The name is read inside the try block because a malformed one throws; that ends the
      // loading just as a failed write does. An empty name is valid and is stored as "".
      const std::string name = userNameFrom(userInfo);
      devLog("💾 [STORAGE WRITE] Awaiting username write: \"" + name + "\"");
      co_await Storage::saveInStorage("username", name);
      devLog("💾 [STORAGE WRITE SUCCESS] Username flushed to disk.");
      if (!_shown()) co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      switch (loadingFailureKind(failure)) {
        case LoadingFailureKind::timeout:
          devLog("⏱️ [STORAGE ERROR] TimeoutException on user info save");
          redirectToServerDown(context());
          co_return;
        case LoadingFailureKind::socket:
        case LoadingFailureKind::client:
          devLog("❌ [STORAGE ERROR] ClientException on user info save");
          redirectToServerDown(context());
          co_return;
        case LoadingFailureKind::other:
          devLog("🚨 [STORAGE ERROR] Failed writing user info data: " + describeError(failure));
          throw AppException("Failed to fetch user info");
      }
    }

    // The last check before navigating. The device list is moved into the dashboard and must not
    // be used afterwards, while streams, groups and limits are shared pointers. A page without a
    // target passes 0.
    if (!_shown()) co_return;
    if (auto* nav = navigator()) {
      nav->replace(context(), std::make_unique<DashboardPage>(std::move(devices), streams, groups, userType,
                                                              widget().targetThing.value_or(0), limits));
    }
  }

  // Empty until a translation is loaded; afterwards it holds the loading text or the failure text
  // in the language of that moment.
  std::string _message;
  bool _languageLoaded = false;
  std::unique_ptr<RotationController> _rotationController;
  // The last allocated size, kept to tell a real resize from a repeated allocation; 0 means that
  // none has arrived yet.
  int _width = 0, _height = 0;
};

}  // namespace

std::unique_ptr<ui::State> LoadingPage::createState() { return std::make_unique<LoadingPageState>(); }

}  // namespace sv
