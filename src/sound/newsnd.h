// The timer operations over the tone generator and the sample source of the audio output.
#pragma once

#include "platform/sapper_types.h"
#include "sound/soundgen.h"

extern sgen_state* ssp;   // the generator, once created
extern uint32 intmod;     // samples per sound step

// Creates the generator and the step interval without opening a device (the benchmark and
// the tests render samples themselves); soundinitglob does this and then opens the device.
void soundinitgen(int samprate);
// The next output sample, running the sound step first when one is due.
int16 getsample();
// Frees the generator again (after soundkillglob, or in tests).
void soundfreegen();
// The step interval for a sample rate: rate / 72.8 rounded, never 0.
uint32 sound_intmod(int samprate);
