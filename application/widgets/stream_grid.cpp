/*
 * Shows a catalogue of streams as groups of picture tiles, or only the selected stream as one
 * tile, and reports a tap to the owner after a short delay. The state keeps a Section per group
 * and reuses sections and tiles over rebuilds; build() picks the view, and _refreshTiles turns
 * selection, waiting tap, hover and lock into a Look per tile. A StreamTile animates between
 * looks, fetches its cover once it is first painted, and draws itself. A tap changes
 * _pendingStream at once but _selectedStream only when the timer fires, so the glow moves ahead of
 * the green border.
 */
#include "widgets/stream_grid.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/labels.hpp"
#include "platform/ui/theme.hpp"
#include "utils/stream_urls.hpp"

namespace sv {
namespace {

constexpr std::uint32_t kSelectedBorder = ui::palette::kGreen;
constexpr std::uint32_t kLockedGrey = ui::palette::kGrey500;
constexpr std::uint32_t kGlowColor = ui::palette::withAlpha(ui::palette::kWhite, 0x7C);
constexpr double kRadius = 15;
constexpr double kBorderWidth = 4;
// How far the halo reaches beyond the tile; paint draws one ring per unit, and on_size_allocate
// widens the clip to fit.
constexpr double kGlowSpread = 7;
constexpr std::int64_t kFrameAnimationMs = 200;
// Covers are decoded no larger than the largest tile needs.
constexpr int kCoverSide = 800;

}  // namespace

// One column for each full 250 of width, from 2 to 5: 1000 gives 4, 499 gives 2 by the lower
// limit, and a width of 0 also gives 2.
int StreamGrid::columnsForWidth(int windowWidth) { return std::clamp(windowWidth / 250, 2, 5); }

std::unique_ptr<ui::State> StreamGrid::createState() { return std::make_unique<StreamGridState>(); }

// ---------------------------------------------------------------------------
// The state

struct StreamGridState::Section {
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label heading;
  TileLayout layout;
  std::map<std::string, StreamTile*> tiles;  // by stream key; owned by the layout
};

void StreamGridState::initState() {
  // Both start equal, which means that no tap is waiting.
  _selectedStream = _pendingStream = widget().selectedStream;
  _columns = _windowColumns();
  if (Gtk::Window* window = context().window()) {
    own(window->signal_size_allocate().connect([this](Gtk::Allocation&) {
      const int columns = _windowColumns();
      // size-allocate fires often while a window is resized; rebuilding only on another column
      // count means that going from 1000 to 1249 costs nothing, and 1250 rebuilds for 5.
      if (columns != _columns) setState([&] { _columns = columns; });
    }));
  }
  _root.pack_start(_sections, Gtk::PACK_SHRINK);
  _root.pack_start(_singleBox, Gtk::PACK_SHRINK);
  _bottomSpace.set_size_request(-1, TileLayout::kBottomSpace);
  // Packed from the end, so it stays below the sections, which are packed from the start and
  // repacked later.
  _sections.pack_end(_bottomSpace, Gtk::PACK_SHRINK);
  // build() alone decides which of the two boxes is visible; without this a show_all on a parent
  // would reveal both.
  _sections.set_no_show_all(true);
  _singleBox.set_no_show_all(true);

  _noStream.set_text("No stream selected");
  _noStream.get_style_context()->add_class("sv-device-no-stream");
  _noStream.set_halign(Gtk::ALIGN_CENTER);
  _noStream.set_margin_top(20);
  _noStream.set_margin_bottom(20);
  _singleBox.pack_start(_noStream, Gtk::PACK_SHRINK);
  _singleLayout.set_halign(Gtk::ALIGN_CENTER);
  _singleBox.pack_start(_singleLayout, Gtk::PACK_SHRINK);
}

// Without a window the width stays 0, which gives the smallest column count.
int StreamGridState::_windowColumns() const {
  int width = 0, height = 0;
  if (Gtk::Window* window = context().window()) window->get_size(width, height);
  return StreamGrid::columnsForWidth(width);
}

// The owner's selection replaces the local one when busy begins or when it has changed. A rebuild
// with the same selection leaves a waiting tap and its glow alone.
void StreamGridState::didUpdateWidget(const ui::Page& oldPage) {
  const auto& old = static_cast<const StreamGrid&>(oldPage);
  const StreamGrid& now = widget();
  if (now.busy && !old.busy) {
    // A change is being applied: a tap still waiting is dropped.
    _selectionTimer.cancel();
    _selectedStream = _pendingStream = now.selectedStream;
  } else if (now.selectedStream != old.selectedStream) {
    _selectedStream = _pendingStream = now.selectedStream;
  }
}

void StreamGridState::dispose() {
  // A tile tapped just before the grid goes already shows as chosen: the
  // owner hears of it, and sends it or not.
  if (!_selectionTimer.active()) return;
  // Stopped before reporting, so that the same tap cannot be reported a second time by the timer.
  _selectionTimer.cancel();
  if (_tapped && _canSelectStream())
    if (auto report = widget().onStreamSelected) report(_tapped->first, _tapped->second);
}

// Asked at the tap, again when the delay ends and once more in dispose, because the owner may lock
// the grid or start a change in between.
bool StreamGridState::_canSelectStream() const {
  const StreamGrid& w = widget();
  return !w.locked && !w.busy && !w.singleDisplay;
}

void StreamGridState::_onStreamSelected(const std::string& stream, const std::string& group) {
  if (!mounted() || !_canSelectStream()) return;
  devLog("streamId: " + stream + ", groupName: " + group);
  // A tap on the stream already chosen reports nothing.
  if (_selectedStream == stream) return;
  _pendingStream = stream;
  _tapped.emplace(stream, group);
  // Shows the glow and emphasis on the tapped tile now; the border waits for the timer.
  _refreshTiles();
  _selectionTimer = Timer::oneShot(StreamGrid::kSelectionDelayMs, [this, stream, group] {
    // The page may have been removed, locked or become busy during the delay, so the conditions
    // are tested afresh.
    if (!mounted() || !_canSelectStream()) return;
    _selectedStream = stream;
    _refreshTiles();
    // The callback is copied out first: the call may lead the owner to replace the widget that
    // holds it. An unset callback is skipped.
    if (auto report = widget().onStreamSelected) report(stream, group);
  });
}

void StreamGridState::_setHovered(std::optional<std::string> stream) {
  // Motion events come in a stream; returning when the tile under the pointer is the same avoids a
  // refresh for each one.
  if (widget().locked || stream == _hoveredStream) return;
  _hoveredStream = std::move(stream);
  _refreshTiles();
}

// Null when either the group or the stream is unknown.
StreamTile* StreamGridState::tileFor(const std::string& group, const std::string& stream) const {
  auto s = _bySection.find(group);
  if (s == _bySection.end()) return nullptr;
  auto t = s->second->tiles.find(stream);
  return t == s->second->tiles.end() ? nullptr : t->second;
}

// With A selected and B just tapped, A keeps the border without glow and B has glow and emphasis
// without border; when the timer fires, B gets the border. Locking turns off glow and emphasis but
// leaves selected, which paint then draws in grey.
void StreamGridState::_refreshTiles() {
  const bool locked = widget().locked;
  for (auto& [group, section] : _bySection) {
    for (auto& [key, tile] : section->tiles) {
      StreamTile::Look look;
      look.locked = locked;
      look.selected = _selectedStream == key;
      look.glow = !locked && _pendingStream == key;
      look.emphasised = !locked && (_pendingStream == key || _hoveredStream == key);
      tile->setLook(look);
    }
  }
}

Gtk::Widget* StreamGridState::build() {
  if (widget().singleDisplay) {
    _sections.hide();
    _singleBox.show();
    _buildSingle();
  } else {
    _singleBox.hide();
    _sections.show();
    _buildSections();
  }
  _root.show();
  return &_root;
}

void StreamGridState::_buildSections() {
  const StreamGrid& w = widget();
  // Static, so that a missing catalogue has the same address on every build and the comparison
  // with _builtFrom below holds.
  static const StreamCatalogue kEmpty;
  const StreamCatalogue& catalogue = w.streams ? *w.streams : kEmpty;

  // Tiles are rebuilt only if the catalogue is another object or its number of groups differs. The
  // contents are not compared, so a change in place with the same count leaves the tiles as they
  // are.
  if (_builtFrom != &catalogue || _bySection.size() != catalogue.size()) {
    std::map<std::string, std::unique_ptr<Section>> kept;
    for (const auto& [group, streams] : catalogue) {
      std::unique_ptr<Section> section;
      if (auto it = _bySection.find(group); it != _bySection.end()) {
        // Leaves a null entry in _bySection, which the clean-up loop below relies on. The box is
        // taken out so that it can be packed again in the new order.
        section = std::move(it->second);
        _sections.remove(section->box);
      } else {
        section = std::make_unique<Section>();
        section->heading.set_halign(Gtk::ALIGN_START);
        section->heading.set_margin_start(TileLayout::kSpace);
        section->heading.set_margin_top(16);
        section->heading.set_line_wrap(true);
        section->heading.get_style_context()->add_class("sv-device-stream-heading");
        section->layout.setBottomSpace(0);
        section->layout.set_margin_bottom(10);
        section->box.pack_start(section->heading, Gtk::PACK_SHRINK);
        section->box.pack_start(section->layout, Gtk::PACK_SHRINK);
        // The handlers may keep this pointer: the Section moves between maps by unique_ptr, so its
        // address stays the same, and the layout that fires them is part of it.
        Section* raw = section.get();
        section->layout.signal_motion_notify_event().connect([this, raw](GdkEventMotion* e) {
          auto* tile = dynamic_cast<StreamTile*>(raw->layout.tileAt(e->x, e->y));
          // A pointer in the gap between tiles finds no tile and clears the hover. Returning false
          // lets the event go on to others.
          _setHovered(tile ? std::optional<std::string>(tile->info().stream) : std::nullopt);
          return false;
        });
        section->layout.signal_leave_notify_event().connect([this](GdkEventCrossing*) {
          _setHovered(std::nullopt);
          return false;
        });
      }
      std::map<std::string, StreamTile*> tiles;
      std::vector<TileView*> order;
      for (const StreamInfo& info : streams) {
        if (tiles.count(info.stream)) continue;  // a look-up by key takes the first
        StreamTile* tile = nullptr;
        // Reusing a tile keeps its loaded cover and the state of its animations, so a refreshed
        // catalogue does not make the grid flicker.
        if (auto t = section->tiles.find(info.stream); t != section->tiles.end()) {
          tile = t->second;
          tile->setInfo(info);
        } else {
          tile = Gtk::manage(new StreamTile(info, false));
          // Copies for the closure; info and group are references into the catalogue, which may be
          // gone when the tap comes.
          const std::string stream = info.stream, key = group;
          tile->onTap = [this, stream, key] { _onStreamSelected(stream, key); };
        }
        tiles.emplace(info.stream, tile);
        order.push_back(tile);
      }
      section->layout.setTiles(order);
      section->tiles = std::move(tiles);
      kept.emplace(group, std::move(section));
    }
    // What is still non-null was not taken over, so its group is no longer in the catalogue; its
    // box must leave the parent before the map drops it.
    for (auto& [group, section] : _bySection)
      if (section) _sections.remove(section->box);
    _bySection = std::move(kept);
    // In catalogue order, the bottom space last.
    for (const auto& [group, streams] : catalogue) _sections.pack_start(_bySection[group]->box, Gtk::PACK_SHRINK);
    _builtFrom = &catalogue;
  }
  // Runs on every build, also when the tiles were kept, since the lock and the column count change
  // without a new catalogue.
  for (const auto& [group, section] : _bySection) {
    section->heading.set_text(displayStreamGroupName(group, catalogue));
    ui::switchClass(section->heading, w.locked, "sv-device-stream-heading-locked");
    section->layout.setGrid(_columns, 2.0);
    // The parent is shown with a plain show(), which does not reach its children, so new sections
    // and their tiles are made visible here.
    section->box.show_all();
  }
  _sections.set_opacity(w.locked ? 0.5 : 1.0);
  _bottomSpace.show();
  _refreshTiles();
}

void StreamGridState::_buildSingle() {
  const StreamGrid& w = widget();
  // Points into the catalogue and is used only during this call; the tile keeps its own copy of
  // the info.
  const StreamInfo* current = nullptr;
  if (w.streams && _selectedStream) {
    for (const auto& [group, streams] : *w.streams) {
      for (const StreamInfo& info : streams)
        if (info.stream == *_selectedStream) {
          current = &info;
          break;
        }
      // Leaves the outer loop as well, so the first match in catalogue order wins.
      if (current) break;
    }
  }
  if (!current) {
    _singleLayout.setTiles({});
    // Reset along with the layout's tiles, so that a later build makes a new tile instead of using
    // one the layout has let go.
    _single = nullptr;
    _singleLayout.hide();
    _noStream.show();
    return;
  }
  _noStream.hide();
  // The same stream in the same group keeps its tile and cover; anything else gets a fresh tile,
  // which setTiles below puts in place of the old one.
  if (_single && _single->info().stream == current->stream && _single->info().group == current->group) {
    _single->setInfo(*current);
  } else {
    _single = Gtk::manage(new StreamTile(*current, true));
  }
  // One column of a 400 x 200 tile with 20 around it; a tap does nothing.
  _singleLayout.setGrid(1, 2.0);
  // The layout's own kSpace counts towards the 20, so only the difference is added here and in the
  // top margin.
  _singleLayout.setBottomSpace(20 - TileLayout::kSpace);
  _singleLayout.set_size_request(400 + 2 * TileLayout::kSpace, -1);
  _singleLayout.set_margin_top(20 - TileLayout::kSpace);
  _singleLayout.setTiles({_single});
  StreamTile::Look look;
  look.selected = look.glow = true;
  _single->setLook(look);
  _singleLayout.show();
  _single->show();
}

// ---------------------------------------------------------------------------
// A tile

StreamTile::StreamTile(const StreamInfo& info, bool single)
    : info_(info),
      single_(single),
      border_(kFrameAnimationMs, ui::easeInOutCurve),
      glow_(kFrameAnimationMs, ui::easeInOutCurve),
      shade_(kFrameAnimationMs, ui::easeInOutCurve) {
  setAccessibleText(displayStreamNameFromInfo(info_), displayStreamGroupNameFromInfo(info_));
  setSelectable(true, false);
  for (ui::TickAnimation* a : {&border_, &glow_, &shade_}) {
    // A tick only asks for a redraw; paint reads the current values of all three animations
    // together.
    a->onTick = [this](double) { queue_draw(); };
    a->attach(*this);
  }
}

// The animations tick on this widget; they stop with it.
StreamTile::~StreamTile() {
  // The idle handler captures this, so it must not be left to run after the tile is gone.
  coverIdle_.disconnect();
  for (ui::TickAnimation* a : {&border_, &glow_, &shade_}) a->detach();
}

std::string StreamTile::coverUrl() const { return buildStreamCoverUrl(info_.group, info_.stream); }

void StreamTile::setInfo(const StreamInfo& info) {
  if (info == info_) return;
  // The cover address is built from group and stream alone, so other changes to the info keep the
  // picture.
  const bool sameCover = info.group == info_.group && info.stream == info_.stream;
  info_ = info;
  setAccessibleText(displayStreamNameFromInfo(info_), displayStreamGroupNameFromInfo(info_));
  if (!sameCover) {
    // Drops the waiting request first, then the running load, so that a late picture of the old
    // stream cannot land on the new one. Clearing coverRequested_ makes the next paint ask again.
    coverIdle_.disconnect();
    scope_.cancel();
    cover_.reset();
    coverSurface_.clear();
    greySurface_.clear();
    coverRequested_ = coverFailed_ = false;
  }
  queue_draw();
}

void StreamTile::setLook(const Look& look) {
  if (look.selected == look_.selected && look.emphasised == look_.emphasised && look.glow == look_.glow &&
      look.locked == look_.locked)
    return;
  const Look old = look_;
  look_ = look;
  if (look_.selected != old.selected) animateTo(border_, look_.selected);
  setSelectable(true, look_.selected);
  if (look_.glow != old.glow) animateTo(glow_, look_.glow);
  if (look_.emphasised != old.emphasised) animateTo(shade_, look_.emphasised);
  // The lock has no animation of its own, so a redraw is enough; the other changes go through
  // animateTo.
  if (look_.locked != old.locked) queue_draw();
}

void StreamTile::animateTo(ui::TickAnimation& animation, bool on) {
  if (!get_mapped()) {
    // Nothing to watch: it takes the new look at once.
    animation.stop();
    animation.setValue(on ? 1 : 0);
    return;
  }
  if (on)
    animation.forward();
  else
    animation.reverse();
  queue_draw();
}

void StreamTile::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Widget::on_size_allocate(allocation);
  // The border and the glow lie outside the tile's own box.
  const int out = static_cast<int>(std::ceil(std::max(kBorderWidth, kGlowSpread)));
  Gtk::Allocation clip(allocation.get_x() - out, allocation.get_y() - out, allocation.get_width() + 2 * out,
                       allocation.get_height() + 2 * out);
  set_clip(clip);
}

// A new font or screen lays the name out again.
void StreamTile::on_style_updated() {
  TileView::on_style_updated();
  nameLayout_.reset();
}

void StreamTile::on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) {
  TileView::on_screen_changed(previous);
  nameLayout_.reset();
}

void StreamTile::requestCover() {
  if (coverRequested_) return;
  // Set before the request runs, so repeated paints schedule it once. It stays set after a
  // failure, so a cover is not tried again until setInfo brings another stream.
  coverRequested_ = true;
  // After the frame that first shows the tile: a fetch is no part of
  // drawing it.
  coverIdle_ = Glib::signal_idle().connect(
      [this] {
        // The task belongs to scope_, through which setInfo can cancel it; returning false makes
        // the idle handler run once.
        scope_.spawn(loadCover(coverUrl()), "stream cover");
        return false;
      },
      Glib::PRIORITY_LOW);
}

Task<void> StreamTile::loadCover(std::string url) {
  try {
    auto picture = co_await ui::fetchNetworkPicture(url, kCoverSide);
    cover_ = picture;
    // Both surfaces are derived from the cover and are made anew from this one at the next paint.
    coverSurface_.clear();
    greySurface_.clear();
  } catch (const std::exception& e) {
    devLog("Stream cover could not be loaded: " + withoutQuery(url) + " (" + e.what() + ")");
    coverFailed_ = true;
  }
  queue_draw();
}

// Paints from back to front. Halo and border are filled as whole rounded shapes, and the picture
// then covers their middle, so only the rims remain visible.
void StreamTile::paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  // Asking from paint means that a tile which is never drawn loads no cover.
  requestCover();
  const auto [border, glow, shade] = frame();

  if (glow > 0 && !look_.locked) {
    // A soft white halo: rings of falling strength out to the spread.
    for (int i = static_cast<int>(kGlowSpread); i >= 1; --i) {
      roundedRect(cr, -i, -i, width + 2.0 * i, height + 2.0 * i, kRadius + i);
      // Works out to about 0.19 for the innermost ring and 0.03 for the outermost at full glow.
      // The rings overlap, so next to the tile all seven add up and at the edge of the halo only
      // one is left.
      const double alpha = ((kGlowColor >> 24) / 255.0) * glow * (1.0 - (i - 1) / kGlowSpread) / 2.5;
      ui::setSourceColour(cr, ui::palette::kWhite, alpha);
      cr->fill();
    }
  }
  if (border > 0) {
    roundedRect(cr, -kBorderWidth, -kBorderWidth, width + 2 * kBorderWidth, height + 2 * kBorderWidth,
                kRadius + kBorderWidth);
    const std::uint32_t c = look_.locked ? kLockedGrey : kSelectedBorder;
    // The animation value serves as opacity, so the border fades in and out at a fixed width.
    ui::setSourceColour(cr, c, border);
    cr->fill();
  }

  cr->save();
  roundedRect(cr, 0, 0, width, height, kRadius);
  cr->clip();
  // A white ground for covers with transparent parts, which would otherwise show the border's
  // fill.
  ui::setSourceColour(cr, ui::palette::kWhite);
  cr->paint();
  if (cover_) {
    // One cached surface for each lock state, made when first needed, so locking and unlocking
    // does not convert the picture every time.
    auto& surface = look_.locked ? greySurface_ : coverSurface_;
    if (!surface) {
      Glib::RefPtr<Gdk::Pixbuf> picture = cover_;
      if (look_.locked) {
        // The copy is only the target of the right size; writing the grey version into it leaves
        // cover_ in colour for the unlocked tile.
        picture = cover_->copy();
        cover_->saturate_and_pixelate(picture, 0.0f, false);
      }
      // The final true says that the reference from the GDK call is taken over; with false an
      // extra one would be added and the surface would leak.
      surface = Cairo::RefPtr<Cairo::Surface>(
          new Cairo::Surface(gdk_cairo_surface_create_from_pixbuf(picture->gobj(), 1, nullptr), true));
    }
    const double pw = cover_->get_width(), ph = cover_->get_height();
    // The larger ratio fills the whole tile and the rest is cropped: a picture of 800 x 800 on 400
    // x 200 is scaled by 0.5 to 400 x 400 and moved up by 100.
    const double scale = std::max(width / pw, height / ph);
    cr->save();
    cr->translate((width - pw * scale) / 2, (height - ph * scale) / 2);
    cr->scale(scale, scale);
    cr->set_source(surface, 0, 0);
    cr->paint();
    cr->restore();
  } else {
    ui::setSourceColour(cr, ui::palette::kGrey300);
    cr->paint();
    drawIcon(cr, "image-x-generic-symbolic", Gdk::Rectangle(0, 0, width, height / 2), 32, kLockedGrey);
  }
  // Darkens the cover behind the name. In the grid it fades from 0.5 to nothing as the tile
  // becomes emphasised, with 0.25 halfway; the single tile keeps a constant 0.3.
  const double layer = single_ ? 0.3 : 0.5 * (1.0 - shade);
  if (layer > 0) {
    ui::setSourceColour(cr, ui::palette::kBlack, layer);
    cr->paint();
  }
  // Ends the rounded clip before the name is drawn.
  cr->restore();

  constexpr int kTextSide = 12;
  // Never below 1, even for a tile narrower than the two margins.
  const int nameWidth = std::max(1, width - 2 * kTextSide);
  const std::string text = displayStreamNameFromInfo(info_);  // follows the language
  // The layout is kept between frames and made anew when the width or the text changes, or after a
  // style or screen change has reset it.
  if (!nameLayout_ || nameWidth != nameWidth_ || text != nameLayout_->get_text().raw()) {
    nameLayout_ = layoutText(text, 18, Pango::WEIGHT_BOLD, nameWidth, true, 2);
    nameWidth_ = nameWidth;
  } else {
    noteDrawn(nameLayout_);
  }
  const auto& name = nameLayout_;
  int tw = 0, th = 0;
  name->get_pixel_size(tw, th);
  // The layout centres each line within its width.
  const double x = kTextSide, y = (height - th) / 2.0;
  // The outline comes before the white name, which covers the inner half of the stroke and leaves
  // about 1.5 of black around the letters. It keeps them readable where the dark layer fades away.
  if (look_.emphasised && !single_) {
    cr->save();
    cr->move_to(x, y);
    pango_cairo_layout_path(cr->cobj(), name->gobj());
    cr->set_line_width(3);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    ui::setSourceColour(cr, ui::palette::kBlack);
    cr->stroke();
    cr->restore();
  }
  drawAt(cr, name, x, y, look_.locked ? kLockedGrey : ui::palette::kWhite);
}

}  // namespace sv
