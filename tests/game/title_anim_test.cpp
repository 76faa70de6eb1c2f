// The title screen's cast on the real frame: where every object is in every frame of a cycle,
// the frames of the entries, turns and kills, and nothing left behind when the title screen
// is left or a cycle starts again.
#include "game/drawing.h"
#include "game/sprite.h"
#include "game/title_anim.h"
#include "platform/draw_api.h"
#include "platform/sdl_vid.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int16 LAST = 286;

// --- What the cast does, frame by frame, written from the choreography -----------------------

struct mon_state {
    int16 x, y, dir;
    bool lurker;
    bool alive; // false once shot: the object stays, its sprite is gone
};
struct sapper_state {
    int16 x, y, dir;
    bool can_fire;
};
struct shot_state {
    int16 x, y;
    int16 picture; // 0 flying, 1..3 explosion pictures; -1 standing after the third
};
struct cast {
    std::optional<mon_state> lurker, gnawer;
    std::optional<sapper_state> sapper;
    std::optional<shot_state> shot;
};

int16 walk_in(int16 f, int16 from, int16 until)
{
    return static_cast<int16>(292 - 4 * ((f < until ? f : until) - from));
}

cast expected(int16 f)
{
    cast c;
    if (f >= 50)
        c.lurker = mon_state{walk_in(f, 50, 77), 63, static_cast<int16>(f >= 78 ? DIR_RIGHT : DIR_LEFT), true,
                             f < 260};
    if (f >= 90) {
        // Enters one row lower, rises 27, falls 18, rises 18, becomes a Gnawer, drops 27.
        int16 y = 82;
        for (int16 g = 118; g <= f; ++g) {
            if (g <= 126 || (g >= 137 && g <= 142))
                y = static_cast<int16>(y - 3);
            else if ((g >= 129 && g <= 134) || (g >= 146 && g <= 154))
                y = static_cast<int16>(y + 3);
        }
        c.gnawer = mon_state{walk_in(f, 90, 117), y, static_cast<int16>(f >= 155 ? DIR_RIGHT : DIR_LEFT), f < 145,
                             f < 237};
    }
    if (f >= 130) {
        int16 dir = DIR_LEFT;
        if (f >= 166)
            dir = DIR_RIGHT;
        if (f >= 228)
            dir = DIR_UP;
        if (f >= 274)
            dir = DIR_RIGHT;
        bool ready = !((f >= 232 && f < 247) || (f >= 251 && f < 270));
        c.sapper = sapper_state{walk_in(f, 130, 157), 101, dir, ready};
    }
    // Two shots from 4 pixels right of the sapper, straight up at 4 pixels a frame.
    auto shot = [&](int16 fired, int16 hit, int16 removed) {
        if (f < fired || f >= removed)
            return;
        int16 flown = static_cast<int16>((f < hit ? f : hit) - fired);
        int16 pic = 0;
        if (f > hit)
            pic = static_cast<int16>(f - hit <= 3 ? f - hit : -1);
        c.shot = shot_state{188, static_cast<int16>(101 - 4 * flown), pic};
    };
    shot(232, 237, 243);
    shot(251, 260, 266);
    return c;
}

// --- The real frame -----------------------------------------------------------------------

// The title screen as the title loop leaves it before the first step: sprites created, the
// screen cleared and the title picture drawn.
class TitleAnimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vga_select();
        use_async_screen_updates = false;
        ddap->ginit();
        ddap->gpal(0);
        title_screen();
        title_anim_init(&a);
    }
    void TearDown() override
    {
        title_anim_cleanup(&a);
        title_anim_monster_ctor = monster_obj_ctor;
        graphicsoff();
        use_async_screen_updates = true;
    }

    static void title_screen()
    {
        creatembspr();
        ddap->gclear();
        ddap->gtitle();
    }

    // Steps the frames from..to.
    void run(int16 from, int16 to)
    {
        for (int16 f = from; f <= to; ++f)
            title_anim_step(&a, ddap, f);
    }

    title_anim a{};
};

// The object's sprite: up, at the position (4-pixel columns), with the given picture range.
void expect_sprite(int slot, int16 x, int16 y, int16 pic_lo, int16 pic_hi, int16 f)
{
    EXPECT_TRUE(sprenf[slot]) << "slot " << slot << " frame " << f;
    EXPECT_EQ(sprx[slot], x & ~3) << "slot " << slot << " frame " << f;
    EXPECT_EQ(spry[slot], y) << "slot " << slot << " frame " << f;
    EXPECT_GE(sprch[slot], pic_lo) << "slot " << slot << " frame " << f;
    EXPECT_LE(sprch[slot], pic_hi) << "slot " << slot << " frame " << f;
}

void check_monster(monster_obj* m, const std::optional<mon_state>& want, int slot, int16 f)
{
    ASSERT_EQ(m != nullptr, want.has_value()) << "slot " << slot << " frame " << f;
    if (m == nullptr) {
        EXPECT_FALSE(sprenf[slot]) << "slot " << slot << " frame " << f;
        return;
    }
    obj_position pos;
    m->getpos(m, &pos);
    EXPECT_EQ(pos.x, want->x) << "slot " << slot << " frame " << f;
    EXPECT_EQ(pos.y, want->y) << "slot " << slot << " frame " << f;
    EXPECT_EQ(pos.dir, want->dir) << "slot " << slot << " frame " << f;
    EXPECT_EQ(m->islurker(m), want->lurker) << "slot " << slot << " frame " << f;
    EXPECT_EQ(m->isalive(m), want->alive) << "slot " << slot << " frame " << f;
    if (!want->alive) {
        EXPECT_FALSE(sprenf[slot]) << "slot " << slot << " frame " << f;
        return;
    }
    // Lurker 69..71; Gnawer facing right 73..75, facing left 77..79.
    int16 lo = 69;
    if (!want->lurker)
        lo = want->dir == DIR_RIGHT ? 73 : 77;
    expect_sprite(slot, want->x, want->y, lo, static_cast<int16>(lo + 2), f);
}

TEST_F(TitleAnimTest, EveryFrameOfACyclePutsTheCastWhereTheChoreographySays)
{
    for (int16 f = 0; f <= LAST; ++f) {
        title_anim_step(&a, ddap, f);
        cast want = expected(f);
        check_monster(a.lurker, want.lurker, 8, f);
        check_monster(a.gnawer, want.gnawer, 9, f);
        if (HasFatalFailure())
            return;

        ASSERT_EQ(a.sapper_active, want.sapper.has_value()) << "frame " << f;
        if (want.sapper) {
            EXPECT_EQ(a.sapper.x, want.sapper->x) << "frame " << f;
            EXPECT_EQ(a.sapper.y, want.sapper->y) << "frame " << f;
            EXPECT_EQ(a.sapper.dir, want.sapper->dir) << "frame " << f;
            EXPECT_EQ(a.sapper.can_fire, want.sapper->can_fire) << "frame " << f;
            if (f > 130) { // in its first frame its put drew it with the picture it had
                // First sapper: 1 + 3 * (facing + cannot fire) + animation frame.
                auto lo = static_cast<int16>(1 + 3 * (want.sapper->dir + (want.sapper->can_fire ? 0 : 1)));
                expect_sprite(16, want.sapper->x, want.sapper->y, lo, static_cast<int16>(lo + 2), f);
            } else {
                EXPECT_TRUE(sprenf[16]);
                EXPECT_EQ(sprx[16], 292 & ~3);
            }
        } else
            EXPECT_FALSE(sprenf[16]) << "frame " << f;

        ASSERT_EQ(a.bullet_active, want.shot.has_value()) << "frame " << f;
        if (want.shot) {
            EXPECT_EQ(a.bullet.x, want.shot->x) << "frame " << f;
            EXPECT_EQ(a.bullet.y, want.shot->y) << "frame " << f;
            EXPECT_EQ(a.bullet.dir, DIR_UP) << "frame " << f;
            EXPECT_TRUE(sprenf[14]) << "frame " << f;
            EXPECT_EQ(sprx[14], want.shot->x & ~3) << "frame " << f;
            EXPECT_EQ(spry[14], want.shot->y) << "frame " << f;
            if (want.shot->picture == 0 && f != 232 && f != 251) {
                EXPECT_TRUE(sprch[14] >= 82 && sprch[14] <= 84) << "frame " << f << " picture " << sprch[14];
            } else if (want.shot->picture != 0) {
                // The explosion's pictures are 85..87; after the third it stands.
                EXPECT_EQ(sprch[14], want.shot->picture > 0 ? 84 + want.shot->picture : 87) << "frame " << f;
            }
        } else
            EXPECT_FALSE(sprenf[14]) << "frame " << f;
    }
}

// FNV-1a of the frame pixels under a w x h rectangle of the logical screen (x on its 4-pixel
// column, as sprites are).
uint32 region_hash(int16 x, int16 y, int w, int h)
{
    const uint8* px = vga_frame();
    uint32 hash = 2166136261u;
    for (int r = 2 * y; r < 2 * (y + h); ++r)
        for (int c = 2 * (x & ~3); c < 2 * ((x & ~3) + w); ++c) {
            hash ^= px[r * VGA_FRAME_W + c];
            hash *= 16777619u;
        }
    return hash;
}

TEST_F(TitleAnimTest, ExplosionShowsThreePicturesThenStandsStill)
{
    run(0, 237);
    std::vector<int16> pictures;
    std::vector<uint32> looks;
    for (int16 f = 238; f <= 242; ++f) {
        title_anim_step(&a, ddap, f);
        pictures.push_back(sprch[14]);
        looks.push_back(region_hash(a.bullet.x, a.bullet.y, 16, 8));
    }
    EXPECT_EQ(pictures, (std::vector<int16>{85, 86, 87, 87, 87}));
    EXPECT_NE(looks[0], looks[1]);
    EXPECT_NE(looks[1], looks[2]);
    EXPECT_EQ(looks[2], looks[3]);
    EXPECT_EQ(looks[3], looks[4]);
    EXPECT_EQ(a.bullet.expsn, BULLET_EXPLOSION_DONE);

    // Neither a move nor a second explosion touches an exploding shot.
    title_anim_apply(&a, ddap, {0, 0, title_anim_action_kind::bullet_move, 3, 0, 0, 0, -4, nullptr}, 242);
    title_anim_apply(&a, ddap, {0, 0, title_anim_action_kind::bullet_explode, 3, 0, 0, 0, 0, nullptr}, 242);
    EXPECT_EQ(a.bullet.y, 81);
    EXPECT_EQ(a.bullet.expsn, BULLET_EXPLOSION_DONE);
}

// The frame hashes (FNV-1a of the 640x400 frame) of the entries, turns and kills in the first
// cycle after the title screen was drawn.
TEST_F(TitleAnimTest, KeyFramesOfTheFirstCycle)
{
    const std::map<int16, uint32> want = {
        {0, 0x0268EC64},   // the text area cleared
        {50, 0xE0D120BB},  // the Lurker enters
        {78, 0xA241F2DB},  // ... and turns
        {83, 0x12C57CD2},  // ... and is named
        {90, 0x6BFAC1D1},  // the second monster enters
        {126, 0x8DAF8CCE}, // top of its first jump
        {130, 0xDFDAC254}, // the sapper enters
        {145, 0x53CD2C99}, // the monster becomes a Gnawer
        {155, 0x27900762}, // ... and turns
        {166, 0xCAF74BE1}, // the sapper turns right
        {178, 0xAE88C294}, // the gold bag
        {198, 0xBFE70130}, // the emerald
        {218, 0x32663D16}, // the bonus
        {228, 0xEC1E14FF}, // the sapper turns up
        {232, 0xC8A104E3}, // first shot
        {237, 0xAB550244}, // the Gnawer is shot
        {238, 0xC81D5B3C}, // explosion
        {243, 0x2C4DF3AC}, // shot removed
        {251, 0x27730CE8}, // second shot
        {260, 0xA84C655C}, // the Lurker is shot
        {274, 0xF17595F6}, // the sapper turns right
        {286, 0xF17595F6}, // last frame
    };
    std::map<int16, uint32> got;
    for (int16 f = 0; f <= LAST; ++f) {
        title_anim_step(&a, ddap, f);
        if (want.count(f) != 0)
            got[f] = vga_frame_hash();
    }
    std::string listing;
    for (auto [f, h] : got) {
        char line[64];
        std::snprintf(line, sizeof line, "        {%d, 0x%08X},\n", f, h);
        listing += line;
    }
    EXPECT_EQ(got, want) << listing;
}

TEST_F(TitleAnimTest, ShotMonstersLeaveTheirPlaceAsItWasBeforeTheyCame)
{
    // Logical rectangles of the two monsters where they are shot: 16 x 15 pixels.
    run(0, 49);
    uint32 lurker_place = region_hash(184, 63, 16, 15);
    run(50, 89);
    uint32 gnawer_place = region_hash(184, 82, 16, 15);
    run(90, 236);
    EXPECT_NE(region_hash(184, 82, 16, 15), gnawer_place);
    run(237, 243); // shot at 237, the explosion gone at 243
    EXPECT_EQ(region_hash(184, 82, 16, 15), gnawer_place);
    EXPECT_FALSE(sprenf[9]);
    ASSERT_NE(a.gnawer, nullptr); // the object stays until the cycle ends
    EXPECT_FALSE(a.gnawer->isalive(a.gnawer));
    run(244, 259);
    EXPECT_NE(region_hash(184, 63, 16, 15), lurker_place);
    run(260, 266);
    EXPECT_EQ(region_hash(184, 63, 16, 15), lurker_place);
    EXPECT_FALSE(sprenf[8]);
}

// Each frame of a second cycle up to the sapper's entry looks as in the first: frame 0 took
// everything of the first cycle away.
TEST_F(TitleAnimTest, NextCycleStartsFromAnEmptyStage)
{
    std::vector<uint32> first;
    for (int16 f = 0; f <= 129; ++f) {
        title_anim_step(&a, ddap, f);
        first.push_back(vga_frame_hash());
    }
    run(130, LAST);
    for (int16 f = 0; f <= 129; ++f) {
        title_anim_step(&a, ddap, f);
        ASSERT_EQ(vga_frame_hash(), first[static_cast<std::size_t>(f)]) << "frame " << f;
    }
}

bool is_object_kind(title_anim_action_kind k)
{
    using enum title_anim_action_kind;
    return k != clear_text && k != text && k != gold && k != emerald && k != bonus;
}

void expect_empty(const title_anim& a)
{
    EXPECT_EQ(a.lurker, nullptr);
    EXPECT_EQ(a.gnawer, nullptr);
    EXPECT_FALSE(a.sapper_active);
    EXPECT_FALSE(a.bullet_active);
    EXPECT_EQ(a.lurker_spawn_frame, -1);
    EXPECT_EQ(a.gnawer_spawn_frame, -1);
    EXPECT_EQ(a.sapper_spawn_frame, -1);
    EXPECT_EQ(a.bullet_spawn_frame, -1);
    for (int slot : {8, 9, 14, 16})
        EXPECT_FALSE(sprenf[slot]) << "slot " << slot;
}

// Leaving the title screen at any point takes every object off: the frame is the one the
// texts and pictures alone make, and a new start runs from frame 0 as the first did.
TEST_F(TitleAnimTest, CleanupLeavesNothingBehind)
{
    // Mid-walk, the first jump, overlapping monsters, mid-flight, mid-explosion, standing
    // explosion, after both kills, the last frame.
    for (int stop_at : {60, 100, 125, 131, 150, 234, 239, 241, 255, 262, 270, 286}) {
        auto stop = static_cast<int16>(stop_at);
        SCOPED_TRACE(stop);
        title_screen();
        run(0, stop);
        title_anim_cleanup(&a);
        expect_empty(a);
        uint32 left = vga_frame_hash();

        title_screen();
        title_anim b;
        title_anim_init(&b);
        for (int16 f = 0; f <= stop; ++f)
            for (const title_anim_action& act : title_anim_script)
                if (act.start_frame <= f && f <= act.end_frame && !is_object_kind(act.kind))
                    title_anim_apply(&b, ddap, act, f);
        EXPECT_EQ(left, vga_frame_hash());
        title_anim_cleanup(&a);
    }

    // Coming back after a cleanup in the middle of a cycle starts at frame 0 again.
    title_screen();
    run(0, 100);
    title_anim_cleanup(&a);
    title_screen();
    run(0, 60);
    uint32 again = vga_frame_hash();
    title_anim_cleanup(&a);
    title_screen();
    title_anim_init(&a);
    run(0, 60);
    EXPECT_EQ(vga_frame_hash(), again);
}

monster_obj* no_memory(uint16, bool, int16, int16, int16)
{
    return nullptr;
}

// A monster that could not be made sits the cycle out: its place stays empty and every action
// on it does nothing; the rest of the cast plays on.
TEST_F(TitleAnimTest, MonsterThatCannotBeMadeSitsTheCycleOut)
{
    title_anim_monster_ctor = no_memory;
    for (int16 f = 0; f <= LAST; ++f) {
        title_anim_step(&a, ddap, f);
        ASSERT_EQ(a.lurker, nullptr);
        ASSERT_EQ(a.gnawer, nullptr);
        EXPECT_EQ(a.lurker_spawn_frame, -1);
        EXPECT_EQ(a.gnawer_spawn_frame, -1);
        EXPECT_FALSE(sprenf[8]);
        EXPECT_FALSE(sprenf[9]);
    }
    EXPECT_TRUE(a.sapper_active);
    EXPECT_TRUE(a.sapper.can_fire);

    // With memory back, the next cycle has its monsters.
    title_anim_monster_ctor = monster_obj_ctor;
    run(0, 90);
    ASSERT_NE(a.lurker, nullptr);
    ASSERT_NE(a.gnawer, nullptr);
    EXPECT_EQ(a.gnawer_spawn_frame, 90);
}

// Only the first monster cannot be made: the second one's part is the same as ever.
TEST_F(TitleAnimTest, OneMissingMonsterDoesNotDisturbTheOther)
{
    static int made;
    made = 0;
    title_anim_monster_ctor = [](uint16 id, bool lurkf, int16 dir, int16 x, int16 y) -> monster_obj* {
        ++made;
        return id == 0 ? nullptr : monster_obj_ctor(id, lurkf, dir, x, y);
    };
    for (int16 f = 0; f <= LAST; ++f) {
        title_anim_step(&a, ddap, f);
        cast want = expected(f);
        check_monster(a.gnawer, want.gnawer, 9, f);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(a.lurker, nullptr);
    }
    EXPECT_EQ(made, 2);
}

TEST_F(TitleAnimTest, SpawnIntoAnOccupiedPlaceDoesNothing)
{
    run(0, 60);
    monster_obj* before = a.lurker;
    obj_position pos;
    before->getpos(before, &pos);
    title_anim_apply(&a, ddap, title_anim_script[1], 61); // the Lurker's spawn action again
    EXPECT_EQ(a.lurker, before);
    EXPECT_EQ(a.lurker_spawn_frame, 50);
    obj_position now;
    a.lurker->getpos(a.lurker, &now);
    EXPECT_EQ(now.x, pos.x);
    EXPECT_EQ(now.y, pos.y);
}

TEST_F(TitleAnimTest, DischargeAndRechargeOnlyChangeTheFireState)
{
    using enum title_anim_action_kind;
    run(0, 231);
    ASSERT_TRUE(a.sapper.can_fire);
    title_anim_apply(&a, ddap, {0, 0, sapper_recharge, 2, 0, 0, 0, 0, nullptr}, 231);
    EXPECT_TRUE(a.sapper.can_fire);
    title_anim_apply(&a, ddap, {0, 0, sapper_discharge, 2, 0, 0, 0, 0, nullptr}, 231);
    EXPECT_FALSE(a.sapper.can_fire);
    title_anim_apply(&a, ddap, {0, 0, sapper_discharge, 2, 0, 0, 0, 0, nullptr}, 231);
    EXPECT_FALSE(a.sapper.can_fire);
    // Without a sapper on the stage, its actions and a shot do nothing.
    title_anim_cleanup(&a);
    title_anim_apply(&a, ddap, {0, 0, sapper_recharge, 2, 0, 0, 0, 0, nullptr}, 5);
    title_anim_apply(&a, ddap, {0, 0, bullet_spawn, 3, 2, 4, 0, 0, nullptr}, 5);
    EXPECT_FALSE(a.bullet_active);
    EXPECT_FALSE(sprenf[14]);
}

TEST_F(TitleAnimTest, ACycleIs287Frames)
{
    EXPECT_EQ(title_anim_last_frame(), 286);
    int16 last = 0;
    for (const title_anim_action& act : title_anim_script) {
        EXPECT_LE(act.start_frame, act.end_frame);
        last = std::max(last, act.end_frame);
    }
    EXPECT_LT(last, title_anim_last_frame());
}

} // namespace
