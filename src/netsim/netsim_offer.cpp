/*
 * Keeps this machine's game settings and the settings of an accepted offer behind one mutex, so
 * the main thread and call control can share them. The main thread publishes its settings, and
 * call control copies them into each outgoing offer. On an incoming offer, call control compares
 * level digests and keeps the caller's start level and lives. The main thread later takes those
 * once, which empties the slot.
 */
#include "netsim/netsim_offer.h"

#include "netsim/netsim_sip_sdp.h"

#include <cstdio>
#include <cstring>

void netsim_offer_publish(netsim_offer_store* sp, const netsim_game_settings& s)
{
    std::lock_guard<std::mutex> g(sp->mu);
    sp->local = s;
    sp->local_valid = true;
}

void netsim_offer_fill(netsim_offer_store* sp, netsim_sdp_desc* descp)
{
    std::lock_guard<std::mutex> g(sp->mu);
    if (!sp->local_valid)
        return;
    descp->has_start_level = true;
    descp->start_level = sp->local.start_level;
    descp->has_unlimited_lives = true;
    descp->unlimited_lives = sp->local.unlimited_lives;
    descp->has_levels_digest = true;
    static_assert(sizeof descp->levels_digest == NETSIM_LEVELS_DIGEST_LEN);
    std::memcpy(descp->levels_digest, sp->local.levels_digest, NETSIM_LEVELS_DIGEST_LEN);
}

bool netsim_offer_check(netsim_offer_store* sp, const netsim_sdp_desc* descp, char* why, std::size_t why_len)
{
    std::lock_guard<std::mutex> g(sp->mu);
    // Cleared first, so a refused offer leaves nothing behind for a later take. An offer without a
    // digest, or a check before any publish, is accepted.
    sp->offered_valid = false;
    sp->offered = netsim_offered_settings{};
    if (descp->has_levels_digest && sp->local_valid &&
        std::memcmp(descp->levels_digest, sp->local.levels_digest, NETSIM_LEVELS_DIGEST_LEN) != 0) {
        std::snprintf(why, why_len, "the two machines have different level data (levels file or maps)");
        return false;
    }
    sp->offered_valid = true;
    sp->offered.has_start_level = descp->has_start_level;
    sp->offered.start_level = descp->start_level;
    sp->offered.has_unlimited_lives = descp->has_unlimited_lives;
    sp->offered.unlimited_lives = descp->unlimited_lives;
    return true;
}

bool netsim_offer_take(netsim_offer_store* sp, netsim_offered_settings* out)
{
    std::lock_guard<std::mutex> g(sp->mu);
    bool had = sp->offered_valid;
    *out = sp->offered;
    // A second take with no newly accepted offer in between returns false and zeroed settings.
    sp->offered_valid = false;
    sp->offered = netsim_offered_settings{};
    return had;
}
