// The settings both machines of a NetSim game must share, as the game has them: the start
// level, unlimited lives and a digest of the level data (the maps and the bonus score). NetSim
// asks for them through the game's view when a call is to carry or check them, and hands the
// caller's back to the answerer's game.
#include "external/wren_md5.h"
#include "game/game.h"
#include "game/netsim_glue.h"
#include "netsim/netsim_debug.h"
#include "netsim/netsim_offer.h"
#include "netsim/netsim_sip_sdp.h"

static_assert(NETSIM_LEVELS_DIGEST_LEN == 16);

void netsim_levels_digest(uint8 (&out)[16])
{
    md5_ctx c;
    md5_init(&c);
    for (const auto& level : dgstate.leveldat)
        for (const auto& row : level)
            md5_update(&c, row, MWIDTH); // the map characters, not the terminators
    uint8 bonus[2] = {static_cast<uint8>(bonusscore & 0xFF), static_cast<uint8>(bonusscore >> 8)};
    md5_update(&c, bonus, sizeof bonus);
    md5_finalize(&c, out);
}

void netsim_game_settings_get(netsim_game_settings* s)
{
    s->start_level = dgstate.startlev;
    s->unlimited_lives = dgstate.unlimlives;
    netsim_levels_digest(s->levels_digest);
}

namespace {

bool own_saved = false;
int16 own_startlev = 1;
bool own_unlimlives = false;

} // namespace

void netsim_game_settings_adopt(const netsim_offered_settings& s)
{
    if (!own_saved) {
        own_saved = true;
        own_startlev = dgstate.startlev;
        own_unlimlives = dgstate.unlimlives;
    }
    if (s.has_start_level && s.start_level >= 1 && s.start_level <= NETSIM_SDP_MAX_LEVEL)
        dgstate.startlev = static_cast<int16>(s.start_level);
    if (s.has_unlimited_lives)
        dgstate.unlimlives = s.unlimited_lives;
    netsim_log("playing with the caller's settings: start level %d, unlimited lives %d", dgstate.startlev,
               dgstate.unlimlives ? 1 : 0);
}

void netsim_game_settings_restore()
{
    if (!own_saved)
        return;
    own_saved = false;
    dgstate.startlev = own_startlev;
    dgstate.unlimlives = own_unlimlives;
    netsim_log("own settings back: start level %d, unlimited lives %d", dgstate.startlev, dgstate.unlimlives ? 1 : 0);
}
