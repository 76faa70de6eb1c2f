// The tunes, made from the sources in assets/tunes at build time. A tune is pairs of (note
// divisor, duration in units) followed by TUNE_END; the divisor TUNE_REST is a rest.
#pragma once

#include "platform/sapper_types.h"

inline constexpr int16 TUNE_REST = 32000;
inline constexpr int16 TUNE_END = 32100;

inline constexpr int BONUSJINGLE_PAIRS = 160;
inline constexpr int BACKGJINGLE_PAIRS = 145;
inline constexpr int DIRGE_PAIRS = 24;
inline constexpr int BATTLEJINGLE_PAIRS = 364;
inline constexpr int NEWLEVJINGLE_NOTES = 11;

extern const int16 bonusjingle[2 * BONUSJINGLE_PAIRS + 1];
extern const int16 backgjingle[2 * BACKGJINGLE_PAIRS + 1];
extern const int16 dirge[2 * DIRGE_PAIRS + 1];
extern const int16 battlejingle[2 * BATTLEJINGLE_PAIRS + 1];
extern const int16 newlevjingle[NEWLEVJINGLE_NOTES];
