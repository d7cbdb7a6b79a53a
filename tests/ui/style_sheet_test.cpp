// The style sheets as the program ships them: each parses without an error,
// the palette the drawing code uses is the sheet's, every class the code
// names is styled and every styled class is used, colours are written only
// in the palette, and a sheet that cannot load leaves the others working.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/assets.hpp"
#include "platform/log.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/palette.hpp"
#include "platform/ui/theme.hpp"
#include "ui/ui_test_support.hpp"

using namespace sv;
namespace fs = std::filesystem;

namespace {

const fs::path kSource = SONVERA_TEST_SOURCE_DIR;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each comment becomes a space and the line breaks it held, so a rule
// keeps its line number.
std::string withoutComments(const std::string& css) {
  std::string out;
  for (std::size_t i = 0; i < css.size();) {
    if (css.compare(i, 2, "/*") != 0) {
      out += css[i++];
      continue;
    }
    const std::size_t close = css.find("*/", i + 2);
    const std::size_t end = close == std::string::npos ? css.size() : close + 2;
    out += ' ';
    for (; i < end; ++i)
      if (css[i] == '\n') out += '\n';
  }
  return out;
}

// Every shipped sheet's text, comments removed, by its path.
std::map<std::string, std::string> sheetTexts() {
  std::map<std::string, std::string> texts;
  for (const auto& sheet : ui::styleSheets()) texts[sheet.path] = withoutComments(readFile(kSource / sheet.path));
  return texts;
}

std::vector<fs::path> sourcesUnder(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && (entry.path().extension() == ".cpp" || entry.path().extension() == ".hpp"))
      files.push_back(entry.path());
  return files;
}

// A C++ source read as the compiler reads it: its string literals (with
// the line each starts on) and its code with comments and literals blanked,
// so neither a comment nor a URL's "//" is taken for what it is not.
struct Lexed {
  std::vector<std::pair<int, std::string>> literals;
  std::string code;
};

Lexed lex(const std::string& source) {
  Lexed out;
  out.code.reserve(source.size());
  int line = 1;
  for (std::size_t i = 0; i < source.size();) {
    const char c = source[i];
    const auto next = i + 1 < source.size() ? source[i + 1] : '\0';
    if (c == '/' && next == '/') {
      while (i < source.size() && source[i] != '\n') ++i;
    } else if (c == '/' && next == '*') {
      const auto end = source.find("*/", i + 2);
      const auto stop = end == std::string::npos ? source.size() : end + 2;
      for (; i < stop; ++i)
        if (source[i] == '\n') out.code += '\n', ++line;
    } else if (c == 'R' && next == '"') {
      const auto open = source.find('(', i + 2);
      const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
      const auto end = source.find(close, open);
      out.literals.emplace_back(line, source.substr(open + 1, end - open - 1));
      for (i = open; i < end + close.size(); ++i)
        if (source[i] == '\n') out.code += '\n', ++line;
    } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(source[i - 1]))))) {
      // (A quote after a digit only separates digits: 30'000.)
      std::string text;
      for (++i; i < source.size() && source[i] != c; ++i) {
        if (source[i] == '\\' && i + 1 < source.size()) text += source[i++];
        text += source[i];
      }
      ++i;
      if (c == '"') out.literals.emplace_back(line, text);
      out.code += ' ';
    } else {
      if (c == '\n') ++line;
      out.code += c;
      ++i;
    }
  }
  return out;
}

template <typename Set>
std::string listed(const Set& names) {
  std::string out;
  for (const auto& n : names) out += "\n  " + n;
  return out;
}

}  // namespace

TEST(StyleSheetTest, EverySheetParsesWithoutAnError) {
  for (const auto& sheet : ui::styleSheets()) {
    SCOPED_TRACE(sheet.path);
    auto provider = Gtk::CssProvider::create();
    std::vector<std::string> errors;
    provider->signal_parsing_error().connect(
        [&](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
          errors.push_back("line " + std::to_string(section->get_start_line() + 1) + ": " + error.what());
        });
    try {
      provider->load_from_path((kSource / sheet.path).string());
    } catch (const Glib::Error& e) {
      if (errors.empty()) errors.push_back(e.what());
    }
    EXPECT_EQ(errors, std::vector<std::string>{});
  }
}

TEST(StyleSheetTest, TheDrawingCodesPaletteIsTheSheetsAndNamesEachColourOnce) {
  const std::string palette = withoutComments(readFile(kSource / "assets/palette.css"));
  std::map<std::string, ui::palette::Colour> inSheet;
  static const std::regex definition(R"(@define-color\s+([A-Za-z0-9_]+)\s+#([0-9A-Fa-f]{6})\s*;)");
  for (auto it = std::sregex_iterator(palette.begin(), palette.end(), definition); it != std::sregex_iterator(); ++it)
    inSheet[(*it)[1].str()] = 0xFF000000u | static_cast<ui::palette::Colour>(std::stoul((*it)[2].str(), nullptr, 16));
  // Nothing but opaque colours written out: every definition matched above.
  static const std::regex anyDefinition("@define-color");
  const auto definitions =
      std::distance(std::sregex_iterator(palette.begin(), palette.end(), anyDefinition), std::sregex_iterator());
  EXPECT_EQ(definitions, static_cast<long>(inSheet.size())) << "palette.css defines a colour in another form";

  std::map<std::string, ui::palette::Colour> inCode;
  std::map<ui::palette::Colour, std::string> byValue;
  for (const auto& named : ui::palette::kAll) {
    EXPECT_TRUE(inCode.emplace(named.name, named.colour).second) << named.name << " is listed twice";
    const auto [seen, fresh] = byValue.emplace(named.colour, named.name);
    EXPECT_TRUE(fresh) << named.name << " has the value of " << seen->second;
  }
  EXPECT_EQ(inCode, inSheet);
}

TEST(StyleSheetTest, EveryNamedColourASheetUsesIsDefined) {
  std::set<std::string> defined, used;
  static const std::regex definition(R"(@define-color\s+([A-Za-z0-9_]+))");
  static const std::regex use(R"(@(?!define-color)([A-Za-z_][A-Za-z0-9_]*))");
  for (const auto& [path, text] : sheetTexts()) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), definition); it != std::sregex_iterator(); ++it)
      defined.insert((*it)[1].str());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), use); it != std::sregex_iterator(); ++it)
      used.insert((*it)[1].str());
  }
  std::set<std::string> undefined;
  for (const auto& name : used)
    if (!defined.contains(name)) undefined.insert(name);
  EXPECT_TRUE(undefined.empty()) << "used but defined nowhere:" << listed(undefined);
}

// A class is a string literal of the code starting "sv-" (alone or among
// others separated by spaces); object data and quarks are named otherwise.
TEST(StyleSheetTest, EveryClassTheCodeNamesIsStyledAndEveryStyledClassIsUsed) {
  std::set<std::string> styled;
  static const std::regex selectorClass(R"(\.(sv-[a-z0-9-]+))");
  for (const auto& [path, text] : sheetTexts())
    for (auto it = std::sregex_iterator(text.begin(), text.end(), selectorClass); it != std::sregex_iterator(); ++it)
      styled.insert((*it)[1].str());

  std::set<std::string> named;
  static const std::regex className(R"((?:^|\s)(sv-[a-z0-9-]+)(?=\s|$))");
  for (const auto& file : sourcesUnder(kSource / "application"))
    for (const auto& [line, literal] : lex(readFile(file)).literals)
      for (auto it = std::sregex_iterator(literal.begin(), literal.end(), className); it != std::sregex_iterator();
           ++it)
        named.insert((*it)[1].str());

  std::set<std::string> unstyled, unused;
  for (const auto& c : named)
    if (!styled.contains(c)) unstyled.insert(c);
  for (const auto& c : styled)
    if (!named.contains(c)) unused.insert(c);
  EXPECT_TRUE(unstyled.empty()) << "named in the code, styled by no sheet:" << listed(unstyled);
  EXPECT_TRUE(unused.empty()) << "styled, named nowhere in the code:" << listed(unused);
}

// The run-time helper formats colours ("rgba(%u,..."): a format, not a
// colour. Cairo's own colour calls take numbers: only the palette's go in.
TEST(StyleSheetTest, NoColourIsWrittenOutsideThePalette) {
  static const std::regex argb(R"(\b0x[0-9A-Fa-f]{8}[uUlL]*\b|set_source_rgba?\s*\(\s*[-0-9.])");
  static const std::regex cssColour(R"(#[0-9A-Fa-f]{3,8}\b|\brgba?\((?!%)|:\s*(white|black)\b)");
  std::vector<std::string> found;
  for (const auto& [path, text] : sheetTexts()) {
    if (path == "assets/palette.css") continue;
    std::istringstream lines(text);
    std::string rule;
    for (int n = 1; std::getline(lines, rule); ++n)
      if (std::regex_search(rule, cssColour)) found.push_back(path + ":" + std::to_string(n) + ": " + rule);
  }
  const fs::path palette = kSource / "application/platform/ui/palette.hpp";
  for (const auto& file : sourcesUnder(kSource / "application")) {
    if (file == palette) continue;
    const Lexed source = lex(readFile(file));
    const std::string where = fs::relative(file, kSource).string();
    std::istringstream lines(source.code);
    std::string code;
    for (int n = 1; std::getline(lines, code); ++n)
      if (std::regex_search(code, argb)) found.push_back(where + ":" + std::to_string(n) + ": " + code);
    for (const auto& [line, literal] : source.literals)
      if (std::regex_search(literal, cssColour))
        found.push_back(where + ":" + std::to_string(line) + ": \"" + literal + "\"");
  }
  EXPECT_TRUE(found.empty()) << "colours written outside the palette:" << listed(found);
}

// A broken sheet is left out with its reason in the log; the ones after it
// still load, so the screens keep every other look.
TEST(StyleSheetTest, ASheetThatFailsToLoadLeavesTheOthersWorking) {
  const std::string previous = assetRoot();
  char tmpl[] = "/tmp/sv-sheets-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  for (const auto& sheet : ui::styleSheets()) {
    fs::create_directories((root / sheet.path).parent_path());
    fs::copy_file(kSource / sheet.path, root / sheet.path);
  }
  // The first of the areas' sheets broken by a rule GTK cannot read, and a
  // rule only this copy has in the last of them.
  std::ofstream(root / "assets/style/frame.css", std::ios::app) << "\n.broken { colour: nowhere; }\n";
  std::ofstream(root / "assets/focus.css", std::ios::app) << "\n.loaded-after-the-broken-one { min-height: 37px; }\n";
  setAssetRoot(root.string());
  LogCapture log;
  EXPECT_FALSE(ui::loadTheme());
  setAssetRoot(previous);
  fs::remove_all(root);
  EXPECT_TRUE(log.contains("Style sheet assets/style/frame.css left out"));

  uitest::TestWindow win;
  Gtk::Label probe("probe");
  probe.get_style_context()->add_class("loaded-after-the-broken-one");
  win.window.add(probe);
  win.window.show_all();
  int minHeight = 0;
  auto style = probe.get_style_context();
  gtk_style_context_get(style->gobj(), static_cast<GtkStateFlags>(style->get_state()), "min-height", &minHeight,
                        nullptr);
  EXPECT_EQ(minHeight, 37);
}

TEST(StyleSheetTest, ClassesAreAddedBySpacesAndAStateSwitchesOneForTheOther) {
  Gtk::Label label;
  ui::addClasses(label, "  sv-a sv-b  sv-c ");
  auto style = label.get_style_context();
  for (const char* c : {"sv-a", "sv-b", "sv-c"}) EXPECT_TRUE(style->has_class(c)) << c;
  EXPECT_EQ(style->list_classes().size(), 3u) << "an empty name between the spaces";
  struct Case {
    bool state;
    bool on, off;
  };
  for (const Case& c : {Case{true, true, false}, Case{false, false, true}, Case{true, true, false}}) {
    ui::switchClass(label, c.state, "sv-online", "sv-offline");
    EXPECT_EQ(style->has_class("sv-online"), c.on);
    EXPECT_EQ(style->has_class("sv-offline"), c.off);
  }
  ui::switchClass(label, false, "sv-selected");
  EXPECT_FALSE(style->has_class("sv-selected"));
}
