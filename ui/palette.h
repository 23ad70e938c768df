// The UI's colours.  The painter draws with these and nothing else, and the
// test host reads them back from the window's pixels, so a colour is named
// once, here, as 0xRRGGBB.
#pragma once

#include <cstdint>

namespace quorvel::ui {

struct Colour {
    uint32_t rgb;  // 0xRRGGBB
    constexpr double r() const { return ((rgb >> 16) & 0xff) / 255.0; }
    constexpr double g() const { return ((rgb >> 8) & 0xff) / 255.0; }
    constexpr double b() const { return (rgb & 0xff) / 255.0; }
};

constexpr Colour hex(const uint32_t v) { return {v}; }

namespace palette {

// Dark, with one warm colour for what plays now and one cool colour for
// the notes: the lit step reads from across the room.
constexpr Colour background = hex(0x14161b);
constexpr Colour panel = hex(0x22262f);
constexpr Colour panel_hover = hex(0x2c313c);
constexpr Colour panel_pressed = hex(0x363c49);
constexpr Colour edge = hex(0x3a404d);
constexpr Colour text_main = hex(0xf1f3f7);
constexpr Colour text_dim = hex(0x8b92a1);
constexpr Colour text_off = hex(0x5c6270);
constexpr Colour lane_on = hex(0x1d2129);
constexpr Colour lane_off = hex(0x17191e);
constexpr Colour grid_c = hex(0x3a4150);
constexpr Colour grid_black_key = hex(0x15181e);
constexpr Colour note_bar = hex(0x2a8c82);
constexpr Colour note_cap = hex(0x62e0d0);
constexpr Colour off_bar = hex(0x343944);
constexpr Colour off_cap = hex(0x4f5563);
constexpr Colour lit = hex(0xffc933);
constexpr Colour lit_soft = hex(0x3d3212);
constexpr Colour lit_bar = hex(0xe0a81e);
constexpr Colour lit_cap = hex(0xfff0b3);
constexpr Colour lock_row = hex(0x1e2b23);
constexpr Colour lock_root = hex(0x2c4a35);
constexpr Colour lock_accent = hex(0x7bd88f);
constexpr Colour warn = hex(0xff9f43);
constexpr Colour error_text = hex(0xff7070);
constexpr Colour error_back = hex(0x3a1c20);
constexpr Colour done_text = hex(0x7bd88f);
constexpr Colour select_ring = hex(0xe8ecf4);
// Quorvel MIDI's lanes: an accent's velocity, a condition, a slide.
constexpr Colour accent_text = hex(0xff8fb8);
constexpr Colour condition_text = hex(0x9fb4ff);
constexpr Colour slide_line = hex(0xc7a6ff);
constexpr Colour record_on = hex(0xc8323c);  // the record switch while it records

}  // namespace palette
}  // namespace quorvel::ui
