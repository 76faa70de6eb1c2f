// Stand-in for the replay feed over NetSim: no feed ever runs, so the extended player alone
// decides when a recording has run out.
#include "record/esrf.h"

void esrf_feed_checkinput(int, uint8, uint8) {}
bool esrf_feed_quitting(int)
{
    return true;
}
bool esrf_netfeed_open(const char*)
{
    return false;
}
bool esrf_netfeed_again()
{
    return false;
}
void esrf_feedslot(int) {}
