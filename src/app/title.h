// The title screen between games: the mode table, mode selection and the title loop.
#pragma once

struct label {
    const char* text;
    int x;
};

struct game_mode {
    bool gauntlet;
    bool netsim;
    int nplayers;
    int sappers;
    bool last;
    label title[2];
};

inline constexpr int NMODES = 6;
extern const game_mode possible_modes[NMODES];
extern bool started; // a start has been asked for

int getnmode();
void switchnplayers();
void shownplayers();
bool mode_available(int row);
void sync_netsim_waiter();
bool title_escape_exits_program();
// What a game leaves that the title screen must not inherit (the running frame count, the tick
// count, network controls, a pause asked for, the palette of a bonus): after every game, the
// playbacks of the command line (/P) included, the title is that of a fresh start.
void title_after_game();
