#include "app/my_app.hpp"

#include <map>

#include "app/app_router.hpp"
#include "platform/ui/accessible_geometry.hpp"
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

class MyAppState : public ui::StateOf<MyApp> {
 public:
  void initState() override {
    static bool themed = false;
    if (!themed) themed = ui::loadTheme();
    _translations = AppTranslations::addListener([this] { _onTranslationsChanged(); });
    _speakTheLanguage();
    own(appRouter().widget().signal_hierarchy_changed().connect([this](Gtk::Widget*) { _applyTitle(); }));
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
  // The program's own texts switch language here. GTK's stock texts follow
  // the system language: steering them would mean changing the process
  // environment, which is unsafe once GDBus and resolver threads run.
  void _onTranslationsChanged() {
    _speakTheLanguage();
    setState();
    appRouter().rebuildAll();
  }

  // A screen reader voices the screens in their language, not the system's.
  static void _speakTheLanguage() { ui::setSpokenLanguage(AppTranslations::currentLocale().value_or("")); }

  void _applyTitle() {
    if (auto* w = dynamic_cast<Gtk::Window*>(appRouter().widget().get_toplevel())) {
      if (w->get_title() != kTitle) w->set_title(kTitle);
    }
  }

  ListenerSubscription _translations;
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
