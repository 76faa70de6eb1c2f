#include "platform/ini.h"

#include "platform/file_replace.h"
#include "platform/numbers.h"
#include "platform/text_line.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

namespace {

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "key=" at the start of the line, the key compared without regard to case.
bool is_key_line(std::string_view line, std::string_view key)
{
    return line.size() > key.size() && line[key.size()] == '=' && iequals(line.substr(0, key.size()), key);
}

bool is_section_line(std::string_view line, std::string_view section)
{
    return line.size() == section.size() + 2 && line.front() == '[' && line.back() == ']' &&
           iequals(line.substr(1, section.size()), section);
}

// No settings line comes near this, and no settings file near INI_FILE_MAX: reading stops
// there, so an endless file (a device) can neither hang the program nor fill its memory.
constexpr std::size_t INI_LINE_MAX = 4096;
constexpr std::size_t INI_FILE_MAX = 1u << 20;

// One line, ended by LF, CR LF or a lone CR. A line over INI_LINE_MAX ends the reading: its
// tail must never be mistaken for a key.
constexpr text_line_rules INI_LINES{INI_LINE_MAX, true};

// One line per file and run about a settings file that cannot be read, not one per key.
void report_once(const char* filename, const char* why)
{
    static std::vector<std::string> reported;
    char resolved[PATH_MAX];
    std::string key = ::realpath(filename, resolved) != nullptr ? resolved : filename;
    for (const auto& r : reported)
        if (r == key)
            return;
    reported.push_back(key);
    std::fprintf(stderr, "%s: cannot read the settings (defaults used): %s\n", filename, why);
}

void copy_trunc(char* dest, std::size_t destsize, std::string_view src)
{
    if (destsize == 0)
        return;
    std::size_t n = src.size() < destsize - 1 ? src.size() : destsize - 1;
    std::memmove(dest, src.data(), n);
    dest[n] = '\0';
}

// Values and keys are written on one line: a line break inside would make new entries.
std::string one_line(const char* s)
{
    std::string r(s != nullptr ? s : "");
    for (char& c : r)
        if (c == '\r' || c == '\n')
            c = ' ';
    return r;
}

// The whole file is replaced at once, so an interrupted write never leaves a half-written
// settings file.
void write_whole_file(const char* filename, const std::string& content)
{
    file_replace(filename, content.data(), content.size());
}

enum class read_result { ok, missing, failed };

read_result read_whole_file(const char* filename, std::string& out)
{
    FILE* f = std::fopen(filename, "rb");
    if (f == nullptr)
        return errno == ENOENT ? read_result::missing : read_result::failed;
    out.clear();
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out.size() <= INI_FILE_MAX)
        out.append(buf, n);
    bool err = std::ferror(f) != 0 || out.size() > INI_FILE_MAX;
    std::fclose(f);
    return err ? read_result::failed : read_result::ok;
}

} // namespace

void GetINIString(const char* section, const char* key, const char* def, char* dest, std::size_t destsize,
                  const char* filename)
{
    if (dest != def)
        copy_trunc(dest, destsize, def != nullptr ? std::string_view(def) : std::string_view());
    FILE* f = std::fopen(filename, "rb");
    if (f == nullptr)
        return;
    std::string line;
    bool in_section = false;
    text_line r;
    std::size_t total = 0;
    while ((r = read_text_line(f, line, INI_LINES)) == text_line::ok) {
        // An endless file of short lines ends the reading too.
        total += line.size() + 1;
        if (total > INI_FILE_MAX) {
            r = text_line::toolong;
            break;
        }
        if (!in_section) {
            in_section = is_section_line(line, section);
            continue;
        }
        if (line.empty()) {
            in_section = false; // the section ends; a later one of the same name is searched too
            continue;
        }
        if (is_key_line(line, key)) {
            copy_trunc(dest, destsize, std::string_view(line).substr(std::strlen(key) + 1));
            std::fclose(f);
            return;
        }
    }
    if (std::ferror(f) != 0)
        report_once(filename, std::strerror(errno));
    else if (r == text_line::toolong)
        report_once(filename, total > INI_FILE_MAX ? "longer than a settings file" : "a line too long");
    std::fclose(f);
}

namespace {

// A value without the blanks around it (a hand-edited "Speed = 40000", a line end of CR LF).
std::string_view trimmed(const char* v)
{
    std::string_view s(v);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

} // namespace

int GetINIInt(const char* section, const char* key, int def, const char* filename)
{
    char buf[80];
    char defs[16];
    std::snprintf(defs, sizeof defs, "%i", def);
    GetINIString(section, key, defs, buf, sizeof buf, filename);
    number_result<int> r = parse_decimal<int>(trimmed(buf));
    return r.ok() ? r.value : def;
}

bool GetINIBool(const char* section, const char* key, bool def, const char* filename)
{
    char buf[80];
    GetINIString(section, key, def ? "1" : "0", buf, sizeof buf, filename);
    std::string_view v = trimmed(buf);
    if (!v.empty() && (v[0] == 'T' || v[0] == 't'))
        return true;
    if (!v.empty() && (v[0] == 'F' || v[0] == 'f'))
        return false;
    number_result<int> r = parse_decimal<int>(v);
    return r.ok() ? r.value != 0 : def;
}

void WriteINIString(const char* section, const char* key, const char* value, const char* filename)
{
    std::string sec = one_line(section);
    std::string k = one_line(key);
    std::string entry = k + "=" + one_line(value) + "\r\n";
    std::string section_line = "[" + sec + "]\r\n";

    std::string old;
    switch (read_whole_file(filename, old)) {
    case read_result::failed:
        return; // an unreadable file is not an empty one: keep it
    case read_result::missing:
        write_whole_file(filename, section_line + entry + "\r\n");
        return;
    case read_result::ok:
        break;
    }
    if (old.empty()) {
        std::fprintf(stderr, "short read, recreating file: %s\n", filename);
        write_whole_file(filename, section_line + entry + "\r\n");
        return;
    }

    // Walk the lines keeping their byte offsets, so everything else is written back unchanged.
    struct span {
        std::size_t start, end, next; // text [start, end), next line starts at next
    };
    std::vector<span> lines;
    for (std::size_t pos = 0; pos < old.size();) {
        std::size_t e = pos;
        while (e < old.size() && old[e] != '\n' && old[e] != '\r')
            ++e;
        std::size_t nx = e;
        if (nx < old.size() && old[nx] == '\r')
            ++nx;
        if (nx < old.size() && old[nx] == '\n')
            ++nx;
        lines.push_back({pos, e, nx});
        pos = nx;
    }
    auto text = [&](const span& s) { return std::string_view(old).substr(s.start, s.end - s.start); };

    std::size_t i = 0;
    while (i < lines.size() && !is_section_line(text(lines[i]), sec))
        ++i;
    if (i == lines.size()) {
        write_whole_file(filename, section_line + entry + "\r\n" + old);
        return;
    }
    for (++i; i < lines.size(); ++i) {
        std::string_view t = text(lines[i]);
        if (t.empty()) {
            write_whole_file(filename, old.substr(0, lines[i].start) + entry + old.substr(lines[i].start));
            return;
        }
        if (is_key_line(t, k)) {
            write_whole_file(filename, old.substr(0, lines[i].start) + entry + old.substr(lines[i].next));
            return;
        }
    }
    // The section runs to the end of the file: append, ending an unterminated last line first.
    std::string content = old;
    if (content.back() != '\n' && content.back() != '\r')
        content += "\r\n";
    write_whole_file(filename, content + entry);
}

void WriteINIIntconst(const char* section, const char* key, int value, const char* filename)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%i", value);
    WriteINIString(section, key, buf, filename);
}

void WriteINIBool(const char* section, const char* key, bool value, const char* filename)
{
    WriteINIString(section, key, value ? "True" : "False", filename);
}
