// The draw interface on the 8-bit frame, the window and the display thread, headless.
#include "platform/draw_api.h"
#include "platform/ini.h"
#include "platform/palettes.h"
#include "platform/pictures.h"
#include "platform/sdl_vid.h"

#include "test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Frame dimensions in pixels. Throughout the tests, a draw coordinate (x, y) lands at frame pixel
// (2x, 2y).
constexpr int W = VGA_FRAME_W;
constexpr int H = VGA_FRAME_H;

// Row-major index into the writable frame. There is no bounds check, so callers stay inside W by
// H.
uint8& px(int fx, int fy)
{
    return vga_frame_for_test()[fy * W + fx];
}

// A frame with every pixel non-zero and most of them distinct from their neighbours.
void fill_pattern()
{
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            px(x, y) = static_cast<uint8>(1 + (x * 3 + y * 5) % 15);
}

std::vector<uint8> frame_copy()
{
    // A snapshot of all W * H frame bytes, for comparing before and after a draw.
    return {vga_frame(), vga_frame() + W * H};
}

// Flattens 16 entries into 48 bytes in r, g, b order, the same layout vga_frame_palette returns.
std::array<uint8, 48> bytes_of(const vga_palette& p)
{
    std::array<uint8, 48> out{};
    for (std::size_t i = 0; i < 16; ++i) {
        out[3 * i] = p[i].r;
        out[3 * i + 1] = p[i].g;
        out[3 * i + 2] = p[i].b;
    }
    return out;
}

// What a glyph value becomes in text colour c (0..3).
uint8 recoloured(uint8 v, int c)
{
    constexpr uint8 t10[4] = {10, 10, 12, 14};
    constexpr uint8 t12[4] = {12, 2, 4, 6};
    // Only glyph values 10 and 12 change. For example, colour 1 keeps 10 and turns 12 into 2,
    // while colour 0 leaves both as they are. Every other value passes through.
    return v == 10 ? t10[c] : v == 12 ? t12[c] : v;
}

// The size a sprite number is stored at, in draw units and rows.
int units_w(int n)
{
    // vgatable holds each sprite as an image at 2n followed by its mask at 2n + 1. Pixel width / 8
    // gives draw units and height / 2 gives rows, so a 32 by 30 picture is 4 units by 15 rows.
    return vgatable[2 * n].width / 8;
}
int rows_h(int n)
{
    return vgatable[2 * n].height / 2;
}

// Drawing needs no window: the frame exists from the start.
class DrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Selects the VGA operations, palette 0 and a cleared frame. ginit is never called, so no
        // window is opened.
        vga_select();
        ddap->gpal(0);
        ddap->gclear();
    }
    void TearDown() override { graphicsoff(); }
};

TEST_F(DrawTest, GetpixOutsideTheScreenIsFF)
{
    // Each of these lies just past an edge or far outside it. -32768 is the int16 minimum.
    for (auto [x, y] : {std::pair{320, 0}, {0, 200}, {-1, 0}, {0, -1}, {320, 200}, {-32768, 5}})
        EXPECT_EQ(ddap->ggetpix(static_cast<int16>(x), static_cast<int16>(y)), 0xFF) << x << "," << y;
    EXPECT_EQ(ddap->ggetpix(319, 199), 0);
}

TEST_F(DrawTest, GetpixReportsBlockColumnsMaskedWithEE)
{
    // ggetpix reads an 8-column by 2-row frame block starting at (2x, 2y). Column k sets bit 0x80
    // >> k, and the result is masked with 0xEE, so columns 3 and 7 never show.
    struct {
        int col; // frame column within the 8-pixel block
        int row; // 0 or 1
        int expect;
    } cases[] = {{0, 0, 0x80}, {0, 1, 0x80}, {1, 0, 0x40}, {2, 1, 0x20}, {3, 0, 0x00},
                 {4, 0, 0x08}, {5, 1, 0x04}, {6, 0, 0x02}, {7, 1, 0x00}};
    for (const auto& c : cases) {
        ddap->gclear();
        // Draw point (40, 50) is frame block columns 80 to 87 and rows 100 to 101.
        px(2 * 40 + c.col, 2 * 50 + c.row) = 9;
        EXPECT_EQ(ddap->ggetpix(40, 50), c.expect) << "column " << c.col << " row " << c.row;
    }
    // Rows above and below the block do not count.
    ddap->gclear();
    // Rows 99 and 102 sit just above and just below the block's two rows.
    px(80, 99) = 9;
    px(80, 102) = 9;
    EXPECT_EQ(ddap->ggetpix(40, 50), 0);
}

TEST_F(DrawTest, GetpixAtTheRightEdgeDoesNotWrapIntoTheNextRow)
{
    // The block of x = 319 runs past the frame's last column; those columns read as empty.
    px(0, 1) = 5;
    px(0, 2) = 5;
    EXPECT_EQ(ddap->ggetpix(319, 0), 0);
    px(639, 0) = 5;
    // Column 639 is block column 1, hence 0x40.
    EXPECT_EQ(ddap->ggetpix(319, 0), 0x40);
}

TEST_F(DrawTest, GclearZeroesTheFrame)
{
    fill_pattern();
    ddap->gclear();
    std::vector<uint8> f = frame_copy();
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](uint8 v) { return v == 0; }));
}

TEST_F(DrawTest, GtitleShowsTheInflatedTitle)
{
    std::vector<uint8> expect(TITLE_LEN);
    uLongf len = TITLE_LEN;
    // The inflated title must fill exactly TITLE_LEN bytes. gtitle's frame is compared against
    // this independent decompression.
    ASSERT_EQ(uncompress(expect.data(), &len, title_gz, title_gz_len), Z_OK);
    ASSERT_EQ(len, static_cast<uLongf>(TITLE_LEN));
    ddap->gtitle();
    EXPECT_EQ(frame_copy(), expect);
    EXPECT_TRUE(std::all_of(expect.begin(), expect.end(), [](uint8 v) { return v < 16; }));
}

// --- Text ---------------------------------------------------------------------------------

TEST_F(DrawTest, GwriteCodesWithoutGlyphDrawNothing)
{
    // Codes below the glyph range, punctuation without a glyph, codes past it, and a negative
    // code. The frame hash must not change for any of them.
    for (int code : {0, 31, 33, 127, 200, -5, int{'!'}, int{'~'}, int{'{'}}) {
        fill_pattern();
        uint32 before = vga_frame_hash();
        ddap->gwrite(100, 50, static_cast<int16>(code), 0);
        EXPECT_EQ(vga_frame_hash(), before) << "code " << code;
    }
}

TEST_F(DrawTest, GwriteLowerCaseUsesTheCapitals)
{
    for (char c = 'a'; c <= 'z'; ++c) {
        ddap->gclear();
        // Draws the capital into a cleared frame and records its hash. Then the lower-case letter
        // is drawn at the same place and colour for comparison.
        ddap->gwrite(12, 24, static_cast<int16>(c - 'a' + 'A'), 2);
        uint32 upper = vga_frame_hash();
        ddap->gclear();
        ddap->gwrite(12, 24, c, 2);
        EXPECT_EQ(vga_frame_hash(), upper) << c;
    }
}

TEST_F(DrawTest, GwriteRecoloursShades10And12)
{
    // Each glyph is a 24 by 24 picture indexed by character minus 32. It lands at frame (2x, 2y),
    // here (80, 60).
    for (char ch : std::string("0AZ:_.8")) {
        const sapper_picture& g = ascii2vga[ch - 32];
        ASSERT_NE(g.pixels, nullptr) << ch;
        ASSERT_EQ(g.width, 24);
        ASSERT_EQ(g.height, 24);
        // The glyph is redrawn in every colour. Ending with colour 0 again checks that the earlier
        // recolourings left the stored glyph unchanged.
        for (int c : {0, 1, 2, 3, 0}) { // colour 0 again: the cached glyph was not recoloured
            fill_pattern();
            ddap->gwrite(40, 30, ch, static_cast<int16>(c));
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x)
                    ASSERT_EQ(px(80 + x, 60 + y), recoloured(g.pixels[y * 24 + x], c)) << ch << " colour " << c << " at " << x
                                                                                    << "," << y;
            EXPECT_EQ(px(79, 60), static_cast<uint8>(1 + (79 * 3 + 60 * 5) % 15)); // left of the cell untouched
            EXPECT_EQ(px(104, 60), static_cast<uint8>(1 + (104 * 3 + 60 * 5) % 15)); // right of it
        }
    }
}

TEST_F(DrawTest, GwriteSpaceErases)
{
    fill_pattern();
    // A space fills its 24 by 24 cell with 0, whatever the pattern held.
    ddap->gwrite(0, 0, ' ', 1);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(px(x, y), 0);
}

TEST_F(DrawTest, GwritePastTheTextAreaIsFatal)
{
    // The threadsafe style re-runs the test binary for each death check. The regexes escape '+' to
    // match the assertion text literally.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ddap->gwrite(309, 0, 'A', 0), "x \\+ CHR_W <= MAX_W");
    EXPECT_DEATH(ddap->gwrite(0, 189, 'A', 0), "y \\+ CHR_H <= MAX_H");
    // (308, 188) is the largest origin that passes both asserted bounds.
    ddap->gwrite(308, 188, 'A', 0); // the last cell that fits
}

// --- Sprites ------------------------------------------------------------------------------

TEST_F(DrawTest, SpriteSizesMatchTheirCallers)
{
    // w (draw units) x h (rows) with which the drawing code uses each sprite number (the dead
    // Gnawer facing left is drawn one row shorter).
    struct range {
        // A range of sprite numbers sharing one drawing size. Both the image and the mask must be
        // 8w by 2h pixels; sprites 0 to 79, for example, are 32 by 30.
        int first, last, w, h;
    } uses[] = {{0, 79, 4, 15},    {80, 80, 4, 14},   {81, 81, 4, 15},   {82, 93, 2, 8},    {94, 101, 5, 4},   {102, 102, 2, 18}, {103, 103, 6, 6},
                {104, 104, 2, 18}, {105, 106, 6, 6},  {107, 107, 6, 8},  {108, 109, 4, 10}, {110, 113, 4, 12},
                {114, 119, 2, 8}};
    for (const range& r : uses)
        for (int n = r.first; n <= r.last; ++n) {
            for (int k = 0; k < 2; ++k) {
                const sapper_picture& p = vgatable[2 * n + k];
                ASSERT_NE(p.pixels, nullptr) << "sprite " << n;
                EXPECT_EQ(p.width, 8 * r.w) << "sprite " << n << (k != 0 ? " mask" : " image");
                EXPECT_EQ(p.height, 2 * r.h) << "sprite " << n << (k != 0 ? " mask" : " image");
            }
        }
}

TEST_F(DrawTest, MasksHoldOnlyClearOrKeep)
{
    // Every mask byte is 0x00 or 0xFF, so ANDing it with the frame either clears a pixel or keeps
    // it.
    for (int n = 0; n < NSPRITES; ++n) {
        const sapper_picture& m = vgatable[2 * n + 1];
        for (int i = 0; i < m.width * m.height; ++i)
            ASSERT_TRUE(m.pixels[i] == 0x00 || m.pixels[i] == 0xFF) << "sprite " << n;
    }
}

TEST_F(DrawTest, BlankImageSpritesClearExactlyTheMasksClearPixels)
{
    // Sprites whose image is all zeros act as erasers. Inside the picture, pixels where the mask
    // is 0 become 0, and every other frame pixel must equal the snapshot.
    for (int n : {0, 31, 102, 103, 104, 105, 106, 107, 109, 112}) {
        const sapper_picture& img = vgatable[2 * n];
        const sapper_picture& msk = vgatable[2 * n + 1];
        ASSERT_TRUE(std::all_of(img.pixels, img.pixels + img.width * img.height, [](uint8 v) { return v == 0; }))
            << "sprite " << n << " should have a blank image";
        fill_pattern();
        std::vector<uint8> before = frame_copy();
        const int x = 100, y = 40;
        ddap->gputim(x, y, static_cast<int16>(n), static_cast<int16>(units_w(n)), static_cast<int16>(rows_h(n)));
        int cleared = 0;
        for (int fy = 0; fy < H; ++fy)
            for (int fx = 0; fx < W; ++fx) {
                int c = fx - 2 * x, r = fy - 2 * y;
                bool inside = c >= 0 && r >= 0 && c < img.width && r < img.height;
                // Outside the picture, or where the mask keeps, the pre-draw value is expected.
                uint8 want = inside && msk.pixels[r * msk.width + c] == 0 ? 0 : before[static_cast<std::size_t>(fy * W + fx)];
                cleared += inside && want == 0;
                ASSERT_EQ(px(fx, fy), want) << "sprite " << n << " at " << fx << "," << fy;
            }
        // Ensures that the mask really clears something, so the check above is not vacuous.
        EXPECT_GT(cleared, 0) << "sprite " << n << " clears nothing";
    }
}

TEST_F(DrawTest, SpriteDrawsImageThroughMask)
{
    // A sprite with transparency: opaque pixels become (frame AND mask) OR image.
    for (int n : {1, 62, 69, 82, 108, 110}) {
        const sapper_picture& img = vgatable[2 * n];
        const sapper_picture& msk = vgatable[2 * n + 1];
        fill_pattern();
        std::vector<uint8> before = frame_copy();
        ddap->gputim(20, 30, static_cast<int16>(n), static_cast<int16>(units_w(n)), static_cast<int16>(rows_h(n)));
        int transparent = 0;
        for (int r = 0; r < img.height; ++r)
            for (int c = 0; c < img.width; ++c) {
                uint8 old = before[static_cast<std::size_t>((60 + r) * W + 40 + c)];
                uint8 iv = img.pixels[r * img.width + c];
                transparent += iv == 0xFF;
                uint8 want = iv == 0xFF ? old : static_cast<uint8>((old & msk.pixels[r * msk.width + c]) | iv);
                ASSERT_EQ(px(40 + c, 60 + r), want) << "sprite " << n << " at " << c << "," << r;
            }
        // Each chosen sprite must contain transparent pixels, or the 0xFF branch would go
        // untested.
        EXPECT_GT(transparent, 0) << "sprite " << n;
    }
}

TEST_F(DrawTest, DrawsAcrossTheFrameEdgeAreClipped)
{
    // Background tiles reach row 201, the furry blob row 203, and nothing may be written past
    // the frame, nor before it (the palette lies just in front of the pixels).
    struct {
        int x, y, n;
    } cases[] = {{300, 198, 94}, {300, 198, 101}, {288, 195, 107}, {288, 197, 106}, {316, 190, 62},
                 {-4, -2, 62},   {-8, 10, 102},   {0, -6, 103},    {318, 199, 1}};
    std::array<uint8, 48> pal = vga_frame_palette();
    for (const auto& c : cases) {
        fill_pattern();
        ddap->gputim(static_cast<int16>(c.x), static_cast<int16>(c.y), static_cast<int16>(c.n),
                     static_cast<int16>(units_w(c.n)), static_cast<int16>(rows_h(c.n)));
        EXPECT_EQ(vga_frame_palette(), pal) << "sprite " << c.n << " at " << c.x << "," << c.y;
    }
    // The part inside the frame is drawn: an opaque tile at the bottom-right corner.
    fill_pattern();
    // Tile 94 is 5 units by 4 rows, so 40 by 8 pixels from frame (600, 396). Only its first four
    // rows fall inside the frame.
    ddap->gputim(300, 198, 94, 5, 4);
    const sapper_picture& tile = vgatable[2 * 94];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 40; ++c)
            ASSERT_EQ(px(600 + c, 396 + r), tile.pixels[r * 40 + c]);
}

TEST_F(DrawTest, EverySpriteAnywhereFollowsThePixelRule)
{
    // The rule, pixel by pixel: inside the rectangle asked for and the frame, an image byte
    // other than 0xFF becomes (frame AND mask) OR image; outside the picture nothing is drawn.
    struct {
        // The last two places ask for a rectangle wider and taller than the picture; beyond the
        // picture nothing may be drawn.
        int x, y, extra_w, extra_h;
    } places[] = {{20, 30, 0, 0}, {-6, -5, 0, 0}, {300, 190, 0, 0}, {316, 197, 0, 0}, {0, 0, 2, 5}, {-20, 190, 1, 3}};
    fill_pattern();
    const std::vector<uint8> pattern = frame_copy();
    std::vector<uint8> want(pattern.size());
    // All 120 sprites at every place. Both the real frame and the model start from the same
    // pattern each time, so one draw cannot affect the next.
    for (int n = 0; n < 120; ++n)
        for (const auto& at : places) {
            int w = units_w(n) + at.extra_w, h = rows_h(n) + at.extra_h;
            const sapper_picture& img = vgatable[2 * n];
            const sapper_picture& msk = vgatable[2 * n + 1];
            std::copy(pattern.begin(), pattern.end(), vga_frame_for_test());
            std::copy(pattern.begin(), pattern.end(), want.begin());
            for (int r = 0; r < 2 * h; ++r)
                for (int c = 0; c < 8 * w; ++c) {
                    int fx = 2 * at.x + c, fy = 2 * at.y + r;
                    if (fx < 0 || fy < 0 || fx >= W || fy >= H || c >= img.width || r >= img.height)
                        continue;
                    uint8 iv = img.pixels[r * img.width + c];
                    // The model treats a mask pixel beyond the mask's size as 0.
                    uint8 mv = c < msk.width && r < msk.height ? msk.pixels[r * msk.width + c] : 0;
                    uint8& o = want[static_cast<std::size_t>(fy * W + fx)];
                    if (iv != 0xFF)
                        o = static_cast<uint8>((o & mv) | iv);
                }
            ddap->gputim(static_cast<int16>(at.x), static_cast<int16>(at.y), static_cast<int16>(n),
                         static_cast<int16>(w), static_cast<int16>(h));
            ASSERT_TRUE(std::equal(want.begin(), want.end(), vga_frame())) << "sprite " << n << " at " << at.x << ","
                                                                           << at.y;
        }
}

TEST_F(DrawTest, SlotSavedAgainAtAnotherSizeHoldsTheNewRectangle)
{
    // ggeti saves the 8w by 2h frame rectangle at (2x, 2y) into a slot, and gputi writes it back.
    std::array<uint8, GSLOT_BYTES> slot{};
    fill_pattern();
    std::vector<uint8> before = frame_copy();
    ddap->ggeti(8, 8, slot.data(), 1, 2);  // small
    // A second save into the same slot at a larger size must replace the first picture.
    ddap->ggeti(40, 20, slot.data(), 4, 15); // larger, same slot
    ddap->gclear();
    ddap->gputi(40, 20, slot.data(), 4, 15);
    for (int fy = 0; fy < H; ++fy)
        for (int fx = 0; fx < W; ++fx) {
            // Draw (40, 20) at 4 by 15 covers frame columns 80 to 111 and rows 40 to 69.
            bool inside = fx >= 80 && fx < 112 && fy >= 40 && fy < 70;
            ASSERT_EQ(px(fx, fy), inside ? before[static_cast<std::size_t>(fy * W + fx)] : 0) << fx << "," << fy;
        }
    fill_pattern();
    // Draw (-2, -1) at 1 by 2 covers frame columns -4 to 3 and rows -2 to 1. Restored at (0, 0),
    // the pixels read from outside are those with fx < 4 or fy < 2, and they come back as 0. The
    // rest come from the snapshot, shifted by (4, 2).
    ddap->ggeti(-2, -1, slot.data(), 1, 2); // then partly outside: the outside reads as 0
    fill_pattern();
    ddap->gputi(0, 0, slot.data(), 1, 2);
    for (int fy = 0; fy < 4; ++fy)
        for (int fx = 0; fx < 8; ++fx) {
            bool outside = fx < 4 || fy < 2;
            uint8 want = outside ? 0 : before[static_cast<std::size_t>((fy - 2) * W + fx - 4)];
            ASSERT_EQ(px(fx, fy), want) << fx << "," << fy;
        }
}

TEST_F(DrawTest, TextAndSavedRectanglesAreClippedToo)
{
    std::array<uint8, 48> pal = vga_frame_palette();
    fill_pattern();
    // (-6, -6) is frame (-12, -12), so only the glyph's lower-right 12 by 12 quarter lands in the
    // frame.
    ddap->gwrite(-6, -6, 'W', 3);
    EXPECT_EQ(vga_frame_palette(), pal);
    for (int y = 0; y < 12; ++y) // the glyph's lower right quarter lands in the corner
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(px(x, y), recoloured(ascii2vga['W' - 32].pixels[(y + 12) * 24 + x + 12], 3));

    // A rectangle saved across the bottom-right corner comes back where it was, and only there.
    std::array<uint8, GSLOT_BYTES> slot{};
    fill_pattern();
    std::vector<uint8> before = frame_copy();
    // Draw (310, 190) at 5 by 20 spans frame columns 620 to 659 and rows 380 to 419. Only the part
    // up to the frame's edge is saved and restored.
    ddap->ggeti(310, 190, slot.data(), 5, 20);
    ddap->gclear();
    ddap->gputi(310, 190, slot.data(), 5, 20);
    for (int fy = 0; fy < H; ++fy)
        for (int fx = 0; fx < W; ++fx) {
            bool inside = fx >= 620 && fy >= 380;
            ASSERT_EQ(px(fx, fy), inside ? before[static_cast<std::size_t>(fy * W + fx)] : 0) << fx << "," << fy;
        }
    // A rectangle partly before the frame must touch neither the palette in front of the pixels
    // nor anything else.
    ddap->ggeti(-10, -10, slot.data(), 4, 15);
    ddap->gputi(-10, -10, slot.data(), 4, 15);
    EXPECT_EQ(vga_frame_palette(), pal);
}

// --- Image slots --------------------------------------------------------------------------

TEST_F(DrawTest, ImageSlotRoundTripInASixteenByteBuffer)
{
    // The slot holds only a handle, while the picture lives in the video code. video_saved_images
    // counts the pictures it currently holds.
    auto slot = std::make_unique<uint8[]>(GSLOT_BYTES); // zeroed: empty
    fill_pattern();
    std::vector<uint8> before = frame_copy();
    ddap->ggeti(40, 20, slot.get(), 4, 15);
    EXPECT_EQ(video_saved_images(), 1);
    ddap->gclear();
    ddap->gputi(40, 20, slot.get(), 4, 15);
    // Putting the picture back twice shows that gputi does not consume it.
    ddap->gputi(40, 20, slot.get(), 4, 15); // the picture stays in the slot
    for (int fy = 0; fy < H; ++fy)
        for (int fx = 0; fx < W; ++fx) {
            bool inside = fx >= 80 && fx < 112 && fy >= 40 && fy < 70;
            ASSERT_EQ(px(fx, fy), inside ? before[static_cast<std::size_t>(fy * W + fx)] : 0) << fx << "," << fy;
        }
}

TEST_F(DrawTest, ImageSlotsNeverLeakNorFreeTwice)
{
    std::array<uint8, GSLOT_BYTES> a{}, b{};
    ddap->gputi(0, 0, a.data(), 4, 15); // an empty slot puts back nothing
    EXPECT_EQ(vga_frame_hash(), [] {
        ddap->gclear();
        return vga_frame_hash();
    }());

    fill_pattern();
    ddap->ggeti(0, 0, a.data(), 4, 15);
    // Saving into an occupied slot frees the old picture, so the count stays at 1.
    ddap->ggeti(8, 8, a.data(), 4, 15); // the first picture is freed
    EXPECT_EQ(video_saved_images(), 1);

    // Even after the caller zeroes the slot, the next save leaves one picture, not two.
    a.fill(0); // abandoned by the caller: the next save into the same slot frees it
    ddap->ggeti(0, 0, a.data(), 4, 15);
    EXPECT_EQ(video_saved_images(), 1);

    // b holds a copy of a's handle. Saving into b creates a second picture instead of overwriting
    // a's.
    b = a; // a copied handle
    ddap->ggeti(16, 16, b.data(), 2, 8);
    EXPECT_EQ(video_saved_images(), 2); // b got its own picture; a's is untouched
    ddap->ggeti(0, 0, a.data(), 4, 15);  // replaces a's picture only
    EXPECT_EQ(video_saved_images(), 2);

    std::array<uint8, GSLOT_BYTES> stale = a;
    // Saving again into a frees the picture that stale still refers to; drawing through stale must
    // then leave the cleared frame alone.
    ddap->ggeti(0, 0, a.data(), 4, 15); // stale now holds a handle to a freed picture
    ddap->gclear();
    ddap->gputi(0, 0, stale.data(), 4, 15);
    EXPECT_EQ(ddap->ggetpix(0, 0), 0) << "a stale handle must draw nothing";

    // Bytes of 0xAB are not a valid handle. gputi draws nothing, and ggeti treats the slot as
    // empty and adds a third picture.
    std::array<uint8, GSLOT_BYTES> junk;
    junk.fill(0xAB);
    ddap->gputi(0, 0, junk.data(), 4, 15);
    EXPECT_EQ(ddap->ggetpix(0, 0), 0);
    ddap->ggeti(0, 0, junk.data(), 4, 15); // garbage in a slot is just an empty slot
    EXPECT_EQ(video_saved_images(), 3);

    // After graphicsoff, the count is 0 and a's handle draws nothing.
    graphicsoff(); // closing the output frees every saved picture
    EXPECT_EQ(video_saved_images(), 0);
    fill_pattern();
    uint32 h = vga_frame_hash();
    ddap->gputi(0, 0, a.data(), 4, 15);
    EXPECT_EQ(vga_frame_hash(), h);
}

// --- Palettes -----------------------------------------------------------------------------

TEST_F(DrawTest, PaletteChoice)
{
    struct {
        int pal, inten;
        const vga_palette* expect;
    } cases[] = {{0, 0, &vga16_pal1}, {0, 1, &vga16_pal1i}, {1, 0, &vga16_pal2}, {1, 1, &vga16_pal2i}};
    for (const auto& c : cases) {
        ddap->gpal(static_cast<int16>(c.pal));
        // Right after gpal, the base palette is shown, even when the previous row had left
        // intensity on.
        EXPECT_EQ(vga_frame_palette(), bytes_of(c.pal == 0 ? vga16_pal1 : vga16_pal2)) << "gpal " << c.pal;
        ddap->ginten(static_cast<int16>(c.inten));
        EXPECT_EQ(vga_frame_palette(), bytes_of(*c.expect)) << c.pal << "/" << c.inten;
        EXPECT_EQ(vga_currpal(), c.pal);
    }
    ddap->gpal(1);
    ddap->ginten(1);
    // Turning intensity off again returns to the base palette of the current choice.
    ddap->ginten(0);
    EXPECT_EQ(vga_frame_palette(), bytes_of(vga16_pal2));
}

TEST_F(DrawTest, PaletteTableIsExact)
{
    // Spot checks of the colours that differ between the four palettes.
    EXPECT_EQ(vga16_pal1[6], (vga_rgb{128, 64, 0}));
    EXPECT_EQ(vga16_pal1i[7], (vga_rgb{196, 196, 196}));
    EXPECT_EQ(vga16_pal1i[8], (vga_rgb{128, 128, 128}));
    EXPECT_EQ(vga16_pal2[3], (vga_rgb{128, 64, 0}));
    EXPECT_EQ(vga16_pal2[12], (vga_rgb{0, 0, 255}));
    EXPECT_EQ(vga16_pal2i[3], (vga_rgb{255, 128, 0}));
    EXPECT_EQ(vga16_pal2i[14], (vga_rgb{255, 128, 255}));
    for (const vga_palette* p : {&vga16_pal1, &vga16_pal1i, &vga16_pal2, &vga16_pal2i}) {
        EXPECT_EQ((*p)[0], (vga_rgb{0, 0, 0}));
        // Every palette starts with black and ends with white.
        EXPECT_EQ((*p)[15], (vga_rgb{255, 255, 255}));
    }
}

TEST(PictureTest, CachedImageIsStable)
{
    // The cache is keyed by picture number modulo 256, and the size given on first use stays. So 2
    // * 62 + 256 asked at 2 by 8 returns the same entry.
    const ch2bmap_image* a = ch2bmap(sprites_plane, 2 * 62, 4, 15);
    EXPECT_EQ(a, ch2bmap(sprites_plane, 2 * 62 + 256, 2, 8)); // modulo 256, first size stays
    EXPECT_EQ(a->pixels, vgatable[2 * 62].pixels);
    // 250 lies past the picture table, so its entry has no pixels. Sprite 125 is picture 250 and
    // draws nothing.
    EXPECT_EQ(ch2bmap(sprites_plane, 250, 4, 15)->pixels, nullptr); // past the table: nothing
    ddap->gclear();
    ddap->gputim(0, 0, 125, 4, 15); // picture 250: draws nothing
    EXPECT_EQ(ddap->ggetpix(0, 0), 0);
    EXPECT_EQ(ch2bmap(alphas_plane, '!' - 32, 3, 12)->pixels, nullptr);
}

// --- The CGA variant ----------------------------------------------------------------------

// The CGA variant opens no window and presents nothing, but the game still draws into the
// frame and reads it back (the fire looks ahead through it): what it reads must be what the
// VGA operations give, or a game would play differently in the two modes.
TEST(CgaTest, ShowsNothingButKeepsTheFrameTheGameReads)
{
    // Records presents so the test can show that the CGA mode produces none.
    use_async_screen_updates = true;
    video_test_record_presents(true);
    // The same sequence of sprite, text, save and restore draws. It returns the frame plus ggetpix
    // over an 80 by 80 area and one off-screen point.
    auto draw = [] {
        std::array<uint8, GSLOT_BYTES> slot{};
        ddap->gclear();
        ddap->gputim(10, 10, 62, 4, 15);
        ddap->gwrite(40, 40, 'A', 0);
        ddap->ggeti(10, 10, slot.data(), 4, 15);
        ddap->gputi(60, 60, slot.data(), 4, 15);
        std::vector<int16> pix;
        for (int16 y = 0; y < 80; ++y)
            for (int16 x = 0; x < 80; ++x)
                pix.push_back(ddap->ggetpix(x, y));
        pix.push_back(ddap->ggetpix(400, 400));
        return std::make_pair(frame_copy(), pix);
    };
    auto vga = draw();
    // Refilling before switching means the CGA run must clear the frame itself to match.
    fill_pattern();
    cga_select();
    EXPECT_FALSE(video_is_open());
    auto cga = draw();
    EXPECT_TRUE(cga.first == vga.first);
    EXPECT_EQ(cga.second, vga.second);
    // At least one read is non-zero, so equal results are not just two empty frames.
    EXPECT_NE(std::count(cga.second.begin(), cga.second.end(), 0), static_cast<long>(cga.second.size()));
    ddap->gflush();
    ddap->gflush_sync();
    // Neither flush nor a paced update may present anything in this mode.
    doscreenupdate(false);
    EXPECT_EQ(video_test_last_present().count, 0u);
    graphicsoff();
    video_test_record_presents(false);
    // Returns to VGA for the tests that follow.
    vga_select();
}

// --- Window and display thread ------------------------------------------------------------

class DisplayTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        vga_select();
        // The parameter picks between synchronous updates (false) and the display thread (true).
        use_async_screen_updates = GetParam();
        ddap->ginit();
        ddap->gpal(0);
        ddap->gclear();
        video_test_record_presents(true);
    }
    void TearDown() override
    {
        // Resets every global switch touched here: hold, recording, injected fault, async mode and
        // full screen. The next test then starts windowed with the thread enabled.
        display_test_hold(false);
        graphicsoff();
        video_test_record_presents(false);
        video_test_inject_fault(video_fault::none);
        use_async_screen_updates = true;
        // Bit 0 of video_addflag is set while full screen is on, as FullScreenToggle shows.
        if ((video_addflag() & 1) != 0)
            switchmode(); // back to windowed for the next test
    }
};

TEST_P(DisplayTest, OpensTheWindow)
{
    EXPECT_TRUE(video_is_open());
    EXPECT_STREQ(video_window_title(), "S A P P E R");
    EXPECT_EQ(display_thread_running(), GetParam());
    EXPECT_EQ(use_async_screen_updates, GetParam());
    EXPECT_FALSE(video_window_fullscreen());
}

// After gflush_sync returns, the last present carries this frame's hash and palette.
TEST_P(DisplayTest, GflushSyncShowsTheFrameDrawn)
{
    fill_pattern();
    ddap->gpal(1);
    ddap->gflush_sync();
    video_present_record r = video_test_last_present();
    EXPECT_EQ(r.hash, vga_frame_hash());
    EXPECT_EQ(r.palette, bytes_of(vga16_pal2));
    // With the thread, the presented sequence number is the newest submitted one, and completion
    // has reached it.
    if (GetParam()) {
        EXPECT_EQ(r.seq, display_submitted_seq());
        EXPECT_GE(display_completed_seq(), display_submitted_seq());
    }
}

TEST_P(DisplayTest, GpalThenGintenShowsTheIntensifiedPalette)
{
    ddap->gpal(1);
    ddap->ginten(1);
    ddap->gflush_sync();
    EXPECT_EQ(video_test_last_present().palette, bytes_of(vga16_pal2i));
    ddap->ginten(0);
    ddap->gflush_sync();
    EXPECT_EQ(video_test_last_present().palette, bytes_of(vga16_pal2));
}

TEST_P(DisplayTest, FullScreenToggle)
{
    switchmode();
    ddap->gflush_sync(); // with the thread, the mode change is applied before this frame
    EXPECT_EQ(video_addflag() & 1, 1u);
    EXPECT_FALSE(g_bWindowed);
    EXPECT_TRUE(video_window_fullscreen());
    switchmode();
    ddap->gflush_sync();
    EXPECT_EQ(video_addflag() & 1, 0u);
    EXPECT_TRUE(g_bWindowed);
    EXPECT_FALSE(video_window_fullscreen());
}

INSTANTIATE_TEST_SUITE_P(Video, DisplayTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Async" : "Sync"; });

TEST_P(DisplayTest, UnpacedFramesAreDrawnButNotShownByTheDummyDriver)
{
    // Nobody sees the dummy driver's window: an unpaced game presents nothing there, and the
    // frame the game reads back is still the one it drew.
    video_test_record_presents(true);
    // Fifty unpaced updates, each changing one pixel of row 0.
    for (int i = 0; i < 50; ++i) {
        px(i, 0) = 7;
        doscreenupdate_unpaced();
    }
    EXPECT_EQ(video_test_last_present().count, 0u);
    EXPECT_EQ(px(49, 0), 7);
    // A paced update presents even where unpaced ones do not.
    doscreenupdate(true); // a paced frame is still shown
    EXPECT_GE(video_test_last_present().count, 1u);
    video_test_record_presents(false);
}

TEST(DisplayStartTest, FullScreenOptionOpensFullScreen)
{
    for (bool async : {false, true}) {
        use_async_screen_updates = async;
        // Asking for full screen before ginit clears g_bWindowed, and the window then opens full
        // screen.
        sdl_enable_fullscreen();
        EXPECT_FALSE(g_bWindowed);
        ddap->ginit();
        EXPECT_TRUE(video_window_fullscreen()) << (async ? "async" : "sync");
        switchmode(); // Alt+Enter returns to a window
        ddap->gflush_sync();
        EXPECT_FALSE(video_window_fullscreen()) << (async ? "async" : "sync");
        // Runs once in each mode, closing the window every time.
        graphicsoff();
    }
    use_async_screen_updates = true;
}

TEST(DisplayStartTest, FallsBackToSynchronousUpdates)
{
    struct {
        video_fault fault;
        const char* message;
    } cases[] = {{video_fault::sync_objects, "Failed to initialize display sync objects: injected fault\n"},
                 {video_fault::queue_buffers, "Failed to allocate display queue buffers\n"},
                 {video_fault::thread, "Failed to create display thread: injected fault\n"}};
    for (const auto& c : cases) {
        use_async_screen_updates = true;
        video_test_inject_fault(c.fault);
        ::testing::internal::CaptureStderr();
        ddap->ginit();
        std::string err = ::testing::internal::GetCapturedStderr();
        video_test_inject_fault(video_fault::none);
        EXPECT_EQ(err, std::string(c.message) + "Falling back to synchronous screen updates\n");
        EXPECT_FALSE(use_async_screen_updates);
        EXPECT_FALSE(display_thread_running());
        EXPECT_TRUE(video_is_open());
        // The game goes on: frames are shown on the calling thread.
        video_test_record_presents(true);
        fill_pattern();
        // In synchronous mode both calls present, so the count is 2.
        ddap->gflush();
        ddap->gflush_sync();
        EXPECT_EQ(video_test_last_present().count, 2u);
        EXPECT_EQ(video_test_last_present().hash, vga_frame_hash());
        graphicsoff();
        video_test_record_presents(false);
    }
    use_async_screen_updates = true;
}

TEST(DisplayStartTest, ShutdownToleratesNeverHavingStarted)
{
    // Closing twice, updating, flushing and switching mode all run before any window exists.
    graphicsoff();
    graphicsoff();
    doscreenupdate(true); // no window: nothing to present, nothing to wait for
    ddap->gflush_sync();
    switchmode(); // no window yet: only the flag changes
    // Without a window, switchmode only toggles bit 0.
    EXPECT_EQ(video_addflag() & 1, 1u);
    switchmode();
    EXPECT_EQ(video_addflag() & 1, 0u);
    ddap->ginit();
    graphicsoff();
    // The output can be closed and reopened.
    ddap->ginit(); // and the output can be opened again
    EXPECT_TRUE(video_is_open());
    graphicsoff();
    EXPECT_FALSE(video_is_open());
}

TEST(DisplayStartTest, VideoThatCannotStartEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The environment change happens only in the death-test child, which must exit with code 1
    // after the SDL error prefix.
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
            ddap->ginit();
        },
        ::testing::ExitedWithCode(1), "Couldn't initialize SDL: ");
}

// The hand-off to the display thread.
class HandOffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vga_select();
        use_async_screen_updates = true;
        ddap->ginit();
        ddap->gpal(0);
        ASSERT_TRUE(display_thread_running());
        video_test_record_presents(true);
    }
    void TearDown() override
    {
        display_test_hold(false);
        graphicsoff();
        video_test_record_presents(false);
    }
    // Spins with yield until the display thread reports that sequence seq or a later one has been
    // shown.
    static void wait_shown(uint32 seq)
    {
        while (display_completed_seq() < seq)
            std::this_thread::yield();
    }
};

TEST_F(HandOffTest, NewestFrameWins)
{
    // The hold keeps the thread from presenting, so both flushes queue up before anything is
    // shown.
    display_test_hold(true);
    fill_pattern();
    ddap->gflush();
    ddap->gclear();
    ddap->gwrite(0, 0, 'B', 1);
    uint32 second = vga_frame_hash();
    ddap->gflush();
    uint32 seq = display_submitted_seq();
    display_test_hold(false);
    wait_shown(seq);
    video_present_record r = video_test_last_present();
    // The second flush replaces the first frame, so only one present occurs, carrying the later
    // sequence number and hash.
    EXPECT_EQ(r.count, 1u) << "the first frame must have been replaced, not shown";
    EXPECT_EQ(r.seq, seq);
    EXPECT_EQ(r.hash, second);
}

TEST_F(HandOffTest, SubmittedFrameKeepsItsPalette)
{
    display_test_hold(true);
    ddap->gpal(0);
    ddap->gflush();
    // Changing the palette after gflush must not alter the frame already handed off.
    ddap->gpal(1); // after the hand-off: not part of that frame
    uint32 seq = display_submitted_seq();
    display_test_hold(false);
    wait_shown(seq);
    EXPECT_EQ(video_test_last_present().palette, bytes_of(vga16_pal1));
}

TEST_F(HandOffTest, ReplacedFramesWaiterIsReleasedByTheLaterFrame)
{
    display_test_hold(true);
    uint32 before = display_submitted_seq();
    std::atomic<bool> returned{false};
    // The waiter blocks in gflush_sync because the hold stops presenting.
    std::thread waiter([&] {
        ddap->gflush_sync(); // frame before + 1, never shown itself
        returned = true;
    });
    // Waiting until the waiter's frame is submitted guarantees that the next gflush replaces it
    // rather than coming first.
    while (display_submitted_seq() == before)
        std::this_thread::yield();
    ddap->gflush(); // before + 2 replaces it
    EXPECT_FALSE(returned.load());
    display_test_hold(false);
    waiter.join();
    EXPECT_TRUE(returned.load());
    // The replaced frame is never shown. Completion jumps straight to before + 2, and that also
    // releases the waiter of before + 1.
    EXPECT_EQ(display_completed_seq(), before + 2);
    EXPECT_EQ(video_test_last_present().count, 1u);
}

TEST_F(HandOffTest, PendingFrameIsShownBeforeTheThreadStops)
{
    display_test_hold(true);
    fill_pattern();
    ddap->gflush();
    uint32 h = vga_frame_hash();
    // graphicsoff with the hold still on must show the pending frame once before the thread ends.
    graphicsoff();
    EXPECT_EQ(video_test_last_present().count, 1u);
    EXPECT_EQ(video_test_last_present().hash, h);
    EXPECT_FALSE(display_thread_running());
}

TEST_F(HandOffTest, ManyFramesFromTheGameThread)
{
    // Frames and mode changes interleaved: every gflush_sync returns, the last frame shown is
    // the last one drawn.
    for (int i = 0; i < 200; ++i) {
        // x cycles through 0 to 299 and the sprite number through 1 to 24. switchmode runs at i =
        // 25, 75, 125 and 175, and every third frame waits for its present.
        ddap->gputim(static_cast<int16>(i % 300), 40, static_cast<int16>(1 + i % 24), 4, 15);
        if (i % 50 == 25)
            switchmode();
        if (i % 3 == 0)
            ddap->gflush_sync();
        else
            ddap->gflush();
    }
    ddap->gflush_sync();
    EXPECT_EQ(video_test_last_present().hash, vga_frame_hash());
    EXPECT_EQ(display_completed_seq(), display_submitted_seq());
    // Returns to windowed if the toggles left full screen on.
    if ((video_addflag() & 1) != 0)
        switchmode();
}


// --- Window scaling -----------------------------------------------------------------------

TEST(ScalingTest, PictureFitsTheOutput)
{
    // video_fit gives the picture's rectangle in a w by h output. In whole mode, the largest
    // integer multiple of 640 by 400 is centred. Example: 1920 by 1080 cannot take 3x, which is
    // 1200 tall, so 2x gives 1280 by 800 at ((1920 - 1280) / 2, (1080 - 800) / 2) = (320, 140).
    struct {
        int w, h;
        video_scaling mode;
        video_rect want;
    } cases[] = {
        {640, 400, video_scaling::whole, {0, 0, 640, 400}},
        {1280, 800, video_scaling::whole, {0, 0, 1280, 800}},
        {1920, 1080, video_scaling::whole, {320, 140, 1280, 800}},  // 3x is too tall
        {1000, 700, video_scaling::whole, {180, 150, 640, 400}},
        {2560, 1440, video_scaling::whole, {320, 120, 1920, 1200}},
        {1300, 1300, video_scaling::whole, {10, 250, 1280, 800}},
        {500, 400, video_scaling::whole, {0, 44, 500, 312}},        // smaller than 1x: shrunk, shape kept
        {1000, 700, video_scaling::smooth, {0, 37, 1000, 625}},
        {1920, 1080, video_scaling::smooth, {96, 0, 1728, 1080}},
        {1280, 800, video_scaling::smooth, {0, 0, 1280, 800}},
        {1920, 1080, video_scaling::stretch, {0, 0, 1920, 1080}},
        {0, 400, video_scaling::whole, {0, 0, 0, 0}},
    };
    // Below 1x, the shape is kept: 500 wide gives 500 * 400 / 640 = 312 tall at y = 44. Smooth
    // fits 8:5 without whole steps, so 1080 tall gives 1728 wide at x = 96. Stretch fills the
    // output, and a zero size gives an empty rectangle.
    for (const auto& c : cases) {
        video_rect r = video_fit(c.w, c.h, c.mode);
        EXPECT_TRUE(r.x == c.want.x && r.y == c.want.y && r.w == c.want.w && r.h == c.want.h)
            << c.w << "x" << c.h << " mode " << static_cast<int>(c.mode) << ": " << r.w << "x" << r.h << " at " << r.x
            << "," << r.y;
    }
}

TEST(ScalingTest, OpeningScaleFitsTheDesktop)
{
    // The largest whole multiple of 640 by 400 that fits the given area. 1904 by 1032 takes 1280
    // by 800 but not 1920 by 1200, so 2. The third argument is the requested scale: 0 chooses the
    // largest fit, 1 is kept, and 5 is capped at 2.
    EXPECT_EQ(video_open_scale(1904, 1032, 0), 2); // 1920x1080 less room for the window's frame
    EXPECT_EQ(video_open_scale(2544, 1392, 0), 3);
    EXPECT_EQ(video_open_scale(1008, 720, 0), 1);
    EXPECT_EQ(video_open_scale(600, 300, 0), 1);   // never below 1
    EXPECT_EQ(video_open_scale(2544, 1392, 1), 1); // as asked
    EXPECT_EQ(video_open_scale(1904, 1032, 5), 2); // but never larger than fits
}

TEST(ScalingTest, SettingsFromTheIniFile)
{
    testutil::TempDir dir;
    struct {
        const char* ini;
        video_scaling mode;
        int scale;
    } cases[] = {
        {"", video_scaling::whole, 0},
        {"[Graphics]\r\nSmoothScaling=True\r\nWindowScale=3\r\n", video_scaling::smooth, 3},
        {"[Graphics]\r\nFixedWindow=True\r\nSmoothScaling=True\r\n", video_scaling::stretch, 0},
        {"[Graphics]\r\nWindowScale=-2\r\n", video_scaling::whole, 0},
        {"[Graphics]\r\nWindowScale=99\r\n", video_scaling::whole, 0},
    };
    // Each case rewrites SAPPER.INI and reads it again. An empty file gives whole mode with scale
    // 0. FixedWindow together with SmoothScaling gives stretch. WindowScale values of -2 and 99
    // both fall back to 0.
    for (const auto& c : cases) {
        testutil::write_file("SAPPER.INI", c.ini);
        video_read_ini("SAPPER.INI");
        EXPECT_EQ(video_scale_mode, c.mode) << c.ini;
        EXPECT_EQ(video_window_scale, c.scale) << c.ini;
    }
    // Restores the globals the reads changed.
    video_scale_mode = video_scaling::whole;
    video_window_scale = 0;
}

} // namespace
