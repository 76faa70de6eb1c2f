#include "app/main.h"

#include "app/title.h"

#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "game/scores.h"
#include "netsim/netsim.h"
#include "netsim/netsim_config.h"
#include "platform/draw_api.h"
#include "platform/ini.h"
#include "platform/input.h"
#include "platform/numbers.h"
#include "platform/sapper_log.h"
#include "platform/sdl_timer.h"
#include "record/record.h"
#include "sound/sound_int.h"

#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <string.h> // explicit_bzero
#include <sys/stat.h>


namespace {

bool maininited = false;
bool exit_after_playback = false; // an /E playback runs: its end is the program's

// The display went away and the program ends at once: an extended recording under way stays
// unfinished in its .part file, with everything written so far.
int display_lost_status()
{
    esrf_flush();
    return exit_after_playback ? 3 : 1;
}

// Frame times beyond these make no sense: 0 and 1 switch the pacing off, and the loop filter
// needs at least two frames in ten seconds.
uint32 clamp_ftime(long long us)
{
    if (us <= 1)
        return 1;
    if (us > FTIME_MAX)
        return FTIME_MAX;
    return static_cast<uint32>(us);
}

int16 clamp_level(long long l)
{
    if (l < 1)
        return 1;
    if (l > 1000)
        return 1000;
    return static_cast<int16>(l);
}

// The gauntlet lasts 1..3599 s; 0 (or nonsense) means the standard two minutes.
int32 clamp_gtime(long long t)
{
    if (t <= 0)
        return 120;
    if (t > 3599)
        return 3599;
    return static_cast<int32>(t);
}

// The number an option gives: its whole value in decimal (a '-' first only where the option
// takes one); no value at all is 0, and a number beyond a billion either way is held there (every
// option clamps far within that). Anything else is no number: the program says so and ends, as
// for any argument that could never work.
long long option_number(const char* word, const char* value, bool sign)
{
    constexpr long long limit = 1000000000LL;
    if (*value == '\0')
        return 0;
    number_result<long long> r = parse_decimal<long long>(value);
    bool minus = value[0] == '-';
    if (r.status == number_status::not_a_number || (minus && !sign)) {
        std::fprintf(stderr, "Invalid %c%c argument \"%s\"\n", word[0], word[1], value);
        finish_and_exit(1);
    }
    if (r.status == number_status::out_of_range || r.value > limit || r.value < -limit)
        return minus ? -limit : limit;
    return r.value;
}

bool all_digits(const char* s)
{
    if (*s == '\0')
        return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// The speed option and a bare number: n x 2000 microseconds, 0 for no pacing.
void setspeed(long long n)
{
    dgstate.ftime = n > 0 ? clamp_ftime(n * 2000) : 1;
}

// A levels file name must leave room for the ".SLF" that read_levf may append.
void setlevfname(const char* name)
{
    if (std::strlen(name) + 4 >= sizeof dgstate.levfname) {
        std::fprintf(stderr, "Levels file name too long: %s\n", name);
        finish();
        usage();
        std::exit(1);
    }
    std::strcpy(dgstate.levfname, name);
    dgstate.levfflag = true;
}

// The /E end: the playback's outcome becomes the exit status.
[[noreturn]] void playback_exit(const char* name)
{
    if (gotname && gotgame)
        recsavesrf();
    finish();
    int status = playback_status(name);
    std::exit(status == 0 && video_display_lost() ? 3 : status);
}

} // namespace

void playback_report_bad(const char* name)
{
    const char* why = playbadreason();
    std::fprintf(stderr, "Cannot play back %s: %s\n", name,
                 playerrno != 0 ? std::strerror(playerrno)
                 : *why != '\0' ? why
                                 : "not a recording, or a broken one");
}

int playback_status(const char* name)
{
    if (playbad) {
        playback_report_bad(name);
        // Stopped while the file was still being read (an endless one): stopped, not refused.
        return kbd_quit_requested() ? 3 : 1;
    }
    if (esrf_failed) {
        std::fprintf(stderr, "eSRF: playback of %s FAILED\n", name);
        return 2;
    }
    if (esrf_stopped || (escape && !playend && !esrf_checked && !esrf_truncated && !playtaken))
        return 3;
    if (esrf_truncated)
        return 4;
    if (std::getenv("SAPPER_CI_RUN") != nullptr)
        game_dbg_info_emit();
    return 0;
}

void usage()
{
    std::printf("SAPPER - dig for emeralds, push gold, fire at monsters\n"
                "\n"
                "Command line syntax:\n"
                "  SAPPER [[/S:]speed] [[/L:]level file] [/C] [/Q] [/M] [/P:playback file]\n"
                "         [/E:playback file] [/R:record file] [/O] [/K[A]] [/G[:time]] [/2]\n"
                "         [/U] [/I:level] [/T:tick] "
                "[/N:sipuser~peeruser|sipuser[[:password]@siphost[:port]]~peeruser] [/F]\n"
                "\n"
                "/C = Use CGA graphics\n"
                "/Q = Quiet mode (no sound at all)       /M = No music\n"
                "/R = Record graphics to file\n"
                "/P = Playback and restart program       /E = Playback and exit program\n"
                "/T = Take over the playback after that many ticks (also T while it plays)\n"
                "/O = Loop to beginning of command line\n"
                "/K = Redefine keyboard (also K on the title screen)\n"
                "/G = Gauntlet mode\n"
                "/2 = Two player simultaneous mode\n"
                "/N = Enable two-player SIP/RTP NetSim mode (~ preferred, - fallback)\n"
                "/F = Full-Screen\n"
                "/U = No cap of five lives on extra lives\n"
                "/I = Start on a level other than 1\n");
    std::fflush(stdout);
}

void finish_and_exit(int status)
{
    finish();
    std::exit(status);
}

void inir()
{
    sapper_log = stderr;

    keyboard_read_ini(INI_FILE);

    dgstate.gtime = clamp_gtime(GetINIInt("Game", "GauntletTime", 120, INI_FILE));
    if (dgstate.ftime == 0)
        dgstate.ftime = clamp_ftime(GetINIInt("Game", "Speed", 80000, INI_FILE));
    dgstate.gauntlet = GetINIBool("Game", "GauntletMode", false, INI_FILE);

    char players[80];
    GetINIString("Game", "Players", "1", players, sizeof players, INI_FILE);
    for (char* c = players; *c != '\0'; ++c)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    dgstate.netsim = false;
    if (players[0] == '2' && players[1] == 'S') {
        dgstate.sappers = 2;
        dgstate.nplayers = 1;
    } else {
        dgstate.sappers = 1;
        number_result<int> n = parse_decimal<int>(players, 1, 2);
        dgstate.nplayers = static_cast<int16>(n.ok() ? n.value : 1);
    }

    soundflag.exchange(GetINIBool("Sound", "SoundOn", true, INI_FILE));
    musicflag.exchange(GetINIBool("Sound", "MusicOn", true, INI_FILE));
    sound_rate = sound_clamp_rate(GetINIInt("Sound", "Rate", 44100, INI_FILE));
    sound_length = sound_clamp_length(GetINIInt("Sound", "BufferSize", 512, INI_FILE));
    soundpreinit();
    dx_sound_volume = GetINIInt("Sound", "SoundVolume", 0, INI_FILE);

    g_bWindowed = true;
    // The key 640x480 of old settings files is no longer read: the window and full screen show
    // the picture at whole multiples (or smoothly) whatever the screen's size.
    use_async_screen_updates = GetINIBool("Graphics", "Async", true, INI_FILE);
    video_read_ini(INI_FILE);
    if (GetINIBool("Graphics", "CGA", false, INI_FILE))
        cga_select();

    dgstate.unlimlives = GetINIBool("Game", "UnlimitedLives", false, INI_FILE);
    dgstate.startlev = clamp_level(GetINIInt("Game", "StartLevel", 1, INI_FILE));

    // How long, in seconds, a NetSim game waits for a silent link before it ends (1..600).
    int grace = GetINIInt("NetSim", "LinkGrace", static_cast<int>(NETSIM_LINK_GRACE_DEFAULT_MS / 1000), INI_FILE);
    netsim_set_link_grace_ms(grace >= 1 && grace <= 600 ? static_cast<uint32>(grace) * 1000u
                                                        : NETSIM_LINK_GRACE_DEFAULT_MS);
}

bool isoption(const char* word, char letter)
{
    return (word[0] == '/' || word[0] == '-') && word[1] != '\0' &&
           std::toupper(static_cast<unsigned char>(word[1])) == letter;
}

int getarg(char opt, const char* optstring, bool* hasvalue)
{
    int up = std::toupper(static_cast<unsigned char>(opt));
    *hasvalue = false;
    if (up == 0 || up == ':')
        return -1;
    for (const char* p = optstring; *p != '\0'; ++p)
        if (*p == up) {
            *hasvalue = p[1] == ':';
            return up;
        }
    return -1;
}

void playbacklast(int argc, char** argv)
{
    int last = -1;
    for (int i = 1; i < argc; ++i) {
        if (isoption(argv[i], 'P') || isoption(argv[i], 'E'))
            last = i;
        else if (isoption(argv[i], 'O') && last >= 0)
            return; // the command line loops: keep its order
    }
    if (last < 0)
        return;
    char* p = argv[last];
    for (int i = last; i < argc - 1; ++i)
        argv[i] = argv[i + 1];
    argv[argc - 1] = p;
}

// The /N argument at argv[index] has had its password hidden (configured already: a loop of the
// command line, /O, must not read it again).
int netsim_arg_masked = -1;

// What ps and /proc/PID/cmdline show of the /N argument: its password as "****" (the rest moved
// up, the room left filled with NULs), or as one "*" per character when it is shorter than that.
void hide_netsim_password(char* value)
{
    std::size_t len = std::strlen(value);
    netsim_password_span pw = netsim_arg_password(std::string_view(value, len));
    if (pw.len == 0)
        return;
    if (pw.len < 4) {
        std::memset(value + pw.at, '*', pw.len);
        return;
    }
    std::memcpy(value + pw.at, "****", 4);
    std::memmove(value + pw.at + 4, value + pw.at + pw.len, len - pw.at - pw.len + 1);
    std::memset(value + len - (pw.len - 4), 0, pw.len - 4);
}

// The NetSim password when the /N argument gives none: SAPPER_NETSIM_PASSWORD, else key Password
// of section NetSim in SAPPER.INI (which then should be readable by its owner alone).
void netsim_password_elsewhere()
{
    if (netsim_has_password())
        return;
    const char* from = "SAPPER_NETSIM_PASSWORD";
    char ini[64] = "";
    const char* pw = std::getenv(from);
    if (pw == nullptr || *pw == '\0') {
        GetINIString("NetSim", "Password", "", ini, sizeof ini, INI_FILE);
        if (ini[0] == '\0')
            return;
        from = INI_FILE;
        pw = ini;
        struct stat st {};
        if (::stat(INI_FILE, &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            std::fprintf(stderr, "Warning: %s holds the NetSim password and other users may read it "
                                 "(chmod 600 %s)\n", INI_FILE, INI_FILE);
    }
    bool ok = netsim_set_password(pw);
    explicit_bzero(ini, sizeof ini);
    if (!ok) {
        std::fprintf(stderr, "Invalid NetSim password in %s: 1 to 31 characters, no control characters\n", from);
        finish_and_exit(1);
    }
}

void parsecmd(int argc, char** argv)
{
    bool playback_seen = false; // a playback stands before a loop option
    bool noloop = false;        // a playback ended with the exit key: /O no longer loops
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] == '/' || word[0] == '-') {
            bool hasvalue = false;
            int opt = getarg(word[1], OPTION_STRING, &hasvalue);
            const char* value = word[1] != '\0' ? word + 2 : word + 1;
            if (hasvalue && *value == ':')
                ++value;
            if (opt == 'L')
                setlevfname(value);
            if (opt == 'F')
                sdl_enable_fullscreen();
            if (opt == 'R' && !recname(value)) {
                std::fprintf(stderr, "Record file name too long: %s\n", value);
                finish();
                usage();
                std::exit(1);
            }
            if (opt == 'P' || opt == 'E') {
                // A playback that only verifies, with nothing to show it on, needs no video,
                // keyboard or pads: the program ends after it.
                if (opt == 'E' && !maininited && video_can_run_headless())
                    video_set_headless();
                exit_after_playback = opt == 'E';
                maininit();
                openplay(value);
                playback_seen = true;
                // Only the exit key (or a file that cannot be played) stops the loop: a
                // recording that ran to its end sets the exit request too.
                if (playbad || playquit)
                    noloop = true;
                if (opt == 'E')
                    playback_exit(value);
                title_after_game();
                if (playbad)
                    playback_report_bad(value);
            }
            if (opt == 'O' && playback_seen && !noloop) {
                i = 0; // start again from the first argument
                playback_seen = false;
                continue;
            }
            if (opt == 'S')
                setspeed(option_number(word, value, false));
            if (opt == 'I')
                dgstate.startlev = clamp_level(option_number(word, value, true));
            if (opt == 'T')
                playtakeat = static_cast<uint32>(option_number(word, value, false));
            if (opt == 'N' && i != netsim_arg_masked) {
                if (!netsim_configure(value)) {
                    // The argument may hold the SIP password: never shown.
                    std::fprintf(stderr, "Invalid /N argument \"%s\": check the %s\n", netsim_mask_arg(value).c_str(),
                                 netsim_configure_fault());
                    finish_and_exit(1);
                }
                // Read, it leaves the command line that ps shows.
                hide_netsim_password(const_cast<char*>(value));
                netsim_arg_masked = i;
                netsim_password_elsewhere();
            }
            if (opt == 'N') {
                dgstate.gauntlet = false;
                dgstate.netsim = true;
                dgstate.nplayers = 1;
                dgstate.sappers = 2;
            }
            if (opt == 'U')
                dgstate.unlimlives = true;
            if (opt == 'H' || opt == '?' || opt == -1) {
                if (opt == -1)
                    std::fprintf(stderr, "Unknown option \"%c%c\"\n", word[0], word[1]);
                finish();
                usage();
                // Asking for the usage text is no error; an unknown option is.
                std::exit(opt == -1 ? 1 : 0);
            }
            if (opt == 'Q') {
                soundflag.exchange(false);
                quiet = true;
            }
            if (opt == 'M')
                musicflag.exchange(false);
            if (opt == '2') {
                dgstate.sappers = 2;
                dgstate.netsim = false;
            }
            if (opt == 'C')
                cga_select();
            if (opt == 'K') {
                // The redefinition screen draws, so the video must be up.
                maininit();
                redefkeyb(ddap, word[2] == 'A' || word[2] == 'a');
            }
            if (opt == 'G') {
                dgstate.gtime = clamp_gtime(option_number(word, value, false));
                dgstate.gauntlet = true;
                dgstate.netsim = false;
            }
        } else if (word[0] != '\0') {
            if (all_digits(word)) {
                setspeed(option_number(word, word, false));
            } else
                setlevfname(word);
        }
    }
    if (dgstate.levfflag && read_levf(dgstate.levfname) != 0) {
        sapper_log_printf("levels load error\n");
        finish_and_exit(1);
    }
}

int read_levf(char* name)
{
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) {
        // The name as given is reported, unless it does not exist and the retry's failure
        // says more.
        int openerr = errno;
        std::size_t len = std::strlen(name);
        if (openerr == ENOENT && len + 5 <= LEVFNAME_LEN) {
            std::strcat(name, ".SLF");
            f = std::fopen(name, "rb");
            if (f == nullptr && errno == ENOENT) {
                name[len] = '\0';
                errno = openerr;
            }
        } else
            errno = openerr;
    }
    if (f == nullptr) {
        sapper_log_printf("read_levf: %s: levels file %s error%s: %s\n", name, "open", "", std::strerror(errno));
        return -1;
    }
    // The scores are kept in the file too, and it is read whole to save them: a file far
    // longer than any levels file is not one.
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > LEVF_MAX_LEN) {
        sapper_log_printf("read_levf: %s: levels file %s error%s: %s\n", name, "load", "", "file too long");
        std::fclose(f);
        return -1;
    }
    unsigned char bs[2];
    if (std::fread(bs, 1, 2, f) != 2) {
        sapper_log_printf("read_levf: %s: levels file %s error%s: %s\n", name, "load", " #1",
                          std::ferror(f) ? std::strerror(errno) : "file too short");
        std::fclose(f);
        return -1;
    }
    unsigned char maps[MAX_LEVELS * MHEIGHT * MWIDTH];
    if (std::fread(maps, 1, sizeof maps, f) != sizeof maps) {
        sapper_log_printf("read_levf: %s: levels file %s error%s: %s\n", name, "load", " #2",
                          std::ferror(f) ? std::strerror(errno) : "file too short");
        std::fclose(f);
        return -1;
    }
    std::fclose(f);
    uint16 b = static_cast<uint16>(bs[0] | (bs[1] << 8));
    // A step of 0 would give a life for every point.
    bonusscore = b != 0 ? b : 20000;
    const unsigned char* m = maps;
    for (auto& level : dgstate.leveldat)
        for (auto& row : level) {
            for (int x = 0; x < MWIDTH; ++x, ++m)
                row[x] = static_cast<int8>(std::strchr("SVHCB ", *m) != nullptr && *m != 0 ? *m : ' ');
            row[MWIDTH] = 0;
        }
    return 0;
}

void calibrate()
{
    volume = static_cast<int16>(getkips() / 291);
    if (volume == 0)
        volume = 1;
}

void initsounddev()
{
    if (quiet)
        return;
    volume = 1;
    sound_use_generator();
    soundinitglob(sound_length, sound_rate);
}

void maininit()
{
    if (maininited)
        return;
    maininited = true;
    // Frames that someone watches keep their time on a busy machine (the display thread,
    // started by ginit, inherits it); with nothing shown the pacing is nobody's concern. Real
    // time only for paced frames: an unpaced game never waits and would hold a core.
    if (!video_can_run_headless())
        sdl_timer_pace_thread(dgstate.ftime > 1);
    initsounddev();
    calibrate();
    ddap->ginit();
    ddap->gpal(0);
    initkeyb();
    detectjoy();
    initsound();
    if (!recstart()) {
        finish();
        std::fprintf(stderr, "Cannot allocate memory for recording buffer.\n");
        std::exit(1);
    }
}

void finish()
{
    killsound();
    soundoff();
    soundkillglob();
    restorekeyb();
    graphicsoff();
}

int sapper_main(int argc, char** argv)
{
    kbd_catch_stop_signals();
    // A connection that went away (the display's, a pipe's) is an error to report, not a
    // signal that kills the program where it stands.
    std::signal(SIGPIPE, SIG_IGN);
    video_set_display_lost_hook(display_lost_status);
    sapper_log_start();
    load_builtin_levels();
    inir();
    playtakeftime = dgstate.ftime;
    playbacklast(argc, argv);
    parsecmd(argc, argv);
    maininit();
    int result = mainprog();
    if (video_display_lost())
        result = 1; // the program ended because the display went away
    if (sapper_log != nullptr) {
        std::fflush(sapper_log);
        if (sapper_log != stderr)
            std::fclose(sapper_log);
        sapper_log = nullptr;
    }
    return result;
}
