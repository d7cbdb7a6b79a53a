/*
 * Loads the licence entries once, drops repeats, sorts them and shows each as a card that folds
 * open. initState starts the load; build then shows a spinner, an error text or the list,
 * depending on _isLoading and _loadFailed. A click on a card changes that card's widgets directly
 * and records the new state in _expanded, which a later build reads, so both paths must give a
 * card the same structure. _expanded and the click handlers refer to entries by their position in
 * _licenses, so its order must stay fixed once cards exist.
 */
#include "pages/custom_licenses_page.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <tuple>
#include <utility>

#include "platform/errors.hpp"
#include "platform/log.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/navigator.hpp"
#include "platform/ui/theme.hpp"
#include "platform/ui/widget_tree.hpp"
#include "translations/translation.hpp"
#include "widgets/auth_form_parts.hpp"
#include "widgets/fold_button.hpp"
#include "widgets/templates/tick_animation.hpp"

namespace sv {
namespace {

// The separator goes between parts only: {"a", "b"} with "," gives "a,b", one part comes back
// unchanged and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Serves both as the text on the card and as half of the key in mergeLicenses, so entries count as
// the same text exactly when they would read the same.
std::string licenseText(const LicenseEntry& entry) { return join(entry.paragraphs, "\n\n"); }

}  // namespace

std::vector<LicenseEntry> mergeLicenses(std::vector<LicenseEntry> entries) {
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<LicenseEntry> kept;
  for (auto& entry : entries) {
    // Sorting a copy makes {"b", "a"} and {"a", "b"} share the key "a,b", while the entry itself
    // keeps its own order of names for display.
    auto names = entry.packages;
    std::sort(names.begin(), names.end());
    // A package under two different licences keeps both texts.
    if (seen.emplace(join(names, ","), licenseText(entry)).second) kept.push_back(std::move(entry));
  }
  // In reading order: "atkmm" before "Pango"; names that differ only in
  // case keep a fixed order, capitals first.
  struct Keyed {
    // The sort keys are kept beside the entry so that each name is folded once, not at every
    // comparison.
    std::string folded, joined;
    LicenseEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(kept.size());
  for (auto& entry : kept) {
    std::string joined = join(entry.packages, ",");
    // GLib returns a newly allocated string. It is copied into Keyed before g_free releases it,
    // and `joined` is moved away only after it has been folded.
    gchar* folded = g_utf8_casefold(joined.c_str(), -1);
    keyed.push_back({folded, std::move(joined), std::move(entry)});
    g_free(folded);
  }
  // The folded name decides first and the exact name breaks ties: "GTK" and "gtk" fold alike, then
  // "G" (71) sorts before "g" (103). Entries equal in both, such as one package with two texts,
  // stay in the order they came in, because the sort is stable.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.folded, a.joined) < std::tie(b.folded, b.joined);
  });
  // The entries left in `kept` have been moved from, so they are cleared before the sorted ones
  // are put back.
  kept.clear();
  for (auto& k : keyed) kept.push_back(std::move(k.entry));
  return kept;
}

std::unique_ptr<ui::State> CustomLicensesPage::createState() { return std::make_unique<CustomLicensesPageState>(); }

// Nothing waits for the load here: _isLoading starts as true, so build has a spinner to show until
// _loadLicenses finishes.
void CustomLicensesPageState::initState() { spawn(_loadLicenses(), "licences: load"); }

// A card that was never clicked has no record and counts as closed. Looking it up with find adds
// no record.
bool CustomLicensesPageState::isExpanded(std::size_t index) const {
  auto it = _expanded.find(index);
  return it != _expanded.end() && it->second;
}

Task<void> CustomLicensesPageState::_loadLicenses() {
  std::vector<LicenseEntry> entries;
  bool failed = false;
  try {
    auto collect = LicenseRegistry::collect();
    entries = co_await collect;
  } catch (const CancelledException&) {
    // Cancellation has to pass through before the catch-all below, which would otherwise log it
    // and turn it into a load error.
    throw;
  } catch (...) {
    devLog("Error loading licenses: " + describeError(std::current_exception()));
    failed = true;
  }
  // The page may have gone while the load was suspended; its state must not be changed then.
  if (!mounted()) co_return;
  auto merged = mergeLicenses(std::move(entries));
  // The three fields change together, so build never finds loading finished without the list or
  // the error flag. After a failure the list is empty.
  setState([&] {
    _licenses = std::move(merged);
    _loadFailed = failed;
    _isLoading = false;
  });
}

Gtk::Widget* CustomLicensesPageState::_buildBar() {
  auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  bar->set_name("licenses-bar");
  bar->set_size_request(-1, 48);
  ui::addClasses(*bar, "sv-license-bar");

  auto* back = Gtk::manage(new Gtk::Button());
  back->set_name("back-arrow");
  back->set_relief(Gtk::RELIEF_NONE);
  back->set_valign(Gtk::ALIGN_CENTER);
  back->set_size_request(48, 48);
  back->add(*ui::themeIcon("go-previous-symbolic", 24, "sv-license-back-icon"));
  ui::nameControl(*back, AppTranslations::t("LicensesPage.back"));
  back->signal_clicked().connect([this] {
    if (auto* nav = navigator()) nav->pop();
  });
  bar->pack_start(*back, Gtk::PACK_SHRINK);

  auto* title = ui::makeLabel(AppTranslations::t("LicensesPage.title"), "sv-license-title");
  title->set_name("licenses-title");
  bar->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);

  // An empty box as wide as the back button keeps the title's area in the middle. In a bar 400
  // wide the title gets 48 to 352, centred on 200; without the box it would get 48 to 400, centred
  // on 224.
  auto* balance = Gtk::manage(new Gtk::Box());
  balance->set_size_request(48, -1);
  bar->pack_start(*balance, Gtk::PACK_SHRINK);
  return bar;
}

// The number shown is that of the merged entries, which is the number of cards: one entry that
// covers three packages counts once.
Gtk::Widget* CustomLicensesPageState::_buildInfo() {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  box->set_margin_top(16);
  box->set_margin_bottom(16);
  box->set_margin_start(16);
  box->set_margin_end(16);
  ui::addClasses(*box, "sv-license-info");
  box->pack_start(*ui::themeIcon("dialog-information-symbolic", 24, "sv-license-info-icon"), Gtk::PACK_SHRINK);
  auto* text = ui::makeLabel(AppTranslations::t("LicensesPage.description") + " " + std::to_string(_licenses.size()) +
                                 " " + AppTranslations::t("LicensesPage.packages_info"),
                             "sv-license-info-text", {.xalign = 0, .wrap = true});
  text->set_name("licenses-info");
  box->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

namespace {

void markOpen(Gtk::Widget& w, bool open) { ui::switchClass(w, open, "sv-open"); }

void fillArrow(Gtk::Box& arrow, bool open) {
  // The old icon goes first, since the arrow box is also refilled on each click. Widgets added to
  // a page already on screen start hidden, hence the show_all at the end.
  ui::dropChildren(arrow);
  arrow.pack_start(*ui::themeIcon(open ? "pan-up-symbolic" : "pan-down-symbolic", 20,
                                  open ? "sv-license-arrow-icon sv-open" : "sv-license-arrow-icon"),
                   Gtk::PACK_SHRINK);
  markOpen(arrow, open);
  arrow.show_all();
}

// Built when the card is first opened: some texts run to hundreds of lines.
Gtk::Widget* buildLicenseText(const LicenseEntry& entry) {
  auto* textBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  textBox->set_name("license-text-box");
  textBox->set_margin_start(16);
  textBox->set_margin_end(16);
  textBox->set_margin_bottom(16);
  ui::addClasses(*textBox, "sv-license-text-box");
  auto* text = ui::makeLabel(licenseText(entry), "sv-license-text", {.xalign = 0, .wrapChars = true});
  text->set_name("license-text");
  text->set_selectable(true);
  Pango::AttrList attrs;
  // The line height is a factor, one and a half times the normal one. The list takes ownership of
  // the attribute, so it is not freed here.
  pango_attr_list_insert(attrs.gobj(), pango_attr_line_height_new(1.5));
  text->set_attributes(attrs);
  textBox->pack_start(*text, Gtk::PACK_SHRINK);
  textBox->show_all();
  return textBox;
}

}  // namespace

// A closed card holds one child, the toggle; an open one holds the toggle and then the text. The
// click handler relies on that order and count.
Gtk::Widget* CustomLicensesPageState::_buildCard(std::size_t index) {
  const LicenseEntry& entry = _licenses[index];
  const bool open = isExpanded(index);
  const std::string names = join(entry.packages, ", ");

  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  card->set_margin_bottom(12);
  card->get_style_context()->add_class("sv-license-card");
  markOpen(*card, open);

  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  auto* name = ui::makeLabel(names, "sv-license-name", {.xalign = 0, .wrap = true});
  titles->pack_start(*name, Gtk::PACK_SHRINK);
  const std::size_t n = entry.packages.size();
  auto* count = ui::makeLabel(
      std::to_string(n) + " " +
          AppTranslations::plural(
              static_cast<long long>(n),
              {.one = "LicensesPage.package", .few = "LicensesPage.packages", .many = "LicensesPage.packagesMany"}),
      "sv-license-count", {.xalign = 0});
  titles->pack_start(*count, Gtk::PACK_SHRINK);
  header->pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);

  auto* arrow = Gtk::manage(new Gtk::Box());
  arrow->set_valign(Gtk::ALIGN_CENTER);
  arrow->get_style_context()->add_class("sv-license-arrow");
  fillArrow(*arrow, open);
  header->pack_end(*arrow, Gtk::PACK_SHRINK);

  auto* toggle = Gtk::manage(new FoldButton(open));
  ui::addClasses(*toggle, "sv-license-toggle");
  toggle->add(*header);
  ui::nameControl(*toggle, names);
  // The card changes in place: a rebuild of the whole list would lose the
  // reader's place in it.
  toggle->signal_clicked().connect([this, index, card, arrow, toggle] {
    // The captured widgets all belong to this card's own tree, so they live as long as the button
    // that calls this. The entry is looked up by index at the time of the click.
    const bool nowOpen = !isExpanded(index);
    _expanded[index] = nowOpen;
    toggle->setExpanded(nowOpen);
    markOpen(*card, nowOpen);
    fillArrow(*arrow, nowOpen);
    // Taken before any text is added: one child when the card was closed, two when it was open. On
    // closing, the last child is the text, and the size check keeps the toggle from being removed
    // in its place.
    auto children = card->get_children();
    if (nowOpen)
      card->pack_start(*buildLicenseText(_licenses[index]), Gtk::PACK_SHRINK);
    else if (children.size() > 1)
      ui::dropChild(*card, *children.back());
  });
  card->pack_start(*toggle, Gtk::PACK_SHRINK);
  // A rebuild opens the cards recorded as open, with the text in the same place as the click
  // handler puts it.
  if (open) card->pack_start(*buildLicenseText(entry), Gtk::PACK_SHRINK);
  return card;
}

void CustomLicensesPageState::dispose() { _backKeys.stop(); }

Gtk::Widget* CustomLicensesPageState::build() {
  // Set up ahead of the early returns below, so going back by key also works during loading and
  // after an error. dispose stops it again.
  _backKeys.follow(context(), [this] {
    auto* nav = navigator();
    if (!nav) return false;
    nav->pop();
    return true;
  });
  auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  root->set_name("licenses-page");
  ui::addClasses(*root, "sv-license-page");
  root->pack_start(*_buildBar(), Gtk::PACK_SHRINK);

  if (_isLoading) {
    auto* ring = Gtk::manage(new Gtk::Spinner());
    ring->set_name("licenses-loading");
    ring->set_size_request(36, 36);
    ring->set_halign(Gtk::ALIGN_CENTER);
    ring->set_valign(Gtk::ALIGN_CENTER);
    ui::addClasses(*ring, "sv-license-spinner");
    ring->start();
    root->pack_start(*ring, Gtk::PACK_EXPAND_WIDGET);
    return root;
  }
  // Tested after _isLoading, because _loadFailed is still false while the outcome is unknown.
  if (_loadFailed) {
    auto* error = ui::makeLabel(AppTranslations::t("LicensesPage.loadError"), "", {.wrap = true, .centred = true});
    error->set_name("licenses-error");
    root->pack_start(*error, Gtk::PACK_EXPAND_WIDGET);
    return root;
  }

  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  // There is no sideways scrolling, so the long names and texts in the cards have to wrap to the
  // width available.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_vexpand(true);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->pack_start(*_buildInfo(), Gtk::PACK_SHRINK);
  auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  list->set_margin_start(16);
  list->set_margin_end(16);
  // Every card is built at once, but a closed one without its text. The loop index becomes the
  // card's key in _expanded.
  for (std::size_t i = 0; i < _licenses.size(); ++i) list->pack_start(*_buildCard(i), Gtk::PACK_SHRINK);
  column->pack_start(*list, Gtk::PACK_SHRINK);
  scroller->add(*column);
  root->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  return root;
}

}  // namespace sv
