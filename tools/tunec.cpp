// tunec: turns the tune sources (assets/tunes/*.tune) into the built-in tune tables.
//
//   tunec OUT.cpp FILE.tune...
//
// Every file makes one table and all five must be given: bonusjingle, backgjingle, dirge,
// battlejingle (pairs of note divisor and duration, ended by 32100) and newlevjingle (plain
// divisors). The source format is described in assets/tunes/README.md. Any mistake stops the
// build with "file:line: error: ...".
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr long CLOCK_HZ = 1193181;
constexpr int REST = 32000;
constexpr int END = 32100;
constexpr int DIV_MIN = 1000;
constexpr int DIV_MAX = 16383;
constexpr int DUR_MAX = 255;
constexpr int JINGLE_GATE = 35; // the jingle's timer 0 runs this much below its note

struct tune_kind {
    const char* name;
    int count;   // pairs, or notes for the jingle
    int div_min; // lowest divisor allowed
    bool pairs;  // notes carry durations
};

// The last-life tune is played 891/1000 of its divisors, which must still be at least 1000.
const tune_kind kinds[] = {
    {"bonusjingle", 160, DIV_MIN, true},
    {"backgjingle", 145, DIV_MIN, true},
    {"dirge", 24, DIV_MIN, true},
    {"battlejingle", 364, 1123, true},
    {"newlevjingle", 11, DIV_MIN, false},
};

struct note {
    int divisor; // REST for a rest
    int duration;
    int line;
};

struct error {
    std::string file;
    int line;
    std::string msg;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& msg)
{
    throw error{file, line, msg};
}

int semitone_of(char letter)
{
    switch (letter) {
    case 'C':
        return 0;
    case 'D':
        return 2;
    case 'E':
        return 4;
    case 'F':
        return 5;
    case 'G':
        return 7;
    case 'A':
        return 9;
    case 'B':
        return 11;
    default:
        return -1;
    }
}

int divisor_of_midi(double midi)
{
    double f = 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
    return static_cast<int>(std::lround(static_cast<double>(CLOCK_HZ) / f));
}

std::optional<int> parse_int(const std::string& s)
{
    if (s.empty() || s.size() > 6)
        return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// A pitch: "r" (rest), "=1234" (a divisor as it stands) or a note name with octave, such as
// "C4", "F#3" or "Bb5" (A4 = 440 Hz). Returns the divisor or REST, and the MIDI number of a
// named note for transposition (-1 otherwise).
int parse_pitch(const std::string& file, int line, const std::string& tok, double* midi)
{
    *midi = -1;
    if (tok == "r" || tok == "R")
        return REST;
    if (tok[0] == '=') {
        auto v = parse_int(tok.substr(1));
        if (!v)
            fail(file, line, "bad divisor \"" + tok + "\"");
        return *v;
    }
    int st = semitone_of(tok[0]);
    if (st < 0)
        fail(file, line, "bad note \"" + tok + "\" (expected a note name such as C4, F#3 or Bb5, r or =divisor)");
    std::size_t i = 1;
    if (i < tok.size() && tok[i] == '#') {
        ++st;
        ++i;
    } else if (i < tok.size() && tok[i] == 'b') {
        --st;
        ++i;
    }
    auto oct = parse_int(tok.substr(i));
    if (!oct || *oct > 9)
        fail(file, line, "bad octave in note \"" + tok + "\"");
    *midi = 12.0 * (*oct + 1) + st;
    return divisor_of_midi(*midi);
}

struct source {
    std::string file;
    const tune_kind* kind = nullptr;
    int kind_line = 0;
    std::vector<note> notes;
};

note parse_note(const std::string& file, int line, const std::string& tok, const tune_kind* kind)
{
    std::string pitch = tok;
    int duration = 0;
    auto colon = tok.find(':');
    if (colon != std::string::npos) {
        pitch = tok.substr(0, colon);
        auto d = parse_int(tok.substr(colon + 1));
        if (!d)
            fail(file, line, "bad duration in \"" + tok + "\"");
        duration = *d;
    }
    if (pitch.empty())
        fail(file, line, "missing pitch in \"" + tok + "\"");
    if (kind->pairs) {
        if (colon == std::string::npos)
            fail(file, line, "note \"" + tok + "\" needs a duration (NOTE:UNITS)");
        if (duration < 1 || duration > DUR_MAX)
            fail(file, line, "duration of \"" + tok + "\" must be 1.." + std::to_string(DUR_MAX));
    } else if (colon != std::string::npos)
        fail(file, line, "the notes of " + std::string(kind->name) + " have no durations");
    double midi = 0;
    int div = parse_pitch(file, line, pitch, &midi);
    return note{div, duration, line};
}

source parse(const std::string& file)
{
    std::ifstream in(file);
    if (!in)
        fail(file, 0, "cannot open");
    source src;
    src.file = file;
    // Phrases keep their note tokens, so that a transposed play can work from the names.
    std::map<std::string, std::vector<std::string>> phrases;
    std::map<std::string, std::vector<int>> phrase_lines;
    std::string cur_phrase;
    int cur_phrase_line = 0;
    std::string line;
    int lineno = 0;
    auto add_token = [&](const std::string& tok, int ln) {
        if (!cur_phrase.empty()) {
            // Check it now, so the error points at the phrase's own line.
            parse_note(file, ln, tok, src.kind);
            phrases[cur_phrase].push_back(tok);
            phrase_lines[cur_phrase].push_back(ln);
        } else
            src.notes.push_back(parse_note(file, ln, tok, src.kind));
    };
    while (std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream ss(line);
        std::vector<std::string> words;
        std::string w;
        while (ss >> w) {
            if (w[0] == '#')
                break; // the rest of the line is a comment
            words.push_back(w);
        }
        if (words.empty())
            continue;
        const std::string& kw = words[0];
        if (kw == "tune") {
            if (src.kind != nullptr)
                fail(file, lineno, "a second \"tune\" line");
            if (words.size() != 2)
                fail(file, lineno, "expected \"tune NAME\"");
            for (const auto& k : kinds)
                if (words[1] == k.name)
                    src.kind = &k;
            if (src.kind == nullptr)
                fail(file, lineno, "unknown tune \"" + words[1] +
                                       "\" (bonusjingle, backgjingle, dirge, battlejingle or newlevjingle)");
            src.kind_line = lineno;
            continue;
        }
        if (src.kind == nullptr)
            fail(file, lineno, "the file must start with \"tune NAME\"");
        if (kw == "phrase") {
            if (!cur_phrase.empty())
                fail(file, lineno, "phrase \"" + cur_phrase + "\" is not closed with \"end\"");
            if (words.size() != 2)
                fail(file, lineno, "expected \"phrase NAME\"");
            if (phrases.count(words[1]) != 0)
                fail(file, lineno, "phrase \"" + words[1] + "\" is defined twice");
            cur_phrase = words[1];
            cur_phrase_line = lineno;
            phrases[cur_phrase];
            continue;
        }
        if (kw == "end") {
            if (cur_phrase.empty())
                fail(file, lineno, "\"end\" without \"phrase\"");
            if (words.size() != 1)
                fail(file, lineno, "unexpected text after \"end\"");
            if (phrases[cur_phrase].empty())
                fail(file, lineno, "phrase \"" + cur_phrase + "\" is empty");
            cur_phrase.clear();
            continue;
        }
        if (kw == "play") {
            if (!cur_phrase.empty())
                fail(file, lineno, "\"play\" inside phrase \"" + cur_phrase + "\"");
            if (words.size() < 2)
                fail(file, lineno, "expected \"play NAME...\"");
            for (std::size_t i = 1; i < words.size(); ++i) {
                std::string name = words[i];
                int shift = 0;
                auto sign = name.find_first_of("+-");
                if (sign != std::string::npos) {
                    auto v = parse_int(name.substr(sign + 1));
                    if (!v || *v > 24)
                        fail(file, lineno, "bad transposition in \"" + name + "\"");
                    shift = name[sign] == '-' ? -*v : *v;
                    name = name.substr(0, sign);
                }
                auto it = phrases.find(name);
                if (it == phrases.end())
                    fail(file, lineno, "unknown phrase \"" + name + "\"");
                const auto& lines = phrase_lines[name];
                for (std::size_t k = 0; k < it->second.size(); ++k) {
                    note n = parse_note(file, lines[k], it->second[k], src.kind);
                    if (shift != 0 && n.divisor != REST) {
                        std::string tok = it->second[k];
                        std::string pitch = tok.substr(0, tok.find(':'));
                        double midi = 0;
                        parse_pitch(file, lines[k], pitch, &midi);
                        n.divisor = midi >= 0 ? divisor_of_midi(midi + shift)
                                              : static_cast<int>(std::lround(n.divisor * std::pow(2.0, -shift / 12.0)));
                    }
                    n.line = lineno;
                    src.notes.push_back(n);
                }
            }
            continue;
        }
        for (const auto& tok : words)
            if (tok != "|")
                add_token(tok, lineno);
    }
    if (src.kind == nullptr)
        fail(file, lineno, "no \"tune NAME\" line");
    if (!cur_phrase.empty())
        fail(file, cur_phrase_line, "phrase \"" + cur_phrase + "\" is not closed with \"end\"");
    return src;
}

void check(const source& src)
{
    const tune_kind& k = *src.kind;
    if (static_cast<int>(src.notes.size()) != k.count)
        fail(src.file, src.kind_line,
             std::string(k.name) + " must have " + std::to_string(k.count) + " notes" +
                 ", this one has " + std::to_string(src.notes.size()));
    for (const note& n : src.notes) {
        if (n.divisor == REST) {
            if (!k.pairs)
                fail(src.file, n.line, std::string(k.name) + " cannot have rests");
            continue;
        }
        if (n.divisor < k.div_min || n.divisor > DIV_MAX)
            fail(src.file, n.line,
                 "divisor " + std::to_string(n.divisor) + " out of range " + std::to_string(k.div_min) + ".." +
                     std::to_string(DIV_MAX) + " (pitch too high or too low)");
        if (!k.pairs && n.divisor + JINGLE_GATE > DIV_MAX)
            fail(src.file, n.line, "jingle note too low: its divisor + 35 must be at most 16383");
    }
    if (std::string(k.name) == "dirge") {
        // The game holds the round until the dirge's phrase is over: the first rest after
        // its first note tells it so.
        if (src.notes[0].divisor == REST)
            fail(src.file, src.notes[0].line, "the dirge must start with a note");
        bool rest = false;
        for (std::size_t i = 1; i < src.notes.size(); ++i)
            rest = rest || src.notes[i].divisor == REST;
        if (!rest)
            fail(src.file, src.kind_line, "the dirge needs a rest after its first note");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: tunec out.cpp file.tune...\n";
        return 2;
    }
    std::map<std::string, source> tunes;
    try {
        for (int i = 2; i < argc; ++i) {
            source s = parse(argv[i]);
            check(s);
            if (tunes.count(s.kind->name) != 0)
                fail(s.file, s.kind_line, std::string("tune ") + s.kind->name + " is also made by " +
                                              tunes[s.kind->name].file);
            tunes[s.kind->name] = s;
        }
        for (const auto& k : kinds)
            if (tunes.count(k.name) == 0)
                fail(argv[argc - 1], 0, std::string("no source makes the tune ") + k.name);
    } catch (const error& e) {
        std::cerr << e.file << ":" << e.line << ": error: " << e.msg << "\n";
        return 1;
    }

    std::ostringstream o;
    o << "// Generated by tunec from the tune sources: do not edit.\n"
      << "#include \"sound/tunes.h\"\n";
    for (const auto& k : kinds) {
        const source& s = tunes[k.name];
        o << "\n// " << s.file.substr(s.file.find_last_of("/\\") + 1) << "\n";
        if (k.pairs)
            o << "const int16 " << k.name << "[2 * " << k.count << " + 1] = {\n";
        else
            o << "const int16 " << k.name << "[" << k.count << "] = {\n";
        for (const note& n : s.notes) {
            if (k.pairs)
                o << "    " << n.divisor << ", " << n.duration << ",\n";
            else
                o << "    " << n.divisor << ",\n";
        }
        if (k.pairs)
            o << "    " << END << ",\n";
        o << "};\n";
    }
    std::ofstream out(argv[1]);
    out << o.str();
    out.close();
    if (!out) {
        std::cerr << argv[1] << ":0: error: cannot write\n";
        return 1;
    }
    return 0;
}
