// Program start-up and shutdown: the settings file, the command line, the levels file, the
// one-time start of the platform services and the one shutdown path.
#pragma once

#include "platform/ini.h"
#include "game/scores.h" // bonusscore, set from a levels file
#include "platform/sapper_types.h"
#include "platform/sdl_vid.h" // g_bWindowed, use_async_screen_updates


inline constexpr const char* OPTION_STRING = "OUH?QM2CKVL:R:P:S:E:G:I:N:T:F";

int sapper_main(int argc, char** argv);
void inir();
void playbacklast(int argc, char** argv);
void parsecmd(int argc, char** argv);
int getarg(char opt, const char* optstring, bool* hasvalue);
bool isoption(const char* word, char letter);
int read_levf(char* name);
void maininit();
void initsounddev();
void calibrate();
void finish();
void usage();
// The exit status of a playback run with /E (0 held, 1 not playable, 2 verification failed,
// 3 stopped early, 4 the recording ended first), with its message on standard error.
int playback_status(const char* name);
[[noreturn]] void finish_and_exit(int status);

// The title loop: runs until the exit key, returns the program's exit status.
int mainprog();
