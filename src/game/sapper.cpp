// The sapper: one tick per sapper slot on the field (controls, fire, then a step or a step of
// the death sequence), the gauntlet clock, the bonus mode timers, lives and respawn. The order
// of the calls here is part of the deterministic game: recordings and the NetSim peer replay it.
#include "game/sapper.h"

#include "game/actors.h"
#include "game/drawing.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "game/sprite.h"
#include "game/state_hash.h"
#include "platform/input.h"
#include "sound/sound_int.h"

// Two sapper records; the ones on the field are those from dgstate.curplayer to curplayer +
// sappers - 1, so with one sapper and curplayer 1 only record 1 plays.
sapper digdat[2] = {};
bool bonusvisible = false;
bool bonusmode = false;
bool digvisible = false;
int16 bonustimeleft = 0;
int16 startbonustimeleft = 0;
// Heights above the resting y for the seven frames of the bounce, indexed by deathani 0 to 6; the
// last is 0, so the sapper lands where it began.
const int16 deatharc[7] = {3, 5, 6, 6, 5, 3, 0};

namespace {

// One tick of the gauntlet clock, in units of 1/1193181 s.
constexpr uint32 GAUNTLET_TICK = 80000;
// The bonus sprite sits at x 292, y 18, the same right and top limits that stop the sapper in
// updatesapper.
constexpr int16 BONUS_X = 292;
constexpr int16 BONUS_Y = 18;
// The bottom row: 18 + 9 * 18 = 180, matching the row v = 9 that respawn and initsapper set.
constexpr int16 START_Y = 180;
// Counted down once per drawdig; from 50 the sapper shows for ivt 49 to 45, hides for 44 to 40,
// and so on until 0.
constexpr int16 RESPAWN_IVT = 50;
constexpr int16 DEATH_DEAD_PICTURE = 15; // the dead sapper; 14 down to 10 the grave stages

int first_slot()
{
    return dgstate.curplayer;
}

int end_slot()
{
    return dgstate.curplayer + dgstate.sappers;
}

// The object id counts from the first slot, so the single sapper of the alternating mode is id 0
// whichever record plays.
int16 objid(int n)
{
    return static_cast<int16>(n - dgstate.curplayer);
}

int16 sprite_of(int n)
{
    return static_cast<int16>(16 + objid(n));
}

// One sapper starts in column 7 (x 152); with two, record 0 starts in column 8 (x 172) and record
// 1 in column 6 (x 132).
int16 start_column(int n)
{
    return static_cast<int16>(dgstate.sappers == 1 ? 7 : (4 - n) * 2);
}

int16 start_facing(int n)
{
    return n == 0 ? DIR_RIGHT : DIR_LEFT;
}

// deathmusicdone holds the acknowledgement from musicwithack, 0 meaning none is pending.
void cancel_deathmusic(sapper& d)
{
    if (d.deathmusicdone != 0)
        soundackcancel(d.deathmusicdone);
    d.deathmusicdone = 0;
}

// The cell and offsets from the pixel position.
void setcell(sapper& d)
{
    // Cells are 20 pixels wide from x 12 and 18 high from y 18; x 132, y 180 gives h 6, rx 0, v 9,
    // ry 0.
    d.h = static_cast<int16>((d.dob.x - 12) / 20);
    d.rx = static_cast<int16>((d.dob.x - 12) % 20);
    d.v = static_cast<int16>((d.dob.y - 18) / 18);
    d.ry = static_cast<int16>((d.dob.y - 18) % 18);
}

// first[class] heads a list chained through coll and ended by -1; updatesapper reads class 0 as
// the bonus, 1 as bags (sprite i is bag i - 1) and 2 as monsters.
struct touchlists {
    int first[SPR_CLASSES];
    int coll[SPRITES];
};

// The lists of the sprite drawn last, kept before anything else is drawn.
touchlists takelists()
{
    // A copy, so that the pushes and redraws later in the tick cannot alter the lists this tick
    // acts on.
    touchlists t{};
    for (int i = 0; i < SPR_CLASSES; ++i)
        t.first[i] = first[i];
    for (int i = 0; i < SPRITES; ++i)
        t.coll[i] = coll[i];
    return t;
}

bool alldead_on_field()
{
    // Reads dead, which deathwait sets only at the end of the death sequence, not dob.alive.
    for (int i = first_slot(); i < end_slot(); ++i)
        if (!digdat[i].dead)
            return false;
    return true;
}

// Back at the start, blinking and invincible for a while.
void respawn(int n)
{
    // Lives are not touched here: deathwait has already taken one before calling this. Unlike
    // initsapper, the sapper comes back invincible for RESPAWN_IVT draws.
    sapper& d = digdat[n];
    d.v = 9;
    d.mdir = DIR_LEFT;
    d.h = start_column(n);
    d.dob.x = static_cast<int16>(d.h * 20 + 12);
    d.dob.dir = start_facing(n);
    d.rx = 0;
    d.ry = 0;
    d.bagtime = 0;
    d.dob.alive = true;
    d.dead = false;
    d.invin = true;
    d.ivt = RESPAWN_IVT;
    d.deathstage = DEATH_ALIVE;
    d.dob.y = START_Y;
    // The old sprite is erased before put so no stale picture stays behind.
    erasespr(sprite_of(n));
    d.dob.put(&d.dob);
    d.notfiring = true;
    d.emocttime = 0;
    d.firepressed = false;
    d.bob.expsn = 0;
    d.rechargetime = 0;
    d.emn = 0;
    d.msc = 1;
}

void deathwait(sapper_draw_api* dd, int n)
{
    sapper& d = digdat[n];
    // In a one-sapper game the last 50 ticks of the 60-tick wait run fast once no death music is
    // pending; recomputed every tick.
    deathffwd = dgstate.sappers == 1 && d.deathtime <= 50 && !sapper_deathmusic_pending(n);
    if (d.deathtime != 0) {
        --d.deathtime;
        return;
    }
    // One sapper waits until dirgetime, set to 89 when the dying pictures begin and counted down
    // by sapperdie, reaches 0.
    if (dgstate.sappers == 1) {
        if (d.dirgetime != 0)
            return;
        dirgehold(n);
    }
    deathffwd = false;
    d.deathmusicdone = 0;
    d.dead = true;
    // When every sapper on the field is dead the round ends through setdead and no life is taken.
    if (alldead_on_field()) {
        setdead(true);
        return;
    }
    // A record whose last life goes here is not respawned; on its next tick it comes back here
    // with lives 0 and falls through to be erased as gone.
    if (isalive() && d.lives > 0) {
        if (!dgstate.gauntlet)
            --d.lives;
        drawlives(dd);
        if (d.lives > 0)
            respawn(n);
        clearfire(n);
        music(bonusmode ? 0 : 1, 1.0);
        return;
    }
    erasespr(sprite_of(n));
    d.deathstage = DEATH_GONE;
    clearfire(n);
}

// The bonus period: 20 ticks of flashing, the bonus tune, and 19 more ticks of flashing
// before it ends.
void bonustimers(sapper_draw_api* dd)
{
    // initbonusmode sets startbonustimeleft to 20: the first 20 ticks flash; when it hits 0 the
    // bonus tune starts. Once bonustimeleft drops to 19 or below flashing resumes, with
    // startbonustimeleft running negative so the tune is not restarted.
    if (bonusmode && isalive()) {
        if (bonustimeleft != 0) {
            --bonustimeleft;
            if (startbonustimeleft != 0 || bonustimeleft <= 19) {
                --startbonustimeleft;
                dd->ginten((bonustimeleft & 1) != 0 ? 0 : 1);
                soundbonus();
                if (startbonustimeleft == 0) {
                    music(0, 1.0);
                    soundbonusoff();
                    dd->ginten(1);
                }
            }
        } else {
            endbonusmode(dd);
            soundbonusoff();
            music(1, 1.0);
        }
    }
    // Bonus mode also ends as soon as no sapper on the field is alive.
    if (bonusmode && !isalive()) {
        endbonusmode(dd);
        soundbonusoff();
        music(1, 1.0);
    }
}

} // namespace

void initsapper()
{
    startbonustimeleft = 0;
    bonustimeleft = 0;
    for (int n = first_slot(); n < end_slot(); ++n) {
        sapper& d = digdat[n];
        // A record without lives is left dead and gone, its sprites and fire cleared, so it
        // neither draws nor moves this round.
        if (d.lives <= 0) {
            d.dead = true;
            d.invin = false;
            d.ivt = 0;
            d.deathstage = DEATH_GONE;
            cancel_deathmusic(d);
            d.dirgetime = 0;
            d.dob.alive = false;
            d.bagtime = 0;
            d.notfiring = true;
            d.firepressed = false;
            d.rechargetime = 0;
            d.emocttime = 0;
            d.bob.expsn = 0;
            erasespr(sprite_of(n));
            erasespr(static_cast<int16>(14 + objid(n)));
            continue;
        }
        d.v = 9;
        d.mdir = DIR_LEFT;
        d.h = start_column(n);
        d.rx = 0;
        d.ry = 0;
        d.bagtime = 0;
        d.dead = false;
        d.invin = false;
        d.ivt = 0;
        d.deathstage = DEATH_ALIVE;
        cancel_deathmusic(d);
        d.dirgetime = 0;
        deathffwd = false;
        // Builds the sapper object in place at the start cell; it starts without invincibility,
        // unlike respawn.
        sapper_obj_init(&d.dob, static_cast<uint16>(objid(n)), start_facing(n), static_cast<int16>(d.h * 20 + 12),
                        START_Y);
        d.dob.put(&d.dob);
        d.notfiring = true;
        d.emocttime = 0;
        d.bob = bullet_obj{};
        d.firepressed = false;
        d.rechargetime = 0;
        d.emn = 0;
        d.msc = 1;
    }
    digvisible = true;
    bonusmode = false;
    bonusvisible = false;
}

void dosapper(sapper_draw_api* dd)
{
    if (escape || dgstate.timeout)
        return;
    // The clock is tested before the subtraction: with less than one tick left, timeout is set and
    // only the next call returns early.
    if (dgstate.gauntlet) {
        drawlives(dd);
        if (dgstate.cgtime < GAUNTLET_TICK)
            dgstate.timeout = true;
        dgstate.cgtime -= GAUNTLET_TICK; // wraps at time-up, as recordings expect
    }
    for (int n = first_slot(); n < end_slot(); ++n) {
        sapper& d = digdat[n];
        readdirect(objid(n));
        if (d.bob.expsn != 0)
            drawexplosion(n);
        else
            updatefire(dd, n);
        // While digvisible is false (after erasesappers) fire still updates but the sapper neither
        // moves nor dies.
        if (digvisible) {
            if (d.dob.alive) {
                if (d.bagtime != 0) {
                    // Stands for a tick after a sideways push, drawn facing the push.
                    int16 facing = d.dob.dir;
                    d.dob.dir = d.mdir;
                    drawdig(n);
                    d.dob.dir = facing;
                    incpenalty();
                    --d.bagtime;
                } else
                    updatesapper(dd, n);
            } else
                sapperdie(dd, n);
        }
        // emocttime, set to 9 on each emerald, is the window within which the next emerald
        // continues the run.
        if (d.emocttime > 0)
            --d.emocttime;
    }
    bonustimers(dd);
}

void updatesapper(sapper_draw_api* dd, int n)
{
    sapper& d = digdat[n];
    int16 dir = getdirect(objid(n));
    // Any direction other than the four, including DIR_NONE, becomes DIR_NONE here.
    int16 ddir = (dir == DIR_RIGHT || dir == DIR_UP || dir == DIR_LEFT || dir == DIR_DOWN) ? dir : DIR_NONE;

    // A turn waits until the sapper stands on a line of the new axis.
    if (d.rx == 0 && (ddir == DIR_UP || ddir == DIR_DOWN))
        d.dob.dir = d.mdir = ddir;
    if (d.ry == 0 && (ddir == DIR_RIGHT || ddir == DIR_LEFT))
        d.dob.dir = d.mdir = ddir;
    // With input held the sapper moves the way it faces, so a turn that had to wait keeps it going
    // straight; with no input it stops.
    d.mdir = dir == DIR_NONE ? DIR_NONE : d.dob.dir;
    if ((d.dob.x == 292 && d.mdir == DIR_RIGHT) || (d.dob.x == 12 && d.mdir == DIR_LEFT) ||
        (d.dob.y == 180 && d.mdir == DIR_DOWN) || (d.dob.y == 18 && d.mdir == DIR_UP))
        d.mdir = DIR_NONE;

    const int16 ox = d.dob.x;
    const int16 oy = d.dob.y;
    // Steps are 4 pixels across and 3 down, so five steps cross a 20-pixel cell and six an
    // 18-pixel one.
    if (d.mdir != DIR_NONE)
        eatfield(ox, oy, d.mdir);
    switch (d.mdir) {
    case DIR_RIGHT:
        drawrightblob(d.dob.x, d.dob.y);
        d.dob.x = static_cast<int16>(d.dob.x + 4);
        break;
    case DIR_UP:
        drawtopblob(d.dob.x, d.dob.y);
        d.dob.y = static_cast<int16>(d.dob.y - 3);
        break;
    case DIR_LEFT:
        drawleftblob(d.dob.x, d.dob.y);
        d.dob.x = static_cast<int16>(d.dob.x - 4);
        break;
    case DIR_DOWN:
        drawbottomblob(d.dob.x, d.dob.y);
        d.dob.y = static_cast<int16>(d.dob.y + 3);
        break;
    default:
        break;
    }

    // Tested with the cell and offsets after the step; setcell only updates them at the end.
    if (hitemerald(static_cast<int16>((d.dob.x - 12) / 20), static_cast<int16>((d.dob.y - 18) / 18),
                   static_cast<int16>((d.dob.x - 12) % 20), static_cast<int16>((d.dob.y - 18) % 18), d.mdir)) {
        // A run of emeralds each within 9 ticks of the last counts emn up; the eighth scores an
        // octave and starts the count again.
        if (d.emocttime == 0)
            d.emn = 0;
        scoreemerald(dd, n);
        soundem();
        soundemerald(d.emn);
        ++d.emn;
        if (d.emn == 8) {
            d.emn = 0;
            scoreoctave(dd, n);
        }
        d.emocttime = 9;
    }

    drawdig(n);
    const touchlists t = takelists();
    incpenalty();

    bool baghit = false;
    for (int i = t.first[1]; i != -1; i = t.coll[i]) {
        const int16 bag = static_cast<int16>(i - 1);
        // An invincible sapper ignores only falling bags; any other bag still blocks or is pushed.
        if (bagexist(bag) && (!d.invin || getbagdir(bag) != DIR_DOWN)) {
            baghit = true;
            break;
        }
    }
    if (baghit) {
        bool pushed = true;
        // A sideways push sets bagtime, so dosapper holds the sapper still for its next tick.
        if (d.mdir == DIR_RIGHT || d.mdir == DIR_LEFT) {
            pushed = pushbags(dd, d.mdir, t.first, t.coll);
            ++d.bagtime;
        } else if (!pushudbags(dd, t.first, t.coll))
            pushed = false;
        // A bag that will not move sends the sapper back to where it stood, drawn facing the push,
        // then turned to face the other way.
        if (!pushed) {
            // Bounces off the bag and faces back.
            d.dob.x = ox;
            d.dob.y = oy;
            d.dob.dir = d.mdir;
            drawdig(n);
            incpenalty();
            d.dob.dir = reversedir(d.mdir);
        }
    }

    // Monsters are eaten only in bonus mode; each one scores msc, which sceatm doubles.
    if (t.first[2] != -1 && bonusmode && d.dob.alive)
        for (int eaten = killmonsters(t.first, t.coll); eaten != 0; --eaten) {
            soundeatm();
            sceatm(dd, n);
        }

    if (t.first[0] != -1) {
        scorebonus(dd, n);
        initbonusmode(dd);
    }

    setcell(d);
}

void sapperdie(sapper_draw_api* dd, int n)
{
    sapper& d = digdat[n];
    const int16 id = objid(n);
    if (d.dirgetime != 0)
        --d.dirgetime;
    // Stages: carried by a bag, then dying pictures, then the wait; DEATH_CAUGHT goes through the
    // bounce first.
    switch (d.deathstage) {
    case DEATH_ALIVE: // carried down by a bag
        // While the bag is within 5 pixels above, the sapper is kept 6 pixels below it; when the
        // bag stops, dying starts after 5 ticks.
        if (bagy(d.deathbag) + 5 >= d.dob.y)
            d.dob.y = static_cast<int16>(bagy(d.deathbag) + 6);
        drawsapper(id, DEATH_DEAD_PICTURE, d.dob.x, d.dob.y, false);
        incpenalty();
        if (getbagdir(d.deathbag) == DIR_NONE) {
            soundddie();
            d.deathtime = 5;
            d.deathstage = DEATH_DYING;
            d.deathani = 0;
            d.dob.y = static_cast<int16>(d.dob.y - 6);
        }
        break;
    case DEATH_DYING: {
        if (d.deathtime != 0) {
            --d.deathtime;
            break;
        }
        if (d.deathani == 0) {
            d.dirgetime = 89;
            // Only a single sapper's dirge is acknowledged, so deathwait can wait for it; with two
            // sappers it plays quieter and nothing waits.
            if (dgstate.sappers == 1)
                d.deathmusicdone = musicwithack(2, 1.0);
            else {
                music(2, 0.7);
                d.deathmusicdone = 0;
            }
        }
        // deathani 0 to 4 shows pictures 14 down to 10, two ticks apart; then the 60-tick wait
        // begins.
        drawsapper(id, static_cast<int16>(DEATH_DEAD_PICTURE - 1 - d.deathani), d.dob.x, d.dob.y, false);
        const touchlists t = takelists();
        incpenalty();
        // Monsters touching the first grave picture are killed with the sapper.
        if (d.deathani == 0 && t.first[2] != -1)
            killmonsters(t.first, t.coll);
        if (d.deathani <= 3) {
            ++d.deathani;
            d.deathtime = 2;
        } else {
            d.deathstage = DEATH_WAITING;
            d.deathtime = 60;
        }
        break;
    }
    case DEATH_CAUGHT:
        d.deathstage = DEATH_BOUNCE;
        d.deathani = 0;
        d.deathtime = 0;
        break;
    case DEATH_WAITING:
        deathwait(dd, n);
        break;
    case DEATH_BOUNCE:
        // Seven frames along deatharc, a sound on the first, the music off on the last if no
        // sapper is alive, then dying after 5 ticks.
        if (d.deathani >= 0 && d.deathani <= 6) {
            drawsapper(id, DEATH_DEAD_PICTURE, d.dob.x, static_cast<int16>(d.dob.y - deatharc[d.deathani]), false);
            if (d.deathani == 6 && !isalive())
                musicoff();
            incpenalty();
            ++d.deathani;
            if (d.deathani == 1)
                soundddie();
            if (d.deathani == 7) {
                d.deathtime = 5;
                d.deathani = 0;
                d.deathstage = DEATH_DYING;
            }
        }
        break;
    default: // gone
        break;
    }
}

void drawdig(int n)
{
    sapper& d = digdat[n];
    d.dob.animate(&d.dob);
    // ivt falls on each call, and the bounce-back path of updatesapper draws twice in one tick.
    if (d.invin) {
        --d.ivt;
        if (d.ivt == 0)
            d.invin = false;
        else if (d.ivt % 10 <= 4)
            erasespr(sprite_of(n)); // blinks while invincible
    }
}

void killsapper(int n, int16 stage, int16 bag)
{
    sapper& d = digdat[n];
    if (d.invin)
        return;
    // A sapper already between DEATH_DYING and DEATH_WAITING, as the enum orders them, keeps its
    // stage and bag.
    if (d.deathstage < DEATH_DYING || d.deathstage > DEATH_WAITING) {
        d.dob.alive = false;
        d.deathstage = stage;
        d.deathbag = bag;
    }
}

bool checksapperunderbag(int16 h, int16 v)
{
    for (int n = first_slot(); n < end_slot(); ++n) {
        const sapper& d = digdat[n];
        if (!d.dob.alive || d.invin)
            continue;
        if (d.mdir != DIR_UP && d.mdir != DIR_DOWN)
            continue;
        const int row = (d.dob.y - 18) / 18;
        // A bag in cell (h, v) matches a sapper moving up or down in column h at row v or v - 1,
        // e.g. rows 4 and 5 for v = 5.
        if ((d.dob.x - 12) / 20 == h && (row == v || row == v - 1))
            return true;
    }
    return false;
}

void erasesappers()
{
    for (int i = 0; i < dgstate.sappers; ++i)
        erasespr(static_cast<int16>(16 + i));
    digvisible = false;
    // A round cut short (exit key, time up) during the end of a death would otherwise leave
    // every later frame unpaced: the end-of-game texts and the title screen.
    deathffwd = false;
}

void createbonus()
{
    bonusvisible = true;
    drawbonus(BONUS_X, BONUS_Y);
}

void initbonusmode(sapper_draw_api* dd)
{
    bonusmode = true;
    erasebonus(dd);
    dd->ginten(1);
    // E.g. levof10() of 3 gives 190 ticks of bonus mode.
    bonustimeleft = static_cast<int16>(250 - levof10() * 20);
    startbonustimeleft = 20;
    // Records 0 to sappers - 1, whoever plays: the alternating mode's second player keeps his.
    for (int i = 0; i < dgstate.sappers; ++i)
        digdat[i].msc = 1;
}

void endbonusmode(sapper_draw_api* dd)
{
    bonusmode = false;
    dd->ginten(0);
}

void erasebonus(sapper_draw_api* dd)
{
    if (bonusvisible) {
        bonusvisible = false;
        erasespr(0);
    }
    dd->ginten(0);
}

void sceatm(sapper_draw_api* dd, int n)
{
    scoreeatm(dd, n, digdat[n].msc);
    // Scores go 1, 2, 4, 8 per monster in one bonus period; initbonusmode and respawn set msc back
    // to 1.
    digdat[n].msc = static_cast<int16>(digdat[n].msc * 2);
}

int16 reversedir(int16 dir)
{
    switch (dir) {
    case DIR_RIGHT:
        return DIR_LEFT;
    case DIR_LEFT:
        return DIR_RIGHT;
    case DIR_UP:
        return DIR_DOWN;
    case DIR_DOWN:
        return DIR_UP;
    default:
        // DIR_NONE and any other value come back unchanged.
        return dir;
    }
}

void initlives()
{
    for (sapper& d : digdat)
        d = sapper{};
    // One player with one sapper needs one record; two players taking turns, or two sappers, need
    // two. Records left at 0 lives are taken as gone by initsapper.
    int records = dgstate.sappers + dgstate.nplayers - 1;
    if (records > 2)
        records = 2;
    for (int i = 0; i < records; ++i)
        digdat[i].lives = 3;
}

int16 getlives(int n)
{
    return digdat[n].lives;
}

void addlife(int n)
{
    ++digdat[n].lives;
    sound1up();
    musicrefresh();
}

void declife(int n)
{
    // In the gauntlet lives are never taken, here or in deathwait.
    if (!dgstate.gauntlet)
        --digdat[n].lives;
}

int16 sapperx(int n)
{
    return digdat[n].dob.x;
}

int16 sappery(int n)
{
    return digdat[n].dob.y;
}

bool digalive(int n)
{
    return digdat[n].dob.alive;
}

bool diginvincible(int n)
{
    return digdat[n].invin;
}

bool isalive()
{
    for (int n = first_slot(); n < end_slot(); ++n)
        if (digdat[n].dob.alive)
            return true;
    return false;
}

void digresettime(int n)
{
    digdat[n].bagtime = 0;
}

// Both records are hashed, in use or not, in a fixed order; a change to the fields or their order
// changes every hash compared against it.
void sapper_debug_hash_append(state_hash_ctx* h)
{
    state_hash_i16(h, startbonustimeleft);
    state_hash_i16(h, bonustimeleft);
    state_hash_i16(h, emmask);
    state_hash_bool(h, bonusvisible);
    state_hash_bool(h, bonusmode);
    state_hash_bool(h, digvisible);
    state_hash_array(h, emfield.data(), sizeof emfield[0], emfield.size());
    for (const sapper& d : digdat) {
        // The sixteen words from h to ivt, in record order.
        const int16 words[16] = {d.h,         d.v,          d.rx,        d.ry,       d.mdir,     d.bagtime,
                                 d.rechargetime, d.deathstage, d.deathbag, d.deathani, d.deathtime, d.emocttime,
                                 d.emn,         d.msc,        d.lives,     d.ivt};
        state_hash_i16_array(h, words, 16);
        state_hash_bool(h, d.notfiring);
        state_hash_bool(h, d.firepressed);
        state_hash_bool(h, d.dead);
        state_hash_bool(h, d.levdone);
        state_hash_bool(h, d.invin);
        state_hash_i16(h, d.dob.x);
        state_hash_i16(h, d.dob.y);
        state_hash_i16(h, d.dob.dir);
        state_hash_bool(h, d.dob.alive);
        state_hash_i16(h, d.bob.x);
        state_hash_i16(h, d.bob.y);
        state_hash_i16(h, d.bob.dir);
        state_hash_i16(h, d.bob.expsn);
    }
}
