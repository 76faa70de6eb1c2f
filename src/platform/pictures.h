// The built-in pictures, generated at build time by tools/picc from assets/pictures.
#pragma once

#include "platform/sapper_types.h"

// One picture in frame pixels: 8-bit, row-major, width x height bytes, no row padding.
// A picture that does not exist has no pixels (and is drawn as nothing).
struct sapper_picture {
    uint16 width;
    uint16 height;
    const uint8* pixels;
};

inline constexpr int NSPRITES = 120;          // sprite numbers 0..119
inline constexpr int VGATABLE_LEN = 2 * NSPRITES; // picture 2n: image of sprite n, 2n+1: its mask
inline constexpr int ALPHA_FIRST = 32;          // the font covers character codes 32..126
inline constexpr int ALPHA_LEN = 95;
inline constexpr int GLYPH_W = 24;              // frame pixels (3 draw units x 12 rows)
inline constexpr int GLYPH_H = 24;
inline constexpr int TITLE_LEN = 640 * 400;     // inflated size of the title picture
inline constexpr int ICON_W = 64;
inline constexpr int ICON_H = 64;

// Sprite pictures. In an image 0xFF is transparent and any other byte a palette index;
// mask bytes are 0x00 (clear the frame pixel) or 0xFF (keep it).
extern const sapper_picture vgatable[VGATABLE_LEN];
// Font glyphs for codes 32..126 (entry code - 32); values 0, 10, 12 and 15.
extern const sapper_picture ascii2vga[ALPHA_LEN];
// The title picture: a zlib stream that inflates to TITLE_LEN palette indices.
extern const uint8 title_gz[];
extern const uint32 title_gz_len;
// The window icon: 64x64 pixels, 0xAARRGGBB.
extern const uint32 Icon[ICON_W * ICON_H];
