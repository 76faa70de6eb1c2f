// iconpng: writes the window icon (assets/pictures/icon.xpm, as picc converted it) as PNG files
// of the sizes a desktop asks for, for the install.
//
//   iconpng OUT_DIR SIZE...      writes OUT_DIR/SIZExSIZE/sapper.png for every SIZE
//
// Sizes that are whole multiples of the icon are scaled up pixel by pixel, so they stay sharp;
// smaller sizes are averaged (weighted by coverage and by alpha, so see-through pixels do not
// darken the edges).
#include "platform/pictures.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct rgba {
    double r, g, b, a;
};

// Unpacks an icon pixel stored as 0xAARRGGBB and returns its colour premultiplied by alpha, e.g.
// 0x80FF0000 gives a = 128/255 ≈ 0.502 and r ≈ 128, so fully see-through pixels add nothing to any
// colour sum.
rgba icon_at(int x, int y)
{
    uint32_t v = Icon[y * ICON_W + x];
    double a = static_cast<double>(v >> 24) / 255.0;
    return {static_cast<double>((v >> 16) & 0xFF) * a, static_cast<double>((v >> 8) & 0xFF) * a,
            static_cast<double>(v & 0xFF) * a, a};
}

// The icon at size n x n: 8-bit RGBA rows.
std::vector<uint8_t> scaled(int n)
{
    std::vector<uint8_t> out(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4);
    // Above 1 an output pixel covers several icon pixels and averages them; below 1 it lies inside
    // one icon pixel and copies it, which gives the sharp upscale.
    double step = static_cast<double>(ICON_W) / n; // icon pixels per output pixel
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            rgba sum{0, 0, 0, 0};
            double area = 0;
            double x0 = x * step, x1 = (x + 1) * step, y0 = y * step, y1 = (y + 1) * step;
            // Visits every icon pixel overlapping the box [x0,x1) x [y0,y1); the ICON_W and ICON_H
            // bounds keep floating-point rounding at the last edge from reading past the icon.
            for (int sy = static_cast<int>(y0); sy < ICON_H && sy < y1; ++sy)
                for (int sx = static_cast<int>(x0); sx < ICON_W && sx < x1; ++sx) {
                    // Overlap of this icon pixel with the box, e.g. step 2.5 and x = 1 gives x0 =
                    // 2.5 and x1 = 5, so columns 2, 3 and 4 get weights 0.5, 1 and 1.
                    double wx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
                    double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                    double w = wx * wy;
                    rgba p = icon_at(sx, sy);
                    sum.r += p.r * w;
                    sum.g += p.g * w;
                    sum.b += p.b * w;
                    sum.a += p.a * w;
                    area += w;
                }
            uint8_t* o = &out[(static_cast<std::size_t>(y) * static_cast<std::size_t>(n) + static_cast<std::size_t>(x)) * 4];
            // Output alpha is the coverage-weighted mean alpha; an empty box gives 0.
            double a = area > 0 ? sum.a / area : 0;
            // Divides the premultiplied sum by the alpha sum rather than by the area, so colour is
            // averaged only over opaque coverage and edges do not darken; with no alpha at all the
            // colour is 0.
            auto channel = [&](double c) {
                return static_cast<uint8_t>(sum.a > 0 ? std::lround(std::min(255.0, c / sum.a)) : 0);
            };
            o[0] = channel(sum.r);
            o[1] = channel(sum.g);
            o[2] = channel(sum.b);
            o[3] = static_cast<uint8_t>(std::lround(a * 255.0));
        }
    return out;
}

// PNG stores every length and size big-endian.
void be32(std::vector<uint8_t>& v, uint32_t x)
{
    v.insert(v.end(), {static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 8),
                       static_cast<uint8_t>(x)});
}

// Chunk layout is length, type, data, then a CRC computed over the type and data but not the
// length.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    be32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

bool write_png(const std::filesystem::path& path, int n, const std::vector<uint8_t>& pixels)
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < n; ++y) {
        // Each scanline must begin with its filter-type byte.
        raw.push_back(0); // no filter
        auto row = pixels.begin() + static_cast<std::ptrdiff_t>(y) * n * 4;
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(n) * 4);
    }
    // compressBound is the worst-case size; compress2 then writes the real length back into zlen.
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> z(zlen);
    if (compress2(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
        return false;
    z.resize(zlen);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    be32(ihdr, static_cast<uint32_t>(n));
    be32(ihdr, static_cast<uint32_t>(n));
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods, all 0.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose is checked as well, so a buffered write that fails only at flush is still reported.
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: iconpng OUT_DIR SIZE...\n");
        return 2;
    }
    std::filesystem::path out = argv[1];
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        long n = std::strtol(argv[i], &end, 10);
        // Rejects empty text, trailing characters and sizes outside 1..1024.
        if (end == argv[i] || *end != '\0' || n < 1 || n > 1024) {
            std::fprintf(stderr, "iconpng: bad size %s\n", argv[i]);
            return 2;
        }
        std::string size = std::to_string(n) + "x" + std::to_string(n);
        std::error_code ec;
        // Any error is ignored here; if the directory is missing, write_png fails and the error is
        // reported there.
        std::filesystem::create_directories(out / size, ec);
        std::filesystem::path file = out / size / "sapper.png";
        if (!write_png(file, static_cast<int>(n), scaled(static_cast<int>(n)))) {
            std::fprintf(stderr, "iconpng: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
