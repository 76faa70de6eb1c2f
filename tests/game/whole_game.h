// What a test needs to play whole games unattended: a private working directory (the score
// tables are saved there) and a player who types "AAA" at the high-score initials prompt.
#pragma once

#include "game/scores.h"

#include "test_util.h"

namespace wholegame {

inline bool typist_kbhit()
{
    return true;
}
inline int16 typist_getkey(bool)
{
    return 'a';
}

class Env {
public:
    Env() { scores_set_key_source({typist_kbhit, typist_getkey, nullptr}); }
    ~Env() { scores_reset_key_source(); }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

private:
    testutil::TempDir dir_;
};

} // namespace wholegame
