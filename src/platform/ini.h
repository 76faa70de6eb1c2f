// SAPPER.INI: sections of key=value lines. Single values are read with a default and
// written back by rewriting the whole file.
#pragma once

#include <cstddef>

// The settings file, in the working directory.
inline constexpr const char* INI_FILE = "SAPPER.INI";

void GetINIString(const char* section, const char* key, const char* def, char* dest, std::size_t destsize,
                  const char* filename);
// A number is the whole value (blanks around it aside) in decimal, within int; a value that
// is no such number reads as def, as a missing key does. A truth value is true when it begins
// with T or t, false when with F or f, else the number's being non-zero, else def.
int GetINIInt(const char* section, const char* key, int def, const char* filename);
bool GetINIBool(const char* section, const char* key, bool def, const char* filename);

void WriteINIString(const char* section, const char* key, const char* value, const char* filename);
void WriteINIIntconst(const char* section, const char* key, int value, const char* filename);
void WriteINIBool(const char* section, const char* key, bool value, const char* filename);
