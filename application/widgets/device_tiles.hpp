// The tiles of the devices grid: a device's picture tile, its list row and
// the add-streamer tile in both forms. Each draws its face from a small
// value read out of the record once, so a rebuild can tell whether a tile
// has to be drawn again at all.
#pragma once

#include <gtkmm.h>

#include <string>

#include "services/devices.hpp"
#include "widgets/tile_view.hpp"

namespace sv {

// What a device's tile shows, read from its record.
struct DeviceFace {
  std::string mac;         // "macAddress"; "Unknown" when absent
  std::string name;        // "name"; empty when absent
  std::string deviceType;  // "Sonvera" when absent
  std::string service;     // "box" when absent
  bool connected = false;  // only the value true
  std::string group;       // "group" as text; empty when absent

  // The name when not empty, else the MAC text.
  const std::string& displayName() const { return name.empty() ? mac : name; }
  bool operator==(const DeviceFace&) const = default;
};

DeviceFace deviceFaceOf(const DeviceRecord& record);
// The face's MAC alone, for keying a record without reading the rest.
std::string faceMacOf(const DeviceRecord& record);
// The picture of a grid tile.
std::string devicePictureFor(const DeviceFace& face);
// The icon of a list row and its size; offline icons are drawn grey.
struct DeviceIcon {
  std::string asset;
  double size;
  bool operator==(const DeviceIcon&) const = default;
};
DeviceIcon deviceIconFor(const DeviceFace& face);
// The ribbon's text: at most 14 characters, longer names cut to 11 and "...".
std::string ribbonTextFor(const std::string& group);

// The base of both device tiles: the face, the record and its place.
class DeviceTile : public TileView {
 public:
  // Draws again only when what it shows changed.
  void setFace(const DeviceFace& face, bool inGroupView);
  const DeviceFace& face() const { return face_; }
  bool inGroupView() const { return inGroupView_; }
  virtual bool isListRow() const = 0;

  std::function<void()> onOptions;  // the settings icon or button

 protected:
  DeviceFace face_;
  bool inGroupView_ = false;
  bool hasFace_ = false;
};

class DeviceGridTile : public DeviceTile {
 public:
  bool isListRow() const override { return false; }
  // The ribbon's band in tile coordinates before its turn: left, top,
  // length and height, for a tile `w` wide.
  static Gdk::Rectangle ribbonBand(int w);

 protected:
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  int heightForWidth(int width) const override;
  Gdk::Rectangle buttonRect(int width, int height) const override;
};

class DeviceListRow : public DeviceTile {
 public:
  bool isListRow() const override { return true; }
  // Every row is this high, whatever it shows.
  static constexpr int kHeight = kListRowPad + kListRowBox + kListRowPad + 1;

 protected:
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  int heightForWidth(int width) const override;
  Gdk::Rectangle buttonRect(int width, int height) const override;
};

// The last item of the devices page: how many streamers out of how many.
class AddStreamerTile : public TileView {
 public:
  explicit AddStreamerTile(bool listForm);
  void setCount(int streamers, long long limit);
  bool listForm() const { return list_; }
  std::string countText() const;

 protected:
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) override;
  int heightForWidth(int width) const override;

 private:
  void updateText();
  bool list_;
  int streamers_ = 0;
  long long limit_ = 0;
  std::string title_;
};

}  // namespace sv
