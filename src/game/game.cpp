// One game on the main thread: rounds of ticks in a fixed order of phases, the end of a round
// with its level and life bookkeeping, turn-taking and pause. Nothing here reads the wall
// clock, so a game follows from its seed base and its inputs alone.
#include "game/game.h"

#include "game/actors.h"
#include "game/frameclock.h"
#include "game/netsim_glue.h"
#include "game/state_hash.h"
#include "netsim/netsim.h"
#include "platform/input.h"
#include "record/record.h"
#include "sound/sound_int.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

gamestate dgstate = [] {
    gamestate g{};
    g.nplayers = 1;
    g.sappers = 1;
    g.startlev = 1;
    g.gtime = 120;
    return g;
}();
gamedata gamedat[2] = {};
bool levnotdrawn = false;
bool alldead = false;
int16 penalty = 0;
bool twoplayers = false;
bool flashplayer = false;
void (*game_trace_observer)(const char* phase) = nullptr;
uint64 game_seedbase_fixed = 0;

namespace {

void trace(const char* phase)
{
    if (game_trace_observer != nullptr)
        game_trace_observer(phase);
    netsim_trace_state(phase, gamedat[dgstate.curplayer].levdone, alldead, penalty);
}

uint32 roundcount = 0; // rounds played in this game, the index of the next round seed
uint64 gamebase = 0;   // the seed base of this game

template <typename F>
void for_each_sapper(F f)
{
    for (int n = dgstate.curplayer; n < dgstate.curplayer + dgstate.sappers; ++n)
        f(n);
}

// The round's random seed: a playback's, a replay feed's, or the next of this game's.
void seedround()
{
    if (playing)
        dgstate.randv = playgetrand();
    else if (esrf_feeding)
        dgstate.randv = esrf_getrand();
    else
        dgstate.randv = roundseed(gamebase, roundcount++);
    recputrand(dgstate.randv);
}

// Returns false when the exit key cut the player announcement short.
bool startround()
{
    initmbspr();
    seedround();
    if (levnotdrawn) {
        levnotdrawn = false;
        drawscreen(ddap);
        if (flashplayer) {
            flashplayer = false;
            std::snprintf(dgstate.pldispbuf, sizeof dgstate.pldispbuf, "PLAYER %d", dgstate.curplayer + 1);
            cleartopline();
            for (int i = 0; i < 15; ++i)
                for (int16 c = 1; c <= 3; ++c) {
                    outtext(ddap, dgstate.pldispbuf, 108, 0, c);
                    writecurscore(ddap, c);
                    newframe();
                    if (escape)
                        return false;
                }
            drawscores(ddap);
            for (int i = 0; i < dgstate.sappers; ++i)
                addscore(ddap, i, 0);
        } else
            drawscores(ddap);
    } else
        initchars();
    erasetext(ddap, 8, 108, 0, 3);
    initscores(ddap);
    drawlives(ddap);
    netsim_round_begins();
    music(1, 1.0);
    flushkeybuf();
    // A pause key pressed before the round (the key that started the game, one on GAME OVER,
    // in the initials or between rounds) does not pause it.
    pausef = false;
    input_reset_directions();
    return true;
}

bool roundgoes()
{
    return !alldead && !gamedat[dgstate.curplayer].levdone && !escape && !dgstate.timeout;
}

void playticks()
{
    while (roundgoes()) {
        penalty = 0;
        newframe();
        if (escape || dgstate.timeout)
            break;
        trace("pre");
        dosapper(ddap);
        trace("post_sapper");
        domonsters(ddap);
        trace("post_monsters");
        dobags(ddap);
        trace("post_bags");
        if (penalty > 8)
            incmont(static_cast<int16>(penalty - 8));
        checklevdone();
        trace("post_tick");
        game_tick();
        testpause();
    }
}

// Lets falling bags land: as long as a bag moves, and past that only while ticks stay busy.
void cleanupticks()
{
    int t = 20;
    while ((getnmovingbags() > 0 || t > 0) && !escape && !dgstate.timeout) {
        if (t > 0)
            --t;
        penalty = 0;
        newframe();
        if (escape || dgstate.timeout)
            break;
        trace("cleanup_pre");
        dobags(ddap);
        trace("cleanup_post_bags");
        dosapper(ddap);
        trace("cleanup_post_sapper");
        domonsters(ddap);
        trace("cleanup_post_monsters");
        if (penalty <= 7)
            t = 0;
        trace("cleanup_post_tick");
        game_tick();
    }
}

void endround()
{
    soundstop();
    for_each_sapper([](int n) { killfire(n); });
    erasebonus(ddap);
    cleanupbags();
    savefield();
    erasemonsters();
    ddap->gflush();

    recputeol();
    if (playing)
        playskipeol();
    if (escape)
        recputeog();

    gamedata& g = gamedat[dgstate.curplayer];
    if (g.levdone) {
        soundlevdone();
        static const bool summary_per_level = std::getenv("SAPPER_CI_RUN_DTL") != nullptr;
        if (summary_per_level)
            game_dbg_info_emit();
    }
    if (countem() == 0 || g.levdone) {
        for_each_sapper([](int n) {
            if (getlives(n) > 0 && !digalive(n))
                declife(n);
        });
        drawlives(ddap);
        if (g.level < 1000)
            ++g.level;
        initlevel();
    } else if (alldead) {
        for_each_sapper([](int n) {
            if (getlives(n) > 0)
                declife(n);
        });
        drawlives(ddap);
    }
    if ((alldead && getalllives() == 0 && !dgstate.gauntlet && !escape) || dgstate.timeout)
        endofgame(ddap);
}

} // namespace

uint64 game_seedbase_current()
{
    return gamebase;
}

int16 levno()
{
    return gamedat[dgstate.curplayer].level;
}

int16 levplan()
{
    int16 l = levno();
    if (l > 8)
        l = static_cast<int16>((l & 3) + 5);
    return l;
}

int16 levof10()
{
    int16 l = levno();
    return l > 10 ? 10 : l;
}

int16 getlevch(int16 x, int16 y, int16 l)
{
    if (l <= 0)
        return ' ';
    if ((l == 3 || l == 4) && dgstate.sappers == 2 && !dgstate.levfflag && !esrf_playing && !esrf_feeding &&
        y == 9 && (x == 6 || x == 8))
        return 'H';
    return dgstate.leveldat[l - 1][y][x];
}

void load_builtin_levels()
{
    for (int l = 0; l < MAX_LEVELS; ++l)
        for (int y = 0; y < MHEIGHT; ++y)
            for (int x = 0; x <= MWIDTH; ++x)
                dgstate.leveldat[l][y][x] = static_cast<int8>(builtin_levels[l][y][x]);
}

void initlevel()
{
    gamedat[dgstate.curplayer].levdone = false;
    if (dgstate.curplayer < dgstate.nplayers)
        esrf_level(levno(), levplan());
    makefield();
    makeemfield();
    initbags();
    levnotdrawn = true;
}

void drawscreen(sapper_draw_api* dd)
{
    dd->gclear();
    creatembspr();
    drawstatics(dd);
    drawbags();
    drawemeralds();
    initsapper();
    initmonsters();
}

void initchars()
{
    initmbspr();
    initsapper();
    initmonsters();
}

void checklevdone()
{
    gamedat[dgstate.curplayer].levdone = (countem() == 0 || monleft() == 0) && isalive();
}

void incpenalty()
{
    ++penalty;
}

void setdead(bool df)
{
    alldead = df;
}

int getalllives()
{
    int l = 0;
    for_each_sapper([&l](int n) { l += getlives(n); });
    return l;
}

void game_tick()
{
    ++dgstate.ticks;
    esrf_tick();
}

void game_dbg_info_emit()
{
    if (twoplayers)
        std::printf("score=%d score2=%d level=%d ticks=%u\n", static_cast<int>(gettscore(0)),
                    static_cast<int>(gettscore(1)), levno(), dgstate.ticks);
    else
        std::printf("score=%d level=%d ticks=%u\n", static_cast<int>(gettscore(0)), levno(), dgstate.ticks);
    std::fflush(stdout);
}

void cleartopline()
{
    erasetext(ddap, 26, 0, 0, 3);
    erasetext(ddap, 1, 308, 0, 3);
}

void testpause()
{
    int remote = dgstate.netsim ? 1 - netsim_local_player() : 0;
    bool allowed = !(dgstate.netsim && getlives(netsim_local_player()) == 0);
    if (!allowed)
        pausef = false;
    if (pausef || (dgstate.netsim && netsim_remote_pause_active()))
        run_pause(allowed, remote);
    else
        soundpauseoff();
}

void run_pause(bool allow_local_pause, int remote_player)
{
    soundpause();
    cleartopline();
    if (dgstate.netsim && !allow_local_pause)
        outtext(ddap, remote_player == 0 ? "PLAYER 1 AWAY" : "PLAYER 2 AWAY", 80, 0, 1);
    else
        outtext(ddap, "PRESS ANY KEY", 80, 0, 1);
    ddap->gflush();
    if (!dgstate.netsim)
        getkey(false);
    else {
        bool local_pause = allow_local_pause;
        bool remote_pause = netsim_remote_pause_active();
        bool peer_joined = remote_pause;
        bool sent_unpause = false;
        pausef = false;
        input_consume_anykey();
        for (;;) {
            bool was_local = local_pause;
            if (!pauseframe(local_pause, &remote_pause))
                break;
            if (!was_local)
                sent_unpause = true;
            if (remote_pause)
                peer_joined = true;
            if (input_consume_anykey())
                local_pause = false;
            else if (peer_joined && !remote_pause)
                local_pause = false;
            if ((!local_pause && !remote_pause && sent_unpause) || escape)
                break;
        }
    }
    cleartopline();
    drawscores(ddap);
    for (int i = 0; i < dgstate.sappers; ++i)
        addscore(ddap, i, 0);
    drawlives(ddap);
    gethrt(true, 1);
    pausef = false;
    soundpauseoff();
}

void game()
{
    gamebase = game_seedbase_fixed != 0 ? game_seedbase_fixed : seedbase();
    resetframe(true);
    dgstate.ticks = 0;
    twoplayers = dgstate.nplayers == 2 || dgstate.sappers == 2;
    // A game depends only on its settings, seed base and inputs: nothing of an earlier game
    // (a timed-out gauntlet, the second player's level) may carry over.
    dgstate.timeout = false;
    pausef = false;
    if (dgstate.gauntlet)
        dgstate.cgtime = static_cast<uint32>(dgstate.gtime) * 1193181u;
    initlives();
    gamedat[0].level = dgstate.startlev;
    gamedat[1].level = dgstate.startlev;
    alldead = false;
    ddap->gclear();
    dgstate.curplayer = 0;
    initlevel();
    dgstate.curplayer = 1;
    initlevel();
    zeroscores();
    bonusvisible = true;
    // Only a game of players taking turns announces them; a game left during the announcement
    // must not pass it on to the next game.
    flashplayer = dgstate.nplayers == 2;
    dgstate.curplayer = 0;
    roundcount = 0;

    while (getalllives() > 0 && !escape && !dgstate.timeout) {
        while (!alldead && !escape && !dgstate.timeout) {
            // Live, the exit key may be read between two rounds; a playback only sees the end
            // of its inputs at a frame step, which would start a round the recording lacks.
            if (esrf_over_before_round()) {
                escape = true;
                break;
            }
            // The exit key during the player announcement ends the game at once, but its
            // recording still gets its end.
            if (!startround()) {
                esrf_gameend();
                return;
            }
            playticks();
            erasesappers();
            musicoff();
            cleanupticks();
            endround();
        }
        alldead = false;
        int other = 1 - dgstate.curplayer;
        if (dgstate.nplayers == 2 && getlives(other) > 0) {
            dgstate.curplayer = static_cast<int16>(other);
            levnotdrawn = true;
            flashplayer = true;
        }
    }
    esrf_gameend();
}
