// The four 16-colour palettes of the frame. The picture converter (tools/picc) checks the
// artwork against vga16_pal1, so the table lives in a header of its own with no dependencies.
#pragma once

#include "platform/sapper_types.h"

#include <array>

// One palette entry: red, green and blue, each 0..255.
struct vga_rgb {
    uint8 r;
    uint8 g;
    uint8 b;
    // Compares all three components, so whole palettes compare with std::array's ==, also at
    // compile time.
    friend constexpr bool operator==(const vga_rgb&, const vga_rgb&) = default;
};

using vga_palette = std::array<vga_rgb, 16>;

// Entries are palette indices 0..15, the values a picture's non-transparent bytes select.
inline constexpr vga_palette vga16_pal1 = {{{0, 0, 0},       {0, 0, 128},     {0, 128, 0},     {0, 128, 128},
                                            {128, 0, 0},     {128, 0, 128},   {128, 64, 0},    {128, 128, 128},
                                            {64, 64, 64},    {0, 0, 255},     {0, 255, 0},     {0, 255, 255},
                                            {255, 0, 0},     {255, 0, 255},   {255, 255, 0},   {255, 255, 255}}};

// The intensified form of vga16_pal1: each component is at least the one at the same index there,
// e.g. entry 8 goes from 64,64,64 to 128,128,128.
inline constexpr vga_palette vga16_pal1i = {{{0, 0, 0},       {0, 0, 255},     {0, 255, 0},     {0, 255, 255},
                                             {255, 0, 0},     {255, 0, 255},   {255, 128, 0},   {196, 196, 196},
                                             {128, 128, 128}, {128, 128, 255}, {128, 255, 128}, {128, 255, 255},
                                             {255, 128, 128}, {255, 128, 255}, {255, 255, 128}, {255, 255, 255}}};

// The same sixteen colours as vga16_pal1 in another order; entries 0, 7, 8 and 15 stay, and
// entries 1 to 6 and 9 to 14 are swapped around, e.g. entry 1 here is entry 2 there.
inline constexpr vga_palette vga16_pal2 = {{{0, 0, 0},       {0, 128, 0},     {128, 0, 0},     {128, 64, 0},
                                            {0, 0, 128},     {0, 128, 128},   {128, 0, 128},   {128, 128, 128},
                                            {64, 64, 64},    {0, 255, 0},     {255, 0, 0},     {255, 255, 0},
                                            {0, 0, 255},     {0, 255, 255},   {255, 0, 255},   {255, 255, 255}}};

// Reorders vga16_pal1i in the same way vga16_pal2 reorders vga16_pal1.
inline constexpr vga_palette vga16_pal2i = {{{0, 0, 0},       {0, 255, 0},     {255, 0, 0},     {255, 128, 0},
                                             {0, 0, 255},     {0, 255, 255},   {255, 0, 255},   {196, 196, 196},
                                             {128, 128, 128}, {128, 255, 128}, {255, 128, 128}, {255, 255, 128},
                                             {128, 128, 255}, {128, 255, 255}, {255, 128, 255}, {255, 255, 255}}};

// Palette number 0 or 1 indexes both: normal and intensified.
inline constexpr std::array<const vga_palette*, 2> npalettes = {&vga16_pal1, &vga16_pal2};
inline constexpr std::array<const vga_palette*, 2> ipalettes = {&vga16_pal1i, &vga16_pal2i};
