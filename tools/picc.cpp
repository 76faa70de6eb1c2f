// picc: turns the editable pictures in assets/pictures into the program's picture data.
//
//   picc <pictures-dir> <out-dir>
//
// Reads, relative to <pictures-dir>:
//   sprites.txt         the sprite manifest: one line per sprite number 0..119,
//                         <number> <w> <h> <image> <mask>
//                       w in draw units (the XPM is 8w pixels wide), h in rows (the XPM is 2h
//                       pixels high). <image>: an XPM path, "blank" (all zero) or "same:N" (the
//                       image of sprite N). <mask>: "auto" (clear where the image is opaque,
//                       keep where it is transparent), "zero" (all clear: drawn opaque), an XPM
//                       path (colour None keeps, any other colour clears) or "same:N".
//                       '#' starts a comment.
//   font/<name>.xpm     24x24 glyphs: space, period, colon, underscore, 0..9, A..Z; colours
//                       #000000, #00FF00, #FF0000 and #FFFFFF only.
//   title.xpm           640x400 in the 16 colours of the first palette.
//   icon.xpm            64x64, any #RRGGBB colour, None for see-through.
// Image colours are the 16 colours of the first palette written #RRGGBB, or None (transparent).
// Writes vgagrafx.cpp, alpha.cpp, title_gz.cpp and icon.cpp into <out-dir>.
//
// Only XPM 3 with one or two characters per pixel and the colour key "c" is read. Every
// problem stops the build with "file:line: error: ...".
#include "platform/palettes.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int NSPRITES = 120;
constexpr int GLYPH_SIZE = 24;
constexpr int TITLE_W = 640;
constexpr int TITLE_H = 400;
constexpr int ICON_SIZE = 64;
constexpr int MAX_W_UNITS = 80;  // the whole frame is 80 units wide
constexpr int MAX_H_ROWS = 200;  // and 200 rows high
constexpr int32_t NONE = -1;      // colour None

// The first error stops the tool; main() turns it into the exit status.
struct picc_error {
    std::string text;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& msg)
{
    throw picc_error{file + ":" + std::to_string(line) + ": error: " + msg};
}

std::string hex_colour(int32_t c)
{
    if (c == NONE)
        return "None";
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(c) & 0xFFFFFFu);
    return buf;
}

// ---------------------------------------------------------------------------------------------
// XPM 3 reading

struct xpm_colour {
    int32_t rgb;  // 0xRRGGBB or NONE
    int line;     // where it is defined
    std::string key;
};

struct xpm_image {
    std::string file;
    int width = 0;
    int height = 0;
    std::vector<xpm_colour> colours;
    std::vector<int> pixels; // index into colours, row-major
};

struct c_string {
    std::string text;
    int line;
};

// Collects the string literals of a C source, skipping comments.
std::vector<c_string> c_strings(const std::string& file, const std::string& src)
{
    std::vector<c_string> out;
    int line = 1;
    std::size_t i = 0;
    auto skip_ws = [&] {
        while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i]))) {
            if (src[i] == '\n')
                ++line;
            ++i;
        }
    };
    skip_ws();
    // The header comment must come first: "/* XPM */".
    std::size_t hdr_end = src.find("*/", i);
    if (src.compare(i, 2, "/*") != 0 || hdr_end == std::string::npos ||
        src.substr(i + 2, hdr_end - i - 2).find("XPM") == std::string::npos)
        fail(file, line, "not an XPM 3 file (it must begin with \"/* XPM */\")");
    while (i < src.size()) {
        char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            std::size_t end = src.find("*/", i + 2);
            if (end == std::string::npos)
                fail(file, line, "unterminated comment");
            line += static_cast<int>(std::count(src.begin() + static_cast<long>(i), src.begin() + static_cast<long>(end), '\n'));
            i = end + 2;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n')
                ++i;
        } else if (c == '"') {
            c_string s{{}, line};
            ++i;
            while (true) {
                if (i >= src.size() || src[i] == '\n')
                    fail(file, s.line, "unterminated string");
                if (src[i] == '"')
                    break;
                if (src[i] == '\\' && i + 1 < src.size() && src[i + 1] != '\n') {
                    s.text += src[i + 1];
                    i += 2;
                    continue;
                }
                s.text += src[i++];
            }
            ++i;
            out.push_back(std::move(s));
        } else {
            ++i;
        }
    }
    return out;
}

std::vector<std::string> split_ws(std::string_view s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        std::size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])))
            ++j;
        if (j > i)
            out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::optional<int> parse_int(std::string_view s)
{
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int32_t parse_colour(const std::string& file, int line, const std::string& key, const std::string& v)
{
    if (iequals(v, "None"))
        return NONE;
    if (v.size() == 7 && v[0] == '#' &&
        std::all_of(v.begin() + 1, v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        return static_cast<int32_t>(std::stoul(v.substr(1), nullptr, 16));
    fail(file, line, "colour \"" + v + "\" of pixel '" + key + "' must be written #RRGGBB or None");
}

xpm_image read_xpm(const fs::path& path, const std::string& shown)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        fail(shown, 0, "cannot open the picture file");
    std::stringstream ss;
    ss << f.rdbuf();
    std::vector<c_string> strs = c_strings(shown, ss.str());
    if (strs.empty())
        fail(shown, 1, "no XPM data (no strings found)");

    xpm_image img;
    img.file = shown;
    const c_string& hdr = strs[0];
    std::vector<std::string> v = split_ws(hdr.text);
    if (v.size() < 4)
        fail(shown, hdr.line, "the values line must hold \"<width> <height> <colours> <chars per pixel>\"");
    std::optional<int> w = parse_int(v[0]), h = parse_int(v[1]), nc = parse_int(v[2]), cpp = parse_int(v[3]);
    if (!w || !h || !nc || !cpp)
        fail(shown, hdr.line, "the values line must hold four whole numbers");
    if (*w <= 0 || *h <= 0 || *w > 4096 || *h > 4096)
        fail(shown, hdr.line, "picture size " + v[0] + "x" + v[1] + " is out of range");
    if (*cpp != 1 && *cpp != 2)
        fail(shown, hdr.line, "only 1 or 2 characters per pixel are supported, this file has " + v[3]);
    if (*nc <= 0 || *nc > 256 * 256)
        fail(shown, hdr.line, "colour count " + v[2] + " is out of range");
    bool has_ext = std::find(v.begin(), v.end(), "XPMEXT") != v.end();
    img.width = *w;
    img.height = *h;
    const std::size_t ncol = static_cast<std::size_t>(*nc);
    const std::size_t cp = static_cast<std::size_t>(*cpp);

    if (strs.size() < 1 + ncol)
        fail(shown, strs.back().line, "the file ends inside the colour table");
    std::map<std::string, int> keys;
    for (std::size_t k = 0; k < ncol; ++k) {
        const c_string& s = strs[1 + k];
        if (s.text.size() < cp)
            fail(shown, s.line, "colour line too short");
        std::string key = s.text.substr(0, cp);
        std::vector<std::string> t = split_ws(std::string_view(s.text).substr(cp));
        std::optional<std::string> value;
        for (std::size_t j = 0; j < t.size();) {
            const std::string& kw = t[j];
            bool is_key = kw == "c" || kw == "m" || kw == "s" || kw == "g" || kw == "g4";
            if (!is_key)
                fail(shown, s.line, "unexpected \"" + kw + "\" in the colour line of pixel '" + key + "'");
            std::string val;
            ++j;
            while (j < t.size() && !(t[j] == "c" || t[j] == "m" || t[j] == "s" || t[j] == "g" || t[j] == "g4")) {
                if (!val.empty())
                    val += ' ';
                val += t[j++];
            }
            if (val.empty())
                fail(shown, s.line, "key \"" + kw + "\" without a value in the colour line of pixel '" + key + "'");
            if (kw == "c")
                value = val;
        }
        if (!value)
            fail(shown, s.line, "pixel '" + key + "' has no colour (key \"c\")");
        if (keys.count(key) != 0)
            fail(shown, s.line, "pixel '" + key + "' is defined twice");
        keys[key] = static_cast<int>(img.colours.size());
        img.colours.push_back({parse_colour(shown, s.line, key, *value), s.line, key});
    }

    std::size_t rows_have = strs.size() - 1 - ncol;
    if (rows_have < static_cast<std::size_t>(img.height))
        fail(shown, strs.back().line,
             "the picture has " + std::to_string(rows_have) + " rows, its values line says " + std::to_string(img.height));
    if (!has_ext && rows_have > static_cast<std::size_t>(img.height))
        fail(shown, strs[1 + ncol + static_cast<std::size_t>(img.height)].line,
             "more rows than the values line's height " + std::to_string(img.height));
    img.pixels.reserve(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
    for (int y = 0; y < img.height; ++y) {
        const c_string& s = strs[1 + ncol + static_cast<std::size_t>(y)];
        if (s.text.size() != static_cast<std::size_t>(img.width) * cp)
            fail(shown, s.line,
                 "row " + std::to_string(y + 1) + " has " + std::to_string(s.text.size() / cp) + " pixels, expected " +
                     std::to_string(img.width));
        for (int x = 0; x < img.width; ++x) {
            std::string key = s.text.substr(static_cast<std::size_t>(x) * cp, cp);
            auto it = keys.find(key);
            if (it == keys.end())
                fail(shown, s.line, "pixel '" + key + "' in column " + std::to_string(x + 1) + " has no colour definition");
            img.pixels.push_back(it->second);
        }
    }
    return img;
}

void check_size(const xpm_image& img, int w, int h, const std::string& what)
{
    if (img.width != w || img.height != h)
        fail(img.file, 1,
             what + " must be " + std::to_string(w) + "x" + std::to_string(h) + " pixels, this one is " +
                 std::to_string(img.width) + "x" + std::to_string(img.height));
}

// Converts every pixel through conv(colour) -> byte; conv returns -1 for a colour it refuses,
// which is reported at the line that defines that colour.
template <typename Conv>
std::vector<uint8_t> convert(const xpm_image& img, Conv conv, const std::string& allowed)
{
    std::vector<int> mapped(img.colours.size(), -2);
    std::vector<uint8_t> out;
    out.reserve(img.pixels.size());
    for (int p : img.pixels) {
        int& m = mapped[static_cast<std::size_t>(p)];
        if (m == -2) {
            const xpm_colour& c = img.colours[static_cast<std::size_t>(p)];
            m = conv(c.rgb);
            if (m < 0)
                fail(img.file, c.line, "colour " + hex_colour(c.rgb) + " of pixel '" + c.key + "' is not allowed here (" + allowed + ")");
        }
        out.push_back(static_cast<uint8_t>(m));
    }
    return out;
}

int pal1_index(int32_t rgb)
{
    for (std::size_t i = 0; i < vga16_pal1.size(); ++i) {
        const vga_rgb& e = vga16_pal1[i];
        if (rgb == ((e.r << 16) | (e.g << 8) | e.b))
            return static_cast<int>(i);
    }
    return -1;
}

const std::string PAL1_TEXT = "the 16 game colours: #000000 #000080 #008000 #008080 #800000 #800080 #804000 "
                              "#808080 #404040 #0000FF #00FF00 #00FFFF #FF0000 #FF00FF #FFFF00 #FFFFFF";

std::vector<uint8_t> sprite_image(const xpm_image& img)
{
    return convert(img, [](int32_t c) { return c == NONE ? 0xFF : pal1_index(c); }, PAL1_TEXT + " or None");
}

std::vector<uint8_t> sprite_mask(const xpm_image& img)
{
    return convert(img, [](int32_t c) { return c == NONE ? 0xFF : 0x00; }, "any");
}

std::vector<uint8_t> glyph(const xpm_image& img)
{
    return convert(
        img,
        [](int32_t c) {
            switch (c) {
            case 0x000000: return 0;
            case 0x00FF00: return 10;
            case 0xFF0000: return 12;
            case 0xFFFFFF: return 15;
            default: return -1;
            }
        },
        "#000000, #00FF00, #FF0000 or #FFFFFF");
}

// ---------------------------------------------------------------------------------------------
// The sprite manifest

struct sprite_entry {
    int line = 0;
    int w = 0;
    int h = 0;
    std::string image; // path, "blank" or "same:N"
    std::string mask;  // path, "auto", "zero" or "same:N"
    bool defined = false;
};

struct manifest {
    std::string file;
    int last_line = 0;
    std::vector<sprite_entry> sprites = std::vector<sprite_entry>(NSPRITES);
};

std::optional<int> same_ref(const std::string& s)
{
    if (s.rfind("same:", 0) != 0)
        return std::nullopt;
    std::optional<int> n = parse_int(std::string_view(s).substr(5));
    return n ? n : std::optional<int>(-1);
}

manifest read_manifest(const fs::path& path, const std::string& shown)
{
    std::ifstream f(path);
    if (!f)
        fail(shown, 0, "cannot open the sprite manifest");
    manifest m;
    m.file = shown;
    std::string line;
    int lineno = 0;
    while (std::getline(f, line)) {
        ++lineno;
        std::size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::vector<std::string> t = split_ws(line);
        if (t.empty())
            continue;
        if (t.size() != 5)
            fail(shown, lineno, "expected \"<number> <w> <h> <image> <mask>\", found " + std::to_string(t.size()) + " fields");
        std::optional<int> n = parse_int(t[0]), w = parse_int(t[1]), h = parse_int(t[2]);
        if (!n || *n < 0 || *n >= NSPRITES)
            fail(shown, lineno, "sprite number \"" + t[0] + "\" is not in 0..119");
        if (!w || *w < 1 || *w > MAX_W_UNITS)
            fail(shown, lineno, "width \"" + t[1] + "\" is not in 1..80 draw units");
        if (!h || *h < 1 || *h > MAX_H_ROWS)
            fail(shown, lineno, "height \"" + t[2] + "\" is not in 1..200 rows");
        sprite_entry& e = m.sprites[static_cast<std::size_t>(*n)];
        if (e.defined)
            fail(shown, lineno, "sprite " + t[0] + " is already defined on line " + std::to_string(e.line));
        for (int k = 3; k <= 4; ++k) {
            std::optional<int> r = same_ref(t[static_cast<std::size_t>(k)]);
            if (r && (*r < 0 || *r >= NSPRITES))
                fail(shown, lineno, "\"" + t[static_cast<std::size_t>(k)] + "\" does not name a sprite number 0..119");
        }
        e = {lineno, *w, *h, t[3], t[4], true};
    }
    m.last_line = lineno;
    for (int n = 0; n < NSPRITES; ++n)
        if (!m.sprites[static_cast<std::size_t>(n)].defined)
            fail(shown, lineno, "sprite " + std::to_string(n) + " is missing (every number 0..119 needs a line)");
    return m;
}

struct sprite_builder {
    fs::path dir;
    manifest man;
    std::map<std::string, xpm_image> files;
    std::vector<std::optional<std::vector<uint8_t>>> images = std::vector<std::optional<std::vector<uint8_t>>>(NSPRITES);
    std::vector<std::optional<std::vector<uint8_t>>> masks = std::vector<std::optional<std::vector<uint8_t>>>(NSPRITES);
    std::vector<int> visiting = std::vector<int>(NSPRITES, 0);

    const xpm_image& load(const std::string& rel, const sprite_entry& e, int n)
    {
        auto it = files.find(rel);
        if (it == files.end()) {
            fs::path p = dir / rel;
            if (!fs::is_regular_file(p))
                fail(man.file, e.line, "sprite " + std::to_string(n) + ": picture file \"" + rel + "\" not found");
            it = files.emplace(rel, read_xpm(p, p.string())).first;
        }
        const xpm_image& img = it->second;
        if (img.width != 8 * e.w || img.height != 2 * e.h)
            fail(man.file, e.line,
                 "sprite " + std::to_string(n) + " is " + std::to_string(e.w) + " units x " + std::to_string(e.h) +
                     " rows, so \"" + rel + "\" must be " + std::to_string(8 * e.w) + "x" + std::to_string(2 * e.h) +
                     " pixels; it is " + std::to_string(img.width) + "x" + std::to_string(img.height));
        return img;
    }

    void check_same(int n, int target, const std::string& what)
    {
        const sprite_entry& e = man.sprites[static_cast<std::size_t>(n)];
        const sprite_entry& t = man.sprites[static_cast<std::size_t>(target)];
        if (e.w != t.w || e.h != t.h)
            fail(man.file, e.line,
                 "sprite " + std::to_string(n) + " is " + std::to_string(e.w) + "x" + std::to_string(e.h) + " but its " + what +
                     " same:" + std::to_string(target) + " is " + std::to_string(t.w) + "x" + std::to_string(t.h));
    }

    const std::vector<uint8_t>& image(int n)
    {
        auto& slot = images[static_cast<std::size_t>(n)];
        if (slot)
            return *slot;
        const sprite_entry& e = man.sprites[static_cast<std::size_t>(n)];
        if (visiting[static_cast<std::size_t>(n)] & 1)
            fail(man.file, e.line, "sprite " + std::to_string(n) + ": the \"same:\" references of its image form a loop");
        visiting[static_cast<std::size_t>(n)] |= 1;
        std::vector<uint8_t> out;
        if (e.image == "blank") {
            out.assign(static_cast<std::size_t>(16 * e.w * e.h), 0); // 8w x 2h
        } else if (std::optional<int> r = same_ref(e.image)) {
            check_same(n, *r, "image");
            out = image(*r);
        } else {
            out = sprite_image(load(e.image, e, n));
        }
        slot = std::move(out);
        return *slot;
    }

    const std::vector<uint8_t>& mask(int n)
    {
        auto& slot = masks[static_cast<std::size_t>(n)];
        if (slot)
            return *slot;
        const sprite_entry& e = man.sprites[static_cast<std::size_t>(n)];
        if (visiting[static_cast<std::size_t>(n)] & 2)
            fail(man.file, e.line, "sprite " + std::to_string(n) + ": the \"same:\" references of its mask form a loop");
        visiting[static_cast<std::size_t>(n)] |= 2;
        std::vector<uint8_t> out;
        if (e.mask == "auto") {
            out = image(n);
            for (uint8_t& b : out)
                b = b == 0xFF ? 0xFF : 0x00;
        } else if (e.mask == "zero") {
            out.assign(static_cast<std::size_t>(16 * e.w * e.h), 0);
        } else if (std::optional<int> r = same_ref(e.mask)) {
            check_same(n, *r, "mask");
            out = mask(*r);
        } else {
            out = sprite_mask(load(e.mask, e, n));
        }
        slot = std::move(out);
        return *slot;
    }
};

// ---------------------------------------------------------------------------------------------
// Output

struct blob_pool {
    std::map<std::vector<uint8_t>, std::string> names;
    std::ostringstream defs;
    std::string prefix;

    std::string add(const std::vector<uint8_t>& data)
    {
        auto it = names.find(data);
        if (it != names.end())
            return it->second;
        std::string name = prefix + std::to_string(names.size());
        defs << "const uint8 " << name << "[" << data.size() << "] = {";
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i % 24 == 0)
                defs << "\n    ";
            defs << static_cast<unsigned>(data[i]) << ",";
        }
        defs << "\n};\n";
        names.emplace(data, name);
        return name;
    }
};

void write_file(const fs::path& path, const std::string& text)
{
    // Rewrite only on change, so an unchanged picture set does not rebuild its users.
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str() == text)
            return;
    }
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary);
        o << text;
        if (!o)
            fail(tmp.string(), 0, "cannot write");
    }
    fs::rename(tmp, path);
}

const char* const HEADER = "// Generated by picc from assets/pictures: do not edit.\n#include \"platform/pictures.h\"\n\n";

std::string font_file_name(int code)
{
    if (code == ' ')
        return "space";
    if (code == '.')
        return "period";
    if (code == ':')
        return "colon";
    if (code == '_')
        return "underscore";
    return std::string(1, static_cast<char>(code));
}

bool has_glyph(int code)
{
    return code == ' ' || code == '.' || code == ':' || code == '_' || (code >= '0' && code <= '9') ||
           (code >= 'A' && code <= 'Z');
}

int run(const fs::path& dir, const fs::path& out)
{
    // Sprites.
    sprite_builder sb;
    sb.dir = dir;
    sb.man = read_manifest(dir / "sprites.txt", (dir / "sprites.txt").string());
    blob_pool pool;
    pool.prefix = "pic";
    std::ostringstream table;
    table << "const sapper_picture vgatable[VGATABLE_LEN] = {\n";
    for (int n = 0; n < NSPRITES; ++n) {
        const sprite_entry& e = sb.man.sprites[static_cast<std::size_t>(n)];
        std::string img = pool.add(sb.image(n));
        std::string msk = pool.add(sb.mask(n));
        table << "    {" << 8 * e.w << ", " << 2 * e.h << ", " << img << "}, {" << 8 * e.w << ", " << 2 * e.h << ", " << msk
              << "}, // " << n << "\n";
    }
    table << "};\n";

    // Font.
    blob_pool gpool;
    gpool.prefix = "glyph";
    std::vector<std::string> glyph_names(95);
    for (int code = 32; code <= 126; ++code) {
        if (!has_glyph(code))
            continue;
        fs::path p = dir / "font" / (font_file_name(code) + ".xpm");
        if (!fs::is_regular_file(p))
            fail(p.string(), 0, "glyph for '" + std::string(1, static_cast<char>(code)) + "' not found");
        xpm_image g = read_xpm(p, p.string());
        check_size(g, GLYPH_SIZE, GLYPH_SIZE, "a glyph");
        glyph_names[static_cast<std::size_t>(code - 32)] = gpool.add(glyph(g));
    }
    std::ostringstream font;
    font << "const sapper_picture ascii2vga[ALPHA_LEN] = {\n";
    for (int code = 32; code <= 126; ++code) {
        int src = (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code; // lower case shares the capitals
        const std::string& name = glyph_names[static_cast<std::size_t>(src - 32)];
        if (name.empty())
            font << "    {0, 0, nullptr},";
        else
            font << "    {" << GLYPH_SIZE << ", " << GLYPH_SIZE << ", " << name << "},";
        font << " // " << code << "\n";
    }
    font << "};\n";

    // Title.
    fs::path tp = dir / "title.xpm";
    if (!fs::is_regular_file(tp))
        fail(tp.string(), 0, "title picture not found");
    xpm_image title = read_xpm(tp, tp.string());
    check_size(title, TITLE_W, TITLE_H, "the title picture");
    std::vector<uint8_t> tpix = convert(title, [](int32_t c) { return c == NONE ? -1 : pal1_index(c); }, PAL1_TEXT);
    uLongf zlen = compressBound(static_cast<uLong>(tpix.size()));
    std::vector<uint8_t> z(zlen);
    if (compress2(z.data(), &zlen, tpix.data(), static_cast<uLong>(tpix.size()), Z_BEST_COMPRESSION) != Z_OK)
        fail(tp.string(), 0, "compression failed");
    z.resize(zlen);

    // Icon.
    fs::path ip = dir / "icon.xpm";
    if (!fs::is_regular_file(ip))
        fail(ip.string(), 0, "icon picture not found");
    xpm_image icon = read_xpm(ip, ip.string());
    check_size(icon, ICON_SIZE, ICON_SIZE, "the icon");

    // Everything checked: write.
    fs::create_directories(out);
    write_file(out / "vgagrafx.cpp", std::string(HEADER) + "namespace {\n" + pool.defs.str() + "} // namespace\n\n" + table.str());
    write_file(out / "alpha.cpp", std::string(HEADER) + "namespace {\n" + gpool.defs.str() + "} // namespace\n\n" + font.str());
    std::ostringstream t;
    t << HEADER << "const uint8 title_gz[] = {";
    for (std::size_t i = 0; i < z.size(); ++i)
        t << (i % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(z[i]) << ",";
    t << "\n};\nconst uint32 title_gz_len = " << z.size() << ";\n";
    write_file(out / "title_gz.cpp", t.str());
    std::ostringstream ic;
    ic << HEADER << "const uint32 Icon[ICON_W * ICON_H] = {";
    for (std::size_t i = 0; i < icon.pixels.size(); ++i) {
        int32_t c = icon.colours[static_cast<std::size_t>(icon.pixels[i])].rgb;
        uint32_t argb = c == NONE ? 0u : (0xFF000000u | static_cast<uint32_t>(c));
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X,", argb);
        ic << (i % 8 == 0 ? "\n    " : " ") << buf;
    }
    ic << "\n};\n";
    write_file(out / "icon.cpp", ic.str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: picc <pictures-dir> <out-dir>\n";
        return 2;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const picc_error& e) {
        std::cerr << e.text << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << argv[1] << ":0: error: " << e.what() << "\n";
        return 1;
    }
}
