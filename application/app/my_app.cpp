#include "app/my_app.hpp"

#include <glib.h>

#include <map>

#include "app/app_router.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"
#include "utils/text.hpp"

namespace sv {
namespace {

constexpr const char* kTitle = "Sonvera";

// The standard replacements of deprecated language codes.
std::string canonicalLanguage(std::string code) {
  static const std::map<std::string, std::string> replaced = {
      {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}, {"tl", "fil"},
  };
  auto it = replaced.find(code);
  return it == replaced.end() ? code : it->second;
}

// The desktop's own locale, read once before we start steering GTK's
// message language.
std::optional<std::string> deviceLocale() {
  static const std::optional<std::string> locale = []() -> std::optional<std::string> {
    for (const gchar* const* n = g_get_language_names(); n && *n; ++n) {
      std::string name = *n;
      if (name != "C" && name != "POSIX" && !name.empty()) return name;
    }
    return std::nullopt;
  }();
  return locale;
}

class MyAppState : public ui::StateOf<MyApp> {
 public:
  void initState() override {
    static bool themed = false;
    if (!themed) themed = ui::loadTheme();
    _translations = AppTranslations::addListener([this] { _onTranslationsChanged(); });
    own(appRouter().widget().signal_hierarchy_changed().connect([this](Gtk::Widget*) { _applyTitle(); }));
    _applyLocale();
    if (appRouter().depth() == 0) appRouter().start();
  }

  Gtk::Widget* build() override {
    auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    auto& content = reuse(appRouter().widget());
    root->pack_start(content, true, true);
    content.show();
    root->show();
    _applyTitle();
    return root;
  }

  void dispose() override { _translations.reset(); }

 private:
  void _onTranslationsChanged() {
    _applyLocale();
    setState();
    appRouter().rebuildAll();
  }

  void _applyTitle() {
    if (auto* w = dynamic_cast<Gtk::Window*>(appRouter().widget().get_toplevel())) {
      if (w->get_title() != kTitle) w->set_title(kTitle);
    }
  }

  // GTK's own texts (menus of text fields and the like) follow the
  // application's language through gettext.
  void _applyLocale() {
    auto current = AppTranslations::currentLocale();
    std::string code = current ? *current : resolveLocale(deviceLocale());
    if (code == _appliedLocale) return;
    _appliedLocale = code;
    g_setenv("LANGUAGE", code.c_str(), TRUE);
  }

  ListenerSubscription _translations;
  std::string _appliedLocale;
};

}  // namespace

std::string resolveLocale(const std::optional<std::string>& locale) {
  if (!locale) return "en";
  std::string language = toLowerAscii(trimWhitespace(*locale));
  auto cut = language.find_first_of("-_.@");
  if (cut != std::string::npos) language.erase(cut);
  language = canonicalLanguage(language);
  for (const auto& code : AppTranslations::supportedLanguageCodes())
    if (canonicalLanguage(code) == language) return code;
  return "en";
}

std::unique_ptr<ui::State> MyApp::createState() { return std::make_unique<MyAppState>(); }

}  // namespace sv
