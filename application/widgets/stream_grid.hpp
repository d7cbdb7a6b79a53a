// The stream catalogue as picture tiles, one section per stream group, from
// which the user picks what a device or group plays. The owner does the
// change when the grid reports a choice; a grid of a grouped device shows
// only the current stream.
//
// A stateful part: the owner mounts it once in a ui::PageHost and hands each
// new set of inputs to update(). Sections and tiles are kept by key across
// rebuilds, and covers load once a tile is first drawn. It does not scroll;
// its owner's scroll area does.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock.hpp"
#include "platform/ui/page.hpp"
#include "services/streams.hpp"
#include "widgets/templates/tick_animation.hpp"
#include "widgets/tile_view.hpp"

namespace sv {

class StreamGrid : public ui::Page {
 public:
  using StreamSelected = std::function<void(const std::string& stream, const std::string& group)>;

  StreamGrid(std::shared_ptr<const StreamCatalogue> streams, StreamSelected onStreamSelected,
             std::optional<std::string> selectedStream, bool locked, bool busy, bool singleDisplay)
      : streams(std::move(streams)),
        onStreamSelected(std::move(onStreamSelected)),
        selectedStream(std::move(selectedStream)),
        locked(locked),
        busy(busy),
        singleDisplay(singleDisplay) {}
  std::unique_ptr<ui::State> createState() override;

  std::shared_ptr<const StreamCatalogue> streams;  // shared with the owner, only read
  StreamSelected onStreamSelected;
  std::optional<std::string> selectedStream;
  bool locked;         // shown, but not usable
  bool busy;           // the owner is applying a change
  bool singleDisplay;  // only the current stream, not the choice

  // Tiles a row for a window this wide: one per 250 px, 2 to 5.
  static int columnsForWidth(int windowWidth);
  static constexpr std::int64_t kSelectionDelayMs = 100;
};

class StreamTile;

class StreamGridState : public ui::StateOf<StreamGrid> {
 public:
  void initState() override;
  void didUpdateWidget(const ui::Page& oldPage) override;
  Gtk::Widget* build() override;
  void dispose() override;

  // What the grid shows; for its owner's tests and the tiles.
  const std::optional<std::string>& hoveredStream() const { return _hoveredStream; }
  const std::optional<std::string>& selectedStream() const { return _selectedStream; }
  const std::optional<std::string>& pendingStream() const { return _pendingStream; }
  bool timerRunning() const { return _selectionTimer.active(); }
  int columns() const { return _columns; }
  // The tile of a stream of a group, nullptr when there is none.
  StreamTile* tileFor(const std::string& group, const std::string& stream) const;
  // The one tile of the single display, nullptr when none is shown.
  StreamTile* singleTile() const { return _single; }

  void _onStreamSelected(const std::string& stream, const std::string& group);
  bool _canSelectStream() const;

 private:
  struct Section;
  void _buildSections();
  void _buildSingle();
  void _setHovered(std::optional<std::string> stream);
  void _refreshTiles();
  int _windowColumns() const;

  std::optional<std::string> _hoveredStream;
  std::optional<std::string> _selectedStream;
  std::optional<std::string> _pendingStream;
  // The stream and group of the tap the timer waits to report.
  std::optional<std::pair<std::string, std::string>> _tapped;
  Timer _selectionTimer;
  int _columns = 2;

  Gtk::Box _root{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _sections{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _bottomSpace;
  Gtk::Box _singleBox{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label _noStream;
  TileLayout _singleLayout;
  StreamTile* _single = nullptr;
  // By group key; each section keeps its tiles by stream key.
  std::map<std::string, std::unique_ptr<Section>> _bySection;
  const StreamCatalogue* _builtFrom = nullptr;
};

// One stream's picture tile.
class StreamTile : public TileView {
 public:
  StreamTile(const StreamInfo& info, bool single);
  ~StreamTile() override;

  struct Look {
    bool selected = false;
    bool emphasised = false;  // pending or hovered, not locked
    bool glow = false;        // pending, not locked
    bool locked = false;
  };
  void setLook(const Look& look);
  const Look& look() const { return look_; }
  // Where the frame's changes stand now, each from 0 (off) to 1 (on); the
  // dark layer is faded out by `shade`.
  struct Frame {
    double border, glow, shade;
  };
  Frame frame() const { return {border_.curved(), glow_.curved(), shade_.curved()}; }
  void setInfo(const StreamInfo& info);
  const StreamInfo& info() const { return info_; }
  std::string coverUrl() const;
  bool coverLoaded() const { return static_cast<bool>(cover_); }
  bool coverFailed() const { return coverFailed_; }

 protected:
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  int heightForWidth(int width) const override { return width / 2; }
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_style_updated() override;
  void on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) override;

 private:
  void animateTo(ui::TickAnimation& animation, bool on);
  void requestCover();
  Task<void> loadCover(std::string url);

  StreamInfo info_;
  bool single_;
  Look look_;
  // The frame's changes: the selection border, the glow and the fading of
  // the dark layer, each eased in and out over 200 ms on the clock.
  ui::TickAnimation border_, glow_, shade_;
  Glib::RefPtr<Gdk::Pixbuf> cover_;
  // The cover as cairo draws it, made once: handing cairo a pixbuf copies
  // its pixels on every paint, and a fade repaints the tile each frame.
  Cairo::RefPtr<Cairo::Surface> coverSurface_, greySurface_;
  // The name laid out at the width of the last paint.
  Glib::RefPtr<Pango::Layout> nameLayout_;
  int nameWidth_ = 0;
  bool coverRequested_ = false, coverFailed_ = false;
  sigc::connection coverIdle_;
  Scope scope_;
};

}  // namespace sv
