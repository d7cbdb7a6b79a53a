// Every colour of the program, the same values as assets/palette.css (a
// test keeps the two equal): the sheets use them by name, and code that
// draws for itself (tiles, ribbons, indicators, text attributes) uses these.
#pragma once

#include <cstdint>

namespace sv::ui::palette {

// A colour as 0xAARRGGBB.
using Colour = std::uint32_t;

// `colour` with its alpha replaced by `alpha` (0 clear, 255 opaque).
constexpr Colour withAlpha(Colour colour, std::uint8_t alpha) {
  return (colour & 0x00FFFFFFu) | (static_cast<Colour>(alpha) << 24);
}

// Brand and its tints
inline constexpr Colour kBrand = 0xFF13A6DC;       // the brand blue: filled buttons, links, selection
inline constexpr Colour kActionBlue = 0xFF12A6DC;  // the order and sign-up screens' blue, a step off the brand's
inline constexpr Colour kBrandDark = 0xFF0B7FAB;
inline constexpr Colour kBrandLight = 0xFF8ED0F3;
inline constexpr Colour kBrandPale = 0xFFE3F4FB;
inline constexpr Colour kBluePale = 0xFFE8F4FD;
inline constexpr Colour kPeriwinkle = 0xFFDDE4FF;        // tile backgrounds
inline constexpr Colour kPeriwinklePale = 0xFFE9EEFF;    // banner backgrounds
inline constexpr Colour kPeriwinkleBorder = 0xFFD0D9FF;  // card borders
inline constexpr Colour kFocus = 0xFF0B3A5B;             // the keyboard focus ring (about 11.8:1 on white)

// Greens
inline constexpr Colour kGreen = 0xFF69B75A;  // the second brand colour: online, success, confirm
inline constexpr Colour kGreen50 = 0xFFE8F5E9;
inline constexpr Colour kGreen500 = 0xFF4CAF50;
inline constexpr Colour kGreen700 = 0xFF388E3C;
inline constexpr Colour kGreen900 = 0xFF1B5E20;
inline constexpr Colour kGreenLight = 0xFFA6D8A8;
inline constexpr Colour kSuccessTile = 0xFFEAF7EA;
inline constexpr Colour kRefreshGreen = 0xFF00C853;

// Reds
inline constexpr Colour kRed = 0xFFF44336;  // errors, delete
inline constexpr Colour kRed50 = 0xFFFFEBEE;
inline constexpr Colour kRed400 = 0xFFEF5350;
inline constexpr Colour kRed600 = 0xFFE53935;
inline constexpr Colour kRed700 = 0xFFD32F2F;
inline constexpr Colour kRed900 = 0xFFB71C1C;
inline constexpr Colour kRedLight = 0xFFFDA29B;
inline constexpr Colour kRedPale = 0xFFFEF3F2;
inline constexpr Colour kErrorText = 0xFFB42318;
inline constexpr Colour kFailedRed = 0xFFFF5F54;

// Oranges and yellows
inline constexpr Colour kOrange = 0xFFFF9800;  // warnings
inline constexpr Colour kOrange50 = 0xFFFFF3E0;
inline constexpr Colour kOrange700 = 0xFFF57C00;
inline constexpr Colour kAmber = 0xFFFFC107;
inline constexpr Colour kYellow50 = 0xFFFFFDE7;

// Greys
inline constexpr Colour kWhite = 0xFFFFFFFF;
inline constexpr Colour kGrey50 = 0xFFFAFAFA;
inline constexpr Colour kGrey100 = 0xFFF5F5F5;
inline constexpr Colour kGrey200 = 0xFFEEEEEE;
inline constexpr Colour kGrey300 = 0xFFE0E0E0;  // dividers
inline constexpr Colour kGrey400 = 0xFFBDBDBD;
inline constexpr Colour kGrey500 = 0xFF9E9E9E;
inline constexpr Colour kGrey600 = 0xFF757575;  // secondary text
inline constexpr Colour kGrey700 = 0xFF616161;
inline constexpr Colour kGrey800 = 0xFF424242;
inline constexpr Colour kGrey900 = 0xFF212121;     // primary text
inline constexpr Colour kBackground = 0xFFF2F3F4;  // the pages' background
inline constexpr Colour kBackgroundAlt = 0xFFF1F3F4;
inline constexpr Colour kDisabledFill = 0xFFF5F6F7;
inline constexpr Colour kSendingFill = 0xFFF7F8FA;
inline constexpr Colour kDisabledBorder = 0xFFD0D5DD;
inline constexpr Colour kNeutral91 = 0xFFE8E8E8;
inline constexpr Colour kNeutral82 = 0xFFD0D0D0;
inline constexpr Colour kStonePale = 0xFFD8D9D9;
inline constexpr Colour kStoneLight = 0xFF959696;
inline constexpr Colour kStone = 0xFF7C7D7D;  // the program's own grey: icons, offline, hints
inline constexpr Colour kFaint = 0xFF98A2B3;
inline constexpr Colour kMutedBlueGrey = 0xFF667085;
inline constexpr Colour kNeutral40 = 0xFF666666;
inline constexpr Colour kSlate = 0xFF494B4F;  // dark grey text and bars
inline constexpr Colour kNeutral29 = 0xFF4A4A4A;
inline constexpr Colour kNeutral25 = 0xFF404040;
inline constexpr Colour kNeutral24 = 0xFF3C3C3C;
inline constexpr Colour kNeutral20 = 0xFF333333;
inline constexpr Colour kSnackbar = 0xFF323232;  // message bars
inline constexpr Colour kDeepTeal = 0xFF24423E;
inline constexpr Colour kNeutral12 = 0xFF1F1F1F;  // titles
inline constexpr Colour kNeutral10 = 0xFF1A1A1A;
inline constexpr Colour kLogoInk = 0xFF010101;  // a logo tint a hair above black
inline constexpr Colour kBlack = 0xFF000000;

// Each area's own colours, a section an area (see palette.css).
// -- frame
inline constexpr Colour kNeutral60 = 0xFF999999;  // the dotted line of the server-down picture

struct Named {
  const char* name;  // as in palette.css, without the @
  Colour colour;
};

// Every colour above, for the test that compares it with palette.css.
inline constexpr Named kAll[] = {
    {"sv_brand", kBrand},
    {"sv_action_blue", kActionBlue},
    {"sv_brand_dark", kBrandDark},
    {"sv_brand_light", kBrandLight},
    {"sv_brand_pale", kBrandPale},
    {"sv_blue_pale", kBluePale},
    {"sv_periwinkle", kPeriwinkle},
    {"sv_periwinkle_pale", kPeriwinklePale},
    {"sv_periwinkle_border", kPeriwinkleBorder},
    {"sv_focus", kFocus},
    {"sv_green", kGreen},
    {"sv_green_50", kGreen50},
    {"sv_green_500", kGreen500},
    {"sv_green_700", kGreen700},
    {"sv_green_900", kGreen900},
    {"sv_green_light", kGreenLight},
    {"sv_success_tile", kSuccessTile},
    {"sv_refresh_green", kRefreshGreen},
    {"sv_red", kRed},
    {"sv_red_50", kRed50},
    {"sv_red_400", kRed400},
    {"sv_red_600", kRed600},
    {"sv_red_700", kRed700},
    {"sv_red_900", kRed900},
    {"sv_red_light", kRedLight},
    {"sv_red_pale", kRedPale},
    {"sv_error_text", kErrorText},
    {"sv_failed_red", kFailedRed},
    {"sv_orange", kOrange},
    {"sv_orange_50", kOrange50},
    {"sv_orange_700", kOrange700},
    {"sv_amber", kAmber},
    {"sv_yellow_50", kYellow50},
    {"sv_white", kWhite},
    {"sv_grey_50", kGrey50},
    {"sv_grey_100", kGrey100},
    {"sv_grey_200", kGrey200},
    {"sv_grey_300", kGrey300},
    {"sv_grey_400", kGrey400},
    {"sv_grey_500", kGrey500},
    {"sv_grey_600", kGrey600},
    {"sv_grey_700", kGrey700},
    {"sv_grey_800", kGrey800},
    {"sv_grey_900", kGrey900},
    {"sv_background", kBackground},
    {"sv_background_alt", kBackgroundAlt},
    {"sv_disabled_fill", kDisabledFill},
    {"sv_sending_fill", kSendingFill},
    {"sv_disabled_border", kDisabledBorder},
    {"sv_neutral_91", kNeutral91},
    {"sv_neutral_82", kNeutral82},
    {"sv_stone_pale", kStonePale},
    {"sv_stone_light", kStoneLight},
    {"sv_stone", kStone},
    {"sv_faint", kFaint},
    {"sv_muted_blue_grey", kMutedBlueGrey},
    {"sv_neutral_40", kNeutral40},
    {"sv_slate", kSlate},
    {"sv_neutral_29", kNeutral29},
    {"sv_neutral_25", kNeutral25},
    {"sv_neutral_24", kNeutral24},
    {"sv_neutral_20", kNeutral20},
    {"sv_snackbar", kSnackbar},
    {"sv_deep_teal", kDeepTeal},
    {"sv_neutral_12", kNeutral12},
    {"sv_neutral_10", kNeutral10},
    {"sv_logo_ink", kLogoInk},
    {"sv_black", kBlack},
    // -- frame
    {"sv_neutral_60", kNeutral60},
};

}  // namespace sv::ui::palette
