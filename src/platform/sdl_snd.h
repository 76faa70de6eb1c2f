// The audio output device: mono signed 16-bit samples at the configured rate, pulled by the
// device's own thread through a callback in blocks of the configured size.
#pragma once

#include "platform/sapper_types.h"

#include <atomic>

extern std::atomic<bool> wave_device_available; // a callback ran since the device was (re)started
extern std::atomic<bool> wave_device_paused;

// Who the callback asks for samples, and who is told once the device is open.
void sounddevice_set_source(int16 (*getsample)(), void (*on_open)());

bool setsounddevice(uint16 samprate, uint16 bufsize);
void fill_audio(uint8* stream, int len);
void pausesounddevice(bool p);
void wakesounddevice();
void closesounddevice();
bool sounddevice_open();
// Open, playing and a callback has run since it was last started.
bool sounddevice_delivering();
// Keeps the callback out while the game thread changes the sound state.
void sounddevice_lock();
void sounddevice_unlock();
// Bytes the callback can fill at most (0 without a device).
uint32 sounddevice_bsize();
