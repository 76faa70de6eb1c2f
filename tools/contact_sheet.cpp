// contact_sheet: draws every built-in picture into one PNG, for reviewing the art without
// playing. Per sprite number: the image over a checkerboard (transparent shows through), the
// mask (black clears the screen, white keeps it) and the sprite as the game draws it over
// earth. Then the font in the four text colours, the title picture and the window icon.
//
//   contact_sheet_tool out.png
#include "platform/palettes.h"
#include "platform/pictures.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One pixel of the output image, 8 bits per channel.
struct rgb8 {
    uint8 r, g, b;
};

// An in-memory RGB canvas, filled with the background colour first and written out as a PNG at the
// end.
class sheet {
public:
    sheet(int w, int h, rgb8 bg) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), bg) {}

    void put(int x, int y, rgb8 c)
    {
        // Writes outside the canvas are ignored, so blocks near an edge are cut off.
        if (x >= 0 && y >= 0 && x < w_ && y < h_)
            px_[static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x)] = c;
    }
    void block(int x, int y, int s, rgb8 c)
    {
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i)
                put(x + i, y + j, c);
    }
    bool write_png(const char* path) const;

private:
    int w_, h_;
    std::vector<rgb8> px_;
};

// Appends `x` as 4 bytes, high byte first, as PNG stores its numbers.
void be32(std::vector<uint8>& v, uint32 x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<uint8>(x >> s));
}

// A PNG chunk is: the length of the data, the type, the data, then a CRC of the type and data
// together.
void chunk(std::vector<uint8>& out, const char* type, const std::vector<uint8>& data)
{
    be32(out, static_cast<uint32>(data.size()));
    std::vector<uint8> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, static_cast<uint32>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Each row gets a leading filter byte of 0 followed by its RGB bytes. The whole image is deflated
// with zlib at level 6 into a single IDAT chunk.
bool sheet::write_png(const char* path) const
{
    std::vector<uint8> raw;
    raw.reserve(static_cast<std::size_t>(h_) * (1 + 3 * static_cast<std::size_t>(w_)));
    for (int y = 0; y < h_; ++y) {
        raw.push_back(0); // no filter
        for (int x = 0; x < w_; ++x) {
            const rgb8& c = px_[static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x)];
            raw.insert(raw.end(), {c.r, c.g, c.b});
        }
    }
    // `compressBound` gives the worst-case size. The buffer is then cut to the length `compress2`
    // actually wrote.
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8> z(zlen);
    if (compress2(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    z.resize(zlen);
    std::vector<uint8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8> ihdr;
    be32(ihdr, static_cast<uint32>(w_));
    be32(ihdr, static_cast<uint32>(h_));
    // The five bytes are bit depth 8, colour type 2 (truecolour), and compression, filter and
    // interlace all 0.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // A failed `fclose` also counts as failure, since buffered bytes may not have reached the
    // file.
    return std::fclose(f) == 0 && ok;
}

rgb8 pal(int i)
{
    // Only the low four bits are used, so any value maps into the 16-colour palette.
    const vga_rgb& c = vga16_pal1[static_cast<std::size_t>(i & 15)];
    return {c.r, c.g, c.b};
}

rgb8 checker(int x, int y)
{
    // Squares of 4 by 4 pixels alternate between two greys.
    return ((x / 4 + y / 4) & 1) != 0 ? rgb8{0x99, 0x99, 0x99} : rgb8{0x66, 0x66, 0x66};
}

// Labels: digits 0-9 in a 3x5 font.
constexpr std::array<const char*, 10> DIGITS = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                                                "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                                                "111101111101111", "111101111001111"};

// Each digit is 15 characters, read row by row, 3 wide and 5 high. The advance of 4 * scale leaves
// a gap; at scale 2, "12" puts its "2" 8 pixels after its "1".
void label(sheet& s, int x, int y, int n, int scale)
{
    std::string t = std::to_string(n);
    for (char ch : t) {
        const char* g = DIGITS[static_cast<std::size_t>(ch - '0')];
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                if (g[r * 3 + c] == '1')
                    s.block(x + c * scale, y + r * scale, scale, {0xFF, 0xFF, 0xFF});
        x += 4 * scale;
    }
}

uint8 at(const sapper_picture& p, int x, int y)
{
    // Pixels are stored row by row, `width` per row.
    return p.pixels[static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)];
}

constexpr int S = 2;        // sprites and glyphs are drawn twice the frame size
constexpr int PANEL_W = 48; // widest sprite, frame pixels
constexpr int PANEL_H = 36; // tallest sprite
// The label takes 36 pixels, then come three panels of 96 pixels plus an 8-pixel gap each, 348 in
// total.
constexpr int CELL_W = 36 + 3 * (PANEL_W * S + 8);
constexpr int CELL_H = PANEL_H * S + 12;
constexpr int COLS = 4;
// The division rounds up, so a part-filled last row still gets a row.
constexpr int ROWS = (NSPRITES + COLS - 1) / COLS;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: contact_sheet_tool out.png\n");
        return 2;
    }
    const int sprites_h = ROWS * CELL_H + 8;
    const int font_y = sprites_h + 8;
    // Four colours, each with two rows of 20 glyphs.
    const int font_h = 4 * 2 * (GLYPH_H * S + 4) + 8;
    const int title_y = font_y + font_h + 8;
    const int width = COLS * CELL_W + 16;
    // 400 is the title picture's height, drawn at 640 by 400.
    const int height = title_y + 400 + 16;
    sheet s(width, height, {0x20, 0x20, 0x28});

    for (int n = 0; n < NSPRITES; ++n) {
        // The table alternates image and mask: sprite `n` is at 2n, its mask at 2n + 1.
        const sapper_picture& img = vgatable[2 * n];
        const sapper_picture& msk = vgatable[2 * n + 1];
        int cx = 8 + (n % COLS) * CELL_W, cy = 8 + (n / COLS) * CELL_H;
        label(s, cx, cy, n, 2);
        int px = cx + 36;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                uint8 v = at(img, x, y);
                for (int j = 0; j < S; ++j)
                    for (int i = 0; i < S; ++i)
                        s.put(px + x * S + i, cy + y * S + j, v == 0xFF ? checker(x * S + i, y * S + j) : pal(v));
            }
        px += PANEL_W * S + 8;
        for (int y = 0; y < msk.height; ++y)
            for (int x = 0; x < msk.width; ++x)
                s.block(px + x * S, cy + y * S, S, at(msk, x, y) == 0 ? rgb8{0, 0, 0} : rgb8{0xFF, 0xFF, 0xFF});
        px += PANEL_W * S + 8;
        // As drawn over earth: (earth AND mask) OR image where the image is not transparent.
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                // A made-up earth of colour 6, with colour 8 wherever 7x + 13y is a multiple of
                // 17.
                uint8 earth = ((x * 7 + y * 13) % 17 == 0) ? 8 : 6;
                uint8 v = at(img, x, y);
                uint8 out = v == 0xFF ? earth : static_cast<uint8>((earth & at(msk, x, y)) | v);
                s.block(px + x * S, cy + y * S, S, pal(out));
            }
    }

    // The font in colours 0..3: value 10 and 12 are recoloured, as the game does.
    constexpr uint8 shade10[4] = {10, 10, 12, 14};
    constexpr uint8 shade12[4] = {12, 2, 4, 6};
    for (int colour = 0; colour < 4; ++colour) {
        int k = 0;
        for (int code = ALPHA_FIRST; code < ALPHA_FIRST + ALPHA_LEN; ++code) {
            const sapper_picture& g = ascii2vga[code - ALPHA_FIRST];
            // Missing glyphs and lower-case letters are skipped. `k` counts only the glyphs drawn,
            // 20 to a row.
            if (g.pixels == nullptr || (code >= 'a' && code <= 'z'))
                continue;
            int gx = 8 + (k % 20) * (GLYPH_W * S + 4);
            int gy = font_y + (colour * 2 + k / 20) * (GLYPH_H * S + 4);
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) {
                    uint8 v = at(g, x, y);
                    // Only the values 10 and 12 change with the text colour; every other value
                    // keeps its colour.
                    v = v == 10 ? shade10[colour] : v == 12 ? shade12[colour] : v;
                    s.block(gx + x * S, gy + y * S, S, pal(v));
                }
            ++k;
        }
    }

    std::vector<uint8> title(TITLE_LEN);
    uLongf len = TITLE_LEN;
    // The picture must inflate to exactly `TITLE_LEN` bytes. It is read as 640 by 400 palette
    // indices, one byte each.
    if (uncompress(title.data(), &len, title_gz, title_gz_len) != Z_OK || len != TITLE_LEN) {
        std::fprintf(stderr, "contact_sheet_tool: the title picture does not inflate to %d bytes\n", TITLE_LEN);
        return 1;
    }
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            s.put(8 + x, title_y + y, pal(title[static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)]));

    int ix = 8 + 640 + 16;
    for (int y = 0; y < ICON_H * S; ++y)
        for (int x = 0; x < ICON_W * S; ++x) {
            // Each icon pixel is packed with alpha in the top byte, then red, green and blue.
            uint32 p = Icon[(y / S) * ICON_W + x / S];
            uint32 a = p >> 24;
            rgb8 bg = checker(x, y);
            // Blends over the checkerboard: alpha 255 gives the icon colour, 0 gives the
            // checkerboard, and values between mix in proportion.
            auto mix = [a](uint32 fg, uint8 b) { return static_cast<uint8>((fg * a + b * (255 - a)) / 255); };
            s.put(ix + x, title_y + y, {mix((p >> 16) & 0xFF, bg.r), mix((p >> 8) & 0xFF, bg.g), mix(p & 0xFF, bg.b)});
        }

    if (!s.write_png(argv[1])) {
        std::fprintf(stderr, "contact_sheet_tool: cannot write %s\n", argv[1]);
        return 1;
    }
    // The size is printed so the sheet's layout can be checked without opening the file.
    std::printf("contact sheet: %s (%dx%d)\n", argv[1], width, height);
    return 0;
}
