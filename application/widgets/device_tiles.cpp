/*
 * Turns device records into small face values and paints them with Cairo as grid tiles or list
 * rows, along with the tile that counts streamers. A face goes in through setFace, which stores
 * it, refreshes the accessible texts and the options button, and asks for a redraw; paint then
 * works from the stored face alone. Each height comes from the width or a constant, and the
 * streamer tile's list form also measures its texts. Geometry that painting and the options button
 * both need comes from shared helpers, so a change to one of those moves both.
 */
#include "widgets/device_tiles.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/focus.hpp"
#include "platform/ui/theme.hpp"
#include "translations/translation.hpp"

namespace sv {

namespace {

constexpr const char* kSettingsIcon = "emblem-system-symbolic";

// Geometry of a grid tile's bottom band, from the tile's width.
struct Band {
  // All in pixels; top and the Y values count from the tile's top edge.
  double top, nameY, nameLine, statusY, iconY, iconSize, pad;
};

Band bandFor(int w, int h, bool withIcon) {
  Band b{};
  b.pad = 0.03 * w;
  b.nameLine = std::ceil(0.08 * w * 1.3);
  b.iconSize = withIcon ? 0.12 * w : 0;
  const double gap = 0.02 * w;
  const double height = b.pad + b.nameLine + gap + 2 + (withIcon ? gap + b.iconSize : 0) + b.pad;
  b.top = h - height;
  b.nameY = b.top + b.pad;
  b.statusY = b.nameY + b.nameLine + gap;
  b.iconY = b.statusY + 2 + gap;
  return b;
}

}  // namespace

// The grid widget matches records to existing tiles by this text, so it has to equal the mac that
// deviceFaceOf stores, fallback included.
std::string faceMacOf(const DeviceRecord& record) { return textOf(record, "macAddress", "Unknown"); }

DeviceFace deviceFaceOf(const DeviceRecord& record) {
  DeviceFace f;
  f.mac = faceMacOf(record);
  f.name = textOf(record, "name", "");
  f.deviceType = textOf(record, "deviceType", "Sonvera");
  f.service = textOf(record, "service", "box");
  f.connected = connectedOf(record);
  f.group = textOf(record, "group", "");
  return f;
}

// A "Sonvera" device with any other service leaves the inner block and gets the same picture as an
// unlisted device type.
std::string devicePictureFor(const DeviceFace& f) {
  if (f.deviceType == "SonveraStreamer") return "assets/images/sv_streamer.png";
  if (f.deviceType == "Sonvera") {
    if (f.service == "player") return "assets/images/sv_player.png";
    if (f.service == "box-mini") return "assets/images/sv_mini_kwadrat.png";
  }
  return "assets/images/sonvera_w_kwadracie.png";
}

// Sizes are in pixels: about 46.7 for a streamer, 10 for a connected player and 35 for the rest.
// Unlike the grid picture, a "Sonvera" device with another service has an icon of its own, so the
// last line serves other device types only.
DeviceIcon deviceIconFor(const DeviceFace& f) {
  constexpr double base = 35;
  if (f.deviceType == "SonveraStreamer")
    return {f.connected ? "assets/images/streamer_active.svg" : "assets/images/streamer_inactive.svg", base * 4 / 3};
  if (f.deviceType == "Sonvera") {
    if (f.service == "player")
      return f.connected ? DeviceIcon{"assets/images/player_active.svg", base / 3.5}
                         : DeviceIcon{"assets/images/sonvera_player_hollow.svg", base};
    if (f.service == "box-mini") return {"assets/images/sonvera_active.svg", base};
    return {"assets/images/single-device.svg", base};
  }
  return {f.connected ? "assets/images/sonvera_active.svg" : "assets/images/sonvera_inactive.svg", base};
}

std::string ribbonTextFor(const std::string& group) { return shortenText(group, 14, 11); }

// ---------------------------------------------------------------------------

void DeviceTile::setFace(const DeviceFace& face, bool inGroupView) {
  // Without hasFace_, a first face equal to the default values would be taken for no change, and
  // the tile would never get its focus key or texts.
  if (hasFace_ && face == face_ && inGroupView == inGroupView_) return;
  // Worked out before the fields are overwritten. A new face alone needs no new layout, because
  // neither form's height depends on it.
  const bool relayout = !hasFace_ || inGroupView != inGroupView_;
  face_ = face;
  inGroupView_ = inGroupView;
  hasFace_ = true;
  // Two devices may share a name: the focus finds this one by its MAC, in
  // the grid and in the list alike.
  ui::setFocusKey(*this, "device-" + face_.mac);
  // What the face shows besides the name: the ID line of a row, the
  // ribbon's group of a tile, the offline mark.
  std::string description;
  // A row without a name already has the MAC as its display name, so the ID would only repeat it.
  if (isListRow()) {
    if (!face_.name.empty()) description = "ID: " + face_.mac;
  } else {
    // Said as a group, so that a reader keeps it even when the device's
    // name holds it ("Shop window" in "Shop").
    if (!face_.group.empty()) description = TranslationKey("Accessibility.inGroup", {{"name", face_.group}}).tr();
  }
  if (!face_.connected)
    description += std::string(description.empty() ? "" : ", ") + TranslationKey("Accessibility.offline").tr();
  setAccessibleText(face_.displayName(), description);
  // Group view has no options button, in step with the empty buttonRect there. The closure reads
  // onOptions when pressed, so the action may be assigned after setFace, as the grid widget does.
  if (inGroupView_)
    removeButton();
  else
    setButton(TranslationKey("Accessibility.deviceOptions", {{"name", face_.displayName()}}).tr(),
              [this] { runAction(onOptions, "options"); });
  if (relayout) queue_resize();
  queue_draw();
}

// ---------------------------------------------------------------------------
// Grid tile

Gdk::Rectangle DeviceGridTile::ribbonBand(int w) {
  // The band reaches past the right edge so that its ends are cut off once it is turned about its
  // centre. For w 400 it is 240 long and 45 high, from x 220 to 460 at y 40, with its centre at x
  // 340.
  const int length = static_cast<int>(std::lround(0.6 * w));
  const int height = static_cast<int>(std::lround(0.1125 * w));
  const int right = static_cast<int>(std::lround(1.15 * w));
  return {right - length, static_cast<int>(std::lround(0.1 * w)), length, height};
}

// The same ratio the grid widget hands to its layout; a tile 220 wide is 200 high.
int DeviceGridTile::heightForWidth(int width) const { return static_cast<int>(std::lround(width / 1.1)); }

Gdk::Rectangle DeviceGridTile::buttonRect(int w, int h) const {
  if (inGroupView_) return {};
  // Group view has returned by now, so the band is the one with the icon. At w 200 and h 182 the
  // icon is 24 and the button 32, at x 84 and y 148, four pixels beyond the icon on each side.
  const Band b = bandFor(w, h, true);
  // A little larger than the icon, for the pointer.
  const int size = static_cast<int>(std::lround(b.iconSize)) + 8;
  return {static_cast<int>(std::lround(w / 2.0 - size / 2.0)), static_cast<int>(std::lround(b.iconY)) - 4, size, size};
}

void DeviceGridTile::paint(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
  const double radius = std::min(12.0, 0.08 * w);
  roundedRect(cr, 0, 0, w, h, radius);
  // Stays in force for the rest of the method, so the picture, the ribbon's ends and the bottom
  // band all keep to the rounded corners.
  cr->clip();

  drawPicture(cr, devicePictureFor(face_), 0, 0, w, h, true);

  // Painted before the ribbon and the bottom band, so the veil dims the picture but not them.
  if (!face_.connected) {
    ui::setSourceColour(cr, ui::palette::withAlpha(ui::palette::kBlack, 0x8C));
    cr->paint();
    auto offline = layoutText("OFFLINE", 0.12 * w, Pango::WEIGHT_BOLD, w);
    int tw = 0, th = 0;
    offline->get_pixel_size(tw, th);
    drawCentred(cr, offline, w / 2.0, 0.25 * std::max(0, h - th), ui::palette::kWhite);
  }

  if (!face_.group.empty()) {
    const Gdk::Rectangle band = ribbonBand(w);
    const double cx = band.get_x() + band.get_width() / 2.0, cy = band.get_y() + band.get_height() / 2.0;
    cr->save();
    // Moves the origin to the band's centre, so that the turn happens about it and everything up
    // to restore is placed around 0, 0.
    cr->translate(cx, cy);
    // An eighth of a turn, in radians; clockwise on screen, so the text runs down to the right
    // across the corner.
    cr->rotate(0.785398);
    const double bw = band.get_width(), bh = band.get_height();
    // A soft shadow: the band again, offset and faint, twice.
    for (int i = 2; i >= 1; --i) {
      // The farther copy comes first and is the fainter; the nearer one darkens the part they
      // share.
      ui::setSourceColour(cr, ui::palette::withAlpha(ui::palette::kBlack, i == 2 ? 0x22 : 0x33));
      cr->rectangle(-bw / 2, -bh / 2 + i * 0.006 * w, bw, bh);
      cr->fill();
    }
    ui::setSourceColour(cr, ui::palette::kBrand);
    cr->rectangle(-bw / 2, -bh / 2, bw, bh);
    cr->fill();
    // Only the part of the band inside the tile can show text.
    auto text =
        layoutTurnedText(cr, ribbonTextFor(face_.group), 0.048 * w, Pango::WEIGHT_BOLD, static_cast<int>(bw * 0.72));
    int tw = 0, th = 0;
    text->get_pixel_size(tw, th);
    drawCentred(cr, text, 0, -th / 2.0, ui::palette::kWhite);
    cr->restore();
  }

  // In group view the band is shorter, as no room is kept for the icon.
  const Band b = bandFor(w, h, !inGroupView_);
  ui::setSourceColour(cr, ui::palette::withAlpha(ui::palette::kBlack, 0x99));
  cr->rectangle(0, b.top, w, h - b.top);
  cr->fill();
  auto name = layoutText(face_.displayName(), 0.08 * w, Pango::WEIGHT_BOLD, static_cast<int>(w * 0.92));
  int tw = 0, th = 0;
  name->get_pixel_size(tw, th);
  drawCentred(cr, name, w / 2.0, b.nameY + (b.nameLine - th) / 2.0, ui::palette::kWhite);
  ui::setSourceColour(cr, face_.connected ? ui::palette::kGreen : ui::palette::kRed600);
  cr->rectangle(w * 0.2, b.statusY, w * 0.6, 2);
  cr->fill();
  if (!inGroupView_) {
    // The bare icon size, without the margin buttonRect adds; both are centred on the same point.
    const int size = static_cast<int>(std::lround(b.iconSize));
    drawIcon(cr, kSettingsIcon,
             {static_cast<int>(std::lround(w / 2.0 - size / 2.0)), static_cast<int>(std::lround(b.iconY)), size, size},
             size, ui::palette::kWhite);
  }
}

// ---------------------------------------------------------------------------
// List row

int DeviceListRow::heightForWidth(int) const { return kHeight; }

Gdk::Rectangle DeviceListRow::buttonRect(int w, int) const {
  if (inGroupView_) return {};
  const int side = listSideSpace();
  return {w - side - kListRowButton, kListRowPad + (kListRowBox - kListRowButton) / 2, kListRowButton, kListRowButton};
}

void DeviceListRow::paint(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
  // In a narrow row the side space shrinks first, to zero once the row is no wider than two boxes.
  const int side = std::min(listSideSpace(), std::max(0, (w - 2 * kListRowBox) / 2));
  const DeviceIcon icon = deviceIconFor(face_);
  const double s = icon.size;
  // The grey tint is what marks an offline device whose icon is the same file in both states.
  drawPicture(cr, icon.asset, side + (kListRowBox - s) / 2, kListRowPad + (kListRowBox - s) / 2, s, s, false,
              face_.connected ? std::nullopt : std::optional<std::uint32_t>(ui::palette::kGrey500));

  const int textX = side + kListRowBox + 16;
  const int textRight = w - side - (inGroupView_ ? 0 : kListRowButton + 8);
  // Kept at one or more, since a very narrow row would otherwise give the texts a zero or negative
  // width.
  const int textW = std::max(1, textRight - textX);
  drawListRowTexts(cr, face_.displayName(), face_.name.empty() ? std::string() : "ID: " + face_.mac, textX, textW,
                   face_.connected ? ui::palette::kGreen : ui::palette::kSlate);

  if (!inGroupView_) drawIcon(cr, kSettingsIcon, buttonRect(w, h), 22, ui::palette::kSlate);

  drawListRowDivider(cr, side, w, h);
}

// ---------------------------------------------------------------------------
// Add-streamer tile

AddStreamerTile::AddStreamerTile(bool listForm) : list_(listForm) { updateText(); }

std::string AddStreamerTile::countText() const { return std::to_string(streamers_) + "/" + std::to_string(limit_); }

void AddStreamerTile::setCount(int streamers, long long limit) {
  // updateText fetches the translation again, so comparing titles catches a language change even
  // when the counts are the same.
  const std::string before = title_;
  const bool same = streamers == streamers_ && limit == limit_;
  streamers_ = streamers;
  limit_ = limit;
  updateText();
  if (same && before == title_) return;
  // Only the title asks for a new size: it may wrap to two lines in the list form. A new count is
  // just redrawn.
  if (before != title_) queue_resize();
  queue_draw();
}

void AddStreamerTile::updateText() {
  title_ = AppTranslations::t("Dashboard.addStreamer");
  setAccessibleText(title_,
                    TranslationKey("Accessibility.streamerCount", {{"count", streamers_}, {"limit", limit_}}).tr());
}

int AddStreamerTile::heightForWidth(int width) const {
  if (!list_) return static_cast<int>(std::lround(width / 1.1));
  // Border, inner space, the taller of picture and texts, and space below.
  const int side = listSideSpace();
  // Leaves out both insets of 22, the picture of 50 and the gap of 12, as paint does. The two must
  // agree, or the title could wrap differently from how it was measured.
  const int textW = std::max(1, width - 2 * side - 2 * 22 - 50 - 12);
  auto title = measureText(title_, 16, Pango::WEIGHT_BOLD, textW, false, 2);
  auto count = measureText(countText(), 12, Pango::WEIGHT_NORMAL, textW);
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  title->get_pixel_size(w1, h1);
  count->get_pixel_size(w2, h2);
  // With texts 20 and 15 high, the block is 39, the picture's 50 wins and the tile is 102 high. A
  // title 40 high makes the block 59 and the tile 111.
  return 2 + 20 + std::max(50, h1 + 4 + h2) + 20 + 2 + 8;
}

void AddStreamerTile::paint(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
  if (!list_) {
    // The card inside a margin that leaves its shadow room.
    const double m = 3, radius = std::min(12.0, 0.08 * w);
    ui::setSourceColour(cr, ui::palette::withAlpha(ui::palette::kBlack, 0x26));
    roundedRect(cr, m, m + 2, w - 2 * m, h - 2 * m, radius);
    cr->fill();
    drawOutlinedBox(cr, m + 1, m + 1, w - 2 * m - 2, h - 2 * m - 2, radius);

    const double pic = 0.6 * w;
    auto title = layoutText(title_, 0.08 * w, Pango::WEIGHT_BOLD, static_cast<int>(w * 0.9));
    auto count = layoutText(countText(), 0.072 * w, Pango::WEIGHT_NORMAL, static_cast<int>(w * 0.9));
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    title->get_pixel_size(w1, h1);
    count->get_pixel_size(w2, h2);
    // The picture gives way to the texts. For w 220, h 200 and texts 24 and 21 high, 146.8 is
    // free, so it keeps its 132 and the column is 179.2. A title 48 high leaves 122.8, which
    // becomes the picture's size.
    const double column = std::min<double>(pic, h - h1 - h2 - 0.01 * w - 2 * m) + h1 + 0.01 * w + h2;
    const double picSize = column - h1 - 0.01 * w - h2;
    double y = (h - column) / 2;
    drawPicture(cr, "assets/images/streamer_icon.svg", (w - picSize) / 2, y, picSize, picSize, false);
    y += picSize;
    drawCentred(cr, title, w / 2.0, y, ui::palette::kBrand);
    y += h1 + 0.01 * w;
    drawCentred(cr, count, w / 2.0, y, ui::palette::kGrey500);
    return;
  }
  const auto [side, boxW, boxH] = drawListAddBox(cr, w, h);
  const int textW = std::max(1, static_cast<int>(boxW) - 2 * 22 - 50 - 12);
  auto title = layoutText(title_, 16, Pango::WEIGHT_BOLD, textW, false, 2);
  auto count = layoutText(countText(), 12, Pango::WEIGHT_NORMAL, textW);
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  title->get_pixel_size(w1, h1);
  count->get_pixel_size(w2, h2);
  const int textBlockW = std::max(w1, w2);
  // Both layouts were made for the full text width. Narrowing them to the wider text lines up
  // their left edges and lets the row be centred by what it really shows. Pango takes widths in
  // its own units, hence the scale.
  for (auto& l : {title, count}) {
    l->set_width(textBlockW * PANGO_SCALE);
    l->set_alignment(Pango::ALIGN_LEFT);
  }
  // The row (picture, gap, texts) centred in the box.
  const double rowW = 50 + 12 + textBlockW;
  // With a box 382 wide and texts 120 wide, the row is 182, so it starts 100 into the box; the
  // texts follow 62 further on, past picture and gap.
  const double x = side + (boxW - rowW) / 2;
  const double colH = h1 + 4 + h2;
  drawPicture(cr, "assets/images/streamer_icon.svg", x, (boxH - 50) / 2, 50, 50, false);
  drawAt(cr, title, x + 62, (boxH - colH) / 2, ui::palette::kBrand);
  drawAt(cr, count, x + 62, (boxH - colH) / 2 + h1 + 4, ui::palette::kGrey500);
}

}  // namespace sv
