/*
 * Shares game settings between the main thread and call control, guarded by one mutex. The main
 * thread publishes a snapshot of its start level, unlimited-lives flag and level-data digest. Call
 * control copies that snapshot into an outgoing offer, or checks an incoming offer's digest
 * against it and keeps the caller's settings. The main thread then adopts those settings once. The
 * snapshot must be published before an offer is filled or checked, or neither step has anything to
 * use.
 */
#include "netsim/netsim_settings.h"

#include "external/wren_md5.h"
#include "game/game.h"
#include "netsim/netsim_debug.h"
#include "netsim/netsim_sip_sdp.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// valid stays false until the snapshot is published or an offer is accepted, and a zeroed value
// means nothing to use.
struct settings {
    bool valid;
    bool has_start_level, has_unlimited_lives; // an older caller's offer carries neither
    int start_level;
    bool unlimited_lives;
    uint8 digest[NETSIM_LEVELS_DIGEST_LEN];
};

// Written by the main thread and by call control on the protocol thread.
std::mutex mu;
settings local_settings{};
settings offered{}; // the caller's, awaiting adoption by the game

} // namespace

void netsim_levels_digest(uint8 (&out)[NETSIM_LEVELS_DIGEST_LEN])
{
    md5_ctx c;
    md5_init(&c);
    for (const auto& level : dgstate.leveldat)
        for (const auto& row : level)
            md5_update(&c, row, MWIDTH); // the map characters, not the terminators
    // The bonus score is hashed low byte first, so both machines hash the same bytes whatever
    // their byte order: 0x1234 gives 0x34 then 0x12.
    uint8 bonus[2] = {static_cast<uint8>(bonusscore & 0xFF), static_cast<uint8>(bonusscore >> 8)};
    md5_update(&c, bonus, sizeof bonus);
    md5_finalize(&c, out);
}

void netsim_settings_publish()
{
    settings s{};
    s.valid = true;
    s.start_level = dgstate.startlev;
    s.unlimited_lives = dgstate.unlimlives;
    netsim_levels_digest(s.digest);
    std::lock_guard<std::mutex> g(mu);
    local_settings = s;
}

void netsim_settings_fill_offer(netsim_sdp_desc* descp)
{
    std::lock_guard<std::mutex> g(mu);
    // With nothing published, the description's has_ flags are left as the caller set them.
    if (!local_settings.valid)
        return;
    descp->has_start_level = true;
    descp->start_level = local_settings.start_level;
    descp->has_unlimited_lives = true;
    descp->unlimited_lives = local_settings.unlimited_lives;
    descp->has_levels_digest = true;
    static_assert(sizeof descp->levels_digest == NETSIM_LEVELS_DIGEST_LEN);
    std::memcpy(descp->levels_digest, local_settings.digest, NETSIM_LEVELS_DIGEST_LEN);
}

bool netsim_settings_check_offer(const netsim_sdp_desc* descp, char* why, std::size_t why_len)
{
    std::lock_guard<std::mutex> g(mu);
    // Cleared first, so a refused offer leaves nothing for adopt to apply.
    offered = settings{};
    // An offer without a digest, or no published snapshot here, skips the comparison and is
    // accepted.
    if (descp->has_levels_digest && local_settings.valid &&
        std::memcmp(descp->levels_digest, local_settings.digest, NETSIM_LEVELS_DIGEST_LEN) != 0) {
        std::snprintf(why, why_len, "the two machines have different level data (levels file or maps)");
        return false;
    }
    offered.valid = true;
    offered.has_start_level = descp->has_start_level;
    offered.start_level = descp->start_level;
    offered.has_unlimited_lives = descp->has_unlimited_lives;
    offered.unlimited_lives = descp->unlimited_lives;
    return true;
}

void netsim_settings_adopt()
{
    settings s;
    {
        std::lock_guard<std::mutex> g(mu);
        // Taken and cleared under the lock, so one offer is applied at most once.
        s = offered;
        offered = settings{};
    }
    if (!s.valid)
        return;
    // A level outside 1..NETSIM_SDP_MAX_LEVEL is ignored, and this machine keeps its own.
    if (s.has_start_level && s.start_level >= 1 && s.start_level <= NETSIM_SDP_MAX_LEVEL)
        dgstate.startlev = static_cast<int16>(s.start_level);
    if (s.has_unlimited_lives)
        dgstate.unlimlives = s.unlimited_lives;
    netsim_log("playing with the caller's settings: start level %d, unlimited lives %d", dgstate.startlev,
               dgstate.unlimlives ? 1 : 0);
}
