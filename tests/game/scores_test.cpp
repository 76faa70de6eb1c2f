// Scores: points and extra lives, the score digits, the end of a game with the initials entry,
// and the high-score tables in SAPPER.SCO and in a levels file.
#include "game/actors.h"
#include "game/frameclock.h"
#include "game/game.h"
#include "game/scores.h"
#include "platform/input.h"
#include "record/record.h"

#include "test_util.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include <unistd.h>
#include <vector>

#include <sys/resource.h>

namespace {

// The text screen as the game drew it: one character and colour per 12-pixel place.
struct Screen {
    std::map<std::pair<int, int>, std::pair<int, int>> cells; // (x, y) -> (char, colour)
    std::vector<std::pair<int, int>> digits_at;                // (x, y) of every character, in order
    std::string line(int x, int y, int n) const
    {
        std::string s;
        for (int i = 0; i < n; ++i) {
            auto it = cells.find({x + 12 * i, y});
            s += it == cells.end() ? '?' : static_cast<char>(it->second.first);
        }
        return s;
    }
    int colour(int x, int y) const
    {
        auto it = cells.find({x, y});
        return it == cells.end() ? -1 : it->second.second;
    }
    bool shown(const std::string& text, int x, int y) const
    {
        return line(x, y, static_cast<int>(text.size())) == text;
    }
};
Screen screen;

void rec_gwrite(int16 x, int16 y, int16 ch, int16 c)
{
    screen.cells[{x, y}] = {ch, c};
    screen.digits_at.emplace_back(x, y);
}
void rec_gclear()
{
    screen.cells.clear();
}

// Keys for the initials entry; 0 in the queue means "the exit key now".
std::deque<int16> keys;
int key_delay = 0; // polls that find no key before each key arrives
int polls = 0;
bool fake_kbhit()
{
    if (polls < key_delay) {
        ++polls;
        return false;
    }
    if (!keys.empty() && keys.front() == 0) {
        keys.pop_front();
        escape = true;
        return false;
    }
    return !keys.empty();
}
int16 fake_getkey(bool)
{
    int16 k = keys.front();
    keys.pop_front();
    polls = 0;
    return k;
}

// A pad at the initials entry: what each poll finds newly pressed.
std::deque<uint8> pad_presses;
bool pad_began = false;
uint8 fake_pad(bool begin)
{
    if (begin) {
        pad_began = true;
        return 0;
    }
    if (pad_presses.empty())
        return 0;
    uint8 b = pad_presses.front();
    pad_presses.pop_front();
    return b;
}

bool saw_game_over = false;
bool saw_time_up = false;

uint32 fake_ticks()
{
    return 0;
}
void fake_delay(uint32) {}

// One score table as it sits in the file.
struct Entry {
    std::string init;
    int32 score;
};
std::string table_bytes(const std::vector<Entry>& entries)
{
    std::string t = "s";
    for (const Entry& e : entries) {
        char num[16];
        std::snprintf(num, sizeof num, "%6d", static_cast<int>(e.score));
        t += e.init + "  " + num;
    }
    EXPECT_EQ(t.size(), SCORE_TABLE_LEN);
    return t;
}

// Ten entries, best first. The initials begin with digits, so every score is followed by
// digits in the file and only a reader that stops after six bytes gets it right.
std::vector<Entry> sample_table(int seed)
{
    const int32 scores[10] = {990000, 850000, 700000, 123456, 99999, 5000, 2500, 250, 25, 0};
    std::vector<Entry> v;
    for (int i = 0; i < 10; ++i) {
        std::string init = {static_cast<char>('0' + i), static_cast<char>('A' + (seed * 10 + i) % 26),
                            static_cast<char>(i % 2 == 0 ? '7' : 'Q')};
        v.push_back({init, scores[i] + seed});
    }
    return v;
}

std::string full_score_file()
{
    std::string f;
    for (int t = 0; t < 4; ++t)
        f += table_bytes(sample_table(t));
    for (int i = static_cast<int>(f.size()); i < static_cast<int>(SCOREBUF_LEN); ++i)
        f += static_cast<char>(i * 7); // the unused tail comes back as it was
    return f;
}

// A valid levels file: bonus score, then eight maps of map characters.
std::string levels_maps()
{
    std::string f = "\x20\x4e"; // 20000
    const char* chars = "SVHCB ";
    for (int i = 0; i < 1200; ++i)
        f += chars[i % 6];
    return f;
}

void setmode(bool gauntlet, int16 sappers)
{
    dgstate.gauntlet = gauntlet;
    dgstate.sappers = sappers;
}

class ScoresTest : public ::testing::Test {
protected:
    testutil::TempDir dir;
    sapper_draw_api rec{};
    sapper_draw_api* saved_ddap = nullptr;

    void SetUp() override
    {
        rec = *ddap;
        rec.gwrite = rec_gwrite;
        rec.gclear = rec_gclear;
        saved_ddap = ddap;
        ddap = &rec;
        screen = {};
        keys.clear();
        key_delay = 0;
        polls = 0;
        scores_set_key_source({fake_kbhit, fake_getkey, nullptr});
        frameclock_set_source({fake_ticks, fake_delay});
        dgstate.ftime = 1;
        dgstate.nplayers = 1;
        dgstate.curplayer = 0;
        dgstate.netsim = false;
        dgstate.levfflag = false;
        dgstate.unlimlives = false;
        dgstate.cgtime = 0;
        setmode(false, 1);
        bonusscore = 20000;
        escape = false;
        playing = false;
        playtaken = false;
        esrf_feeding = false;
        srfvalid = true;
        initlives();
        zeroscores();
        penalty = 0;
        scores_forget_tables();
        loadscores(); // as the title screen does, from this test's empty directory
    }
    void TearDown() override
    {
        ddap = saved_ddap;
        scores_reset_key_source();
        frameclock_reset_source();
        escape = false;
        srfvalid = true;
        playing = false;
        dgstate.gauntlet = false;
        dgstate.sappers = 1;
        dgstate.nplayers = 1;
        dgstate.levfflag = false;
    }

    // The entries of the current mode's table as decoded.
    std::vector<Entry> decoded() const
    {
        std::vector<Entry> v;
        for (int i = 1; i <= 10; ++i)
            v.push_back({std::string(scoreinit[i], 3), scorehigh[i + 1]});
        return v;
    }
};

void expect_entries(const std::vector<Entry>& got, const std::vector<Entry>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].init, want[i].init) << "entry " << i + 1;
        EXPECT_EQ(got[i].score, want[i].score) << "entry " << i + 1;
    }
}

const std::vector<Entry> empty_table(10, Entry{"...", 0});

// --- Points, work and extra lives ---

TEST_F(ScoresTest, ScoreEventsAddTheirPointsAndCountWork)
{
    struct Case {
        const char* name;
        void (*event)(sapper_draw_api*);
        int32 points;
    };
    const Case cases[] = {
        {"emerald", [](sapper_draw_api* dd) { scoreemerald(dd, 0); }, 25},
        {"octave", [](sapper_draw_api* dd) { scoreoctave(dd, 0); }, 250},
        {"gold", [](sapper_draw_api* dd) { scoregold(dd, 0); }, 500},
        {"bonus", [](sapper_draw_api* dd) { scorebonus(dd, 0); }, 1000},
        {"kill", [](sapper_draw_api* dd) { scorekill(dd, 0); }, 250},
        {"eat first", [](sapper_draw_api* dd) { scoreeatm(dd, 0, 1); }, 200},
        {"eat third", [](sapper_draw_api* dd) { scoreeatm(dd, 0, 4); }, 800},
        {"redraw", [](sapper_draw_api* dd) { addscore(dd, 0, 0); }, 0},
    };
    for (const Case& c : cases) {
        zeroscores();
        penalty = 0;
        c.event(ddap);
        EXPECT_EQ(scdat[0].score, c.points) << c.name;
        EXPECT_EQ(gettscore(0), c.points) << c.name;
        EXPECT_EQ(penalty, 3) << c.name << ": every addscore is three units of work";
    }
}

TEST_F(ScoresTest, SquashedMonsterIsSharedByThePlayersWithLives)
{
    setmode(false, 2);
    struct Case {
        int16 lives0, lives1;
        int32 want0, want1;
    };
    const Case cases[] = {{3, 3, 125, 125}, {3, 0, 250, 0}, {0, 2, 0, 250}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        zeroscores();
        penalty = 0;
        digdat[0].lives = c.lives0;
        digdat[1].lives = c.lives1;
        scorekill2(ddap);
        EXPECT_EQ(scdat[0].score, c.want0) << c.lives0 << "/" << c.lives1;
        EXPECT_EQ(scdat[1].score, c.want1) << c.lives0 << "/" << c.lives1;
        EXPECT_EQ(penalty, 6); // both scores are redrawn
    }
}

TEST_F(ScoresTest, ExtraLifeAtEachStepTheSecondPlayerOnePointLater)
{
    dgstate.nplayers = 2;
    initlives();
    zeroscores();
    struct Case {
        int n;
        int32 before;
        int16 points;
        bool life;
    };
    // The second player's threshold is one above the first's: 20000 is not enough for him.
    const Case cases[] = {{0, 19950, 25, false}, {0, 19975, 25, true}, {1, 19975, 25, false},
                          {1, 20000, 25, true},  {0, 39975, 25, true}, {1, 40000, 0, false}};
    for (const Case& c : cases) {
        scdat[c.n].score = c.before;
        int16 lives = getlives(c.n);
        addscore(ddap, c.n, c.points);
        EXPECT_EQ(getlives(c.n), lives + (c.life ? 1 : 0)) << "player " << c.n << " at " << c.before + c.points;
    }
    EXPECT_EQ(scdat[0].nextbs, 60000);
    EXPECT_EQ(scdat[1].nextbs, 40000);
}

TEST_F(ScoresTest, FiveLivesTakeNoMoreUnlessUnlimited)
{
    digdat[0].lives = 5;
    addscore(ddap, 0, 20000);
    EXPECT_EQ(getlives(0), 5);
    EXPECT_EQ(scdat[0].nextbs, 40000); // the step is used up all the same

    dgstate.unlimlives = true;
    addscore(ddap, 0, 20000);
    EXPECT_EQ(getlives(0), 6);
    EXPECT_EQ(scdat[0].nextbs, 60000);
}

TEST_F(ScoresTest, GauntletStepGivesFifteenSecondsNotALife)
{
    dgstate.gauntlet = true;
    dgstate.cgtime = 60u * 1193181u;
    addscore(ddap, 0, 20000);
    EXPECT_EQ(dgstate.cgtime, 75u * 1193181u);
    EXPECT_EQ(getlives(0), 3);

    // A clock that is nearly full stops at its top instead of wrapping round to a time-out.
    dgstate.cgtime = 3599u * 1193181u;
    addscore(ddap, 0, 20000);
    EXPECT_EQ(dgstate.cgtime, UINT32_MAX);
}

TEST_F(ScoresTest, MillionRestartsTheDisplayButNotTheTotal)
{
    scdat[0].score = 999975;
    scdat[0].nextbs = 2000000;
    addscore(ddap, 0, 25);
    EXPECT_EQ(scdat[0].score, 0);
    EXPECT_EQ(gettscore(0), 1000000);
    addscore(ddap, 0, 25);
    EXPECT_EQ(gettscore(0), 1000025);
    EXPECT_TRUE(screen.shown("00025", 12, 0));
    zeroscores();
    EXPECT_EQ(gettscore(0), 0);
    EXPECT_EQ(scdat[0].nextbs, 20000);
}

// --- Digits ---

TEST_F(ScoresTest, ScoreDigitsSitAtTheirPlaces)
{
    struct Case {
        int n;
        int32 score;
        int first_x; // leftmost digit drawn
        const char* digits;
    };
    // The leftmost of the six places is left alone while it would show 0; the second player's
    // field moves one place right once it has six digits.
    const Case cases[] = {{0, 0, 12, "00000"},       {0, 12345, 12, "12345"},     {0, 123456, 0, "123456"},
                          {1, 99999, 248, "99999"}, {1, 100000, 248, "100000"}, {1, 250, 248, "00250"}};
    dgstate.nplayers = 2;
    for (const Case& c : cases) {
        screen = {};
        scdat[c.n].score = c.score;
        dgstate.curplayer = static_cast<int16>(c.n);
        writecurscore(ddap, 2);
        std::string want = c.digits;
        EXPECT_TRUE(screen.shown(want, c.first_x, 0)) << c.score << ": " << screen.line(c.first_x, 0, 6);
        EXPECT_EQ(screen.digits_at.size(), want.size()) << c.score;
        EXPECT_EQ(screen.colour(c.first_x, 0), 2);
    }
}

TEST_F(ScoresTest, DrawScoresShowsTheSecondPlayerOnlyInTwoPlayerModes)
{
    scdat[0].score = 100;
    scdat[1].score = 200;
    drawscores(ddap);
    EXPECT_TRUE(screen.shown("00100", 12, 0));
    EXPECT_FALSE(screen.shown("00200", 248, 0));
    setmode(false, 2);
    drawscores(ddap);
    EXPECT_TRUE(screen.shown("00200", 248, 0));
    EXPECT_EQ(screen.colour(248, 0), 3);
}

TEST_F(ScoresTest, NumbersAsSixCharacters)
{
    char buf[8];
    const std::pair<int32, const char*> cases[] = {{0, "     0"}, {42, "    42"}, {999999, "999999"}};
    for (auto [n, want] : cases) {
        numtostring(buf, n);
        EXPECT_STREQ(buf, want);
    }
}

// --- SAPPER.SCO ---

TEST_F(ScoresTest, ScoreFileRoundTripsByteForByteInEveryMode)
{
    const std::string file = full_score_file();
    testutil::write_file(SCORE_FILE, file);
    const std::pair<bool, int16> modes[] = {{false, 1}, {true, 1}, {false, 2}, {true, 2}};
    for (int t = 0; t < 4; ++t) {
        setmode(modes[t].first, modes[t].second);
        ASSERT_TRUE(loadscores());
        expect_entries(decoded(), sample_table(t));
        ASSERT_TRUE(savescores());
        EXPECT_EQ(testutil::read_file(SCORE_FILE), file) << "table " << t;
    }
}

TEST_F(ScoresTest, SavingTheFirstTableKeepsTheNextTablesFlag)
{
    testutil::write_file(SCORE_FILE, full_score_file());
    loadscores();
    scoret = 5;
    std::memcpy(scoreinit[0], "NEW", 4);
    shufflehigh();
    savescores();
    std::string f = testutil::read_file(SCORE_FILE);
    ASSERT_EQ(f.size(), SCOREBUF_LEN);
    EXPECT_EQ(f.substr(100, 11), "NEW       5");
    EXPECT_EQ(f[111], 's');
    setmode(true, 1);
    loadscores();
    expect_entries(decoded(), sample_table(1));
}

TEST_F(ScoresTest, ShortFileEmptiesEveryTable)
{
    // A full file first, so that stale tables would be in memory.
    testutil::write_file(SCORE_FILE, full_score_file());
    setmode(true, 2);
    loadscores();
    testutil::write_file(SCORE_FILE, full_score_file().substr(0, 100));
    for (auto [g, s] : {std::pair<bool, int16>{false, 1}, {true, 1}, {false, 2}, {true, 2}}) {
        setmode(g, s);
        EXPECT_FALSE(loadscores());
        expect_entries(decoded(), empty_table);
    }
    // Saving writes a whole file with this one table.
    ASSERT_TRUE(savescores());
    std::string f = testutil::read_file(SCORE_FILE);
    ASSERT_EQ(f.size(), SCOREBUF_LEN);
    EXPECT_EQ(f[333], 's');
    EXPECT_NE(f[0], 's');
    EXPECT_NE(f[111], 's');
    EXPECT_NE(f[222], 's');
    EXPECT_EQ(f.substr(334, 11), "...       0");
}

TEST_F(ScoresTest, AFileOfTheFourTablesAloneKeepsThemAll)
{
    // 444 bytes: every table is there, only the unused tail is not.
    const std::string four = full_score_file().substr(0, 4 * SCORE_TABLE_LEN);
    testutil::write_file(SCORE_FILE, four);
    const std::pair<bool, int16> modes[] = {{false, 1}, {true, 1}, {false, 2}, {true, 2}};
    for (int t = 0; t < 4; ++t) {
        setmode(modes[t].first, modes[t].second);
        loadscores();
        expect_entries(decoded(), sample_table(t));
    }
    ASSERT_TRUE(savescores());
    std::string f = testutil::read_file(SCORE_FILE);
    ASSERT_EQ(f.size(), SCOREBUF_LEN);
    EXPECT_EQ(f.substr(0, four.size()), four);
}

TEST_F(ScoresTest, AScoreFileThatCannotBeReadLeavesTheTablesAsRead)
{
    testutil::write_file(SCORE_FILE, full_score_file());
    loadscores();
    // The file goes away (or cannot be read) before the next game ends in the table.
    std::filesystem::remove(SCORE_FILE);
    setmode(true, 1);
    EXPECT_FALSE(loadscores());
    expect_entries(decoded(), sample_table(1));
    scoret = 999999;
    std::memcpy(scoreinit[0], "TOP", 4);
    shufflehigh();
    ASSERT_TRUE(savescores());
    setmode(false, 2);
    loadscores();
    expect_entries(decoded(), sample_table(2));
    setmode(false, 1);
    loadscores();
    expect_entries(decoded(), sample_table(0));
}

TEST_F(ScoresTest, MissingFileAndOneFilledTableReadAsEmpty)
{
    EXPECT_FALSE(loadscores());
    expect_entries(decoded(), empty_table);

    std::string f = table_bytes(sample_table(0)) + std::string(SCOREBUF_LEN - SCORE_TABLE_LEN, '\0');
    testutil::write_file(SCORE_FILE, f);
    EXPECT_TRUE(loadscores());
    expect_entries(decoded(), sample_table(0));
    for (auto [g, s] : {std::pair<bool, int16>{true, 1}, {false, 2}, {true, 2}}) {
        setmode(g, s);
        loadscores();
        expect_entries(decoded(), empty_table);
    }
}

TEST_F(ScoresTest, FailedWriteLeavesTheOldFileWhole)
{
    const std::string file = full_score_file();
    testutil::write_file(SCORE_FILE, file);
    loadscores();
    scoret = 999999;
    std::memcpy(scoreinit[0], "TOP", 4);
    shufflehigh();

    // The file system refuses files beyond 100 bytes: the write fails part-way.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved = savescores();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(testutil::read_file(SCORE_FILE), file);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1) << "no temporary file is left behind";

    EXPECT_TRUE(savescores());
    EXPECT_EQ(testutil::read_file(SCORE_FILE).substr(1, 11), "TOP  999999");
}

// --- Levels file ---

TEST_F(ScoresTest, TablesLiveAtTheEndOfAValidLevelsFile)
{
    const std::string maps = levels_maps();
    testutil::write_file("MY.SLF", maps);
    dgstate.levfflag = true;
    std::strcpy(dgstate.levfname, "MY.SLF");
    EXPECT_FALSE(loadscores()); // no score area yet
    expect_entries(decoded(), empty_table);
    scoret = 1234;
    std::memcpy(scoreinit[0], "L3V", 4);
    shufflehigh();
    ASSERT_TRUE(savescores());
    std::string f = testutil::read_file("MY.SLF");
    ASSERT_EQ(f.size(), LEVF_FULL_LEN);
    EXPECT_EQ(f.substr(0, LEVF_MAPS_LEN), maps);
    EXPECT_EQ(f.substr(LEVF_MAPS_LEN, 12), "sL3V    1234");
    EXPECT_FALSE(std::filesystem::exists(SCORE_FILE));

    // A full levels file round-trips byte for byte.
    const std::string full = maps + full_score_file();
    testutil::write_file("MY.SLF", full);
    setmode(false, 2);
    ASSERT_TRUE(loadscores());
    expect_entries(decoded(), sample_table(2));
    ASSERT_TRUE(savescores());
    EXPECT_EQ(testutil::read_file("MY.SLF"), full);
}

// One rule for a levels file: what plays keeps its scores. Its first 1202 bytes are the bonus
// score and the maps (any byte), the 512 after them the tables, and whatever follows is kept.
TEST_F(ScoresTest, AnyLevelsFileThatPlaysKeepsItsTables)
{
    std::string odd_maps = levels_maps() + full_score_file();
    odd_maps[500] = '\0';
    odd_maps[501] = '\n';
    const std::string tail = "\n";
    struct {
        const char* what;
        std::string content;
        int tables; // tables wholly in the file
        std::string kept_after;
    } cases[] = {
        {"bytes outside the map alphabet", odd_maps, 4, ""},
        {"a trailing line end after the tables", levels_maps() + full_score_file() + tail, 4, tail},
        {"a trailing line end after the maps", levels_maps() + tail, 0, ""},
        {"two tables and part of a third", levels_maps() + full_score_file().substr(0, 300), 2, ""},
    };
    dgstate.levfflag = true;
    std::strcpy(dgstate.levfname, "ODD.SLF");
    const std::pair<bool, int16> modes[] = {{false, 1}, {true, 1}, {false, 2}, {true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::write_file("ODD.SLF", c.content);
        for (int t = 0; t < 4; ++t) {
            setmode(modes[t].first, modes[t].second);
            loadscores();
            expect_entries(decoded(), t < c.tables ? sample_table(t) : empty_table);
        }
        scoret = 777777;
        std::memcpy(scoreinit[0], "ODD", 4);
        shufflehigh();
        ASSERT_TRUE(savescores());
        std::string f = testutil::read_file("ODD.SLF");
        ASSERT_EQ(f.size(), LEVF_FULL_LEN + c.kept_after.size());
        EXPECT_EQ(f.substr(0, LEVF_MAPS_LEN), c.content.substr(0, LEVF_MAPS_LEN)) << "the maps are kept";
        const std::string t3 = f.substr(LEVF_MAPS_LEN + 3 * SCORE_TABLE_LEN, SCORE_TABLE_LEN);
        EXPECT_EQ(t3[0], 's');
        EXPECT_NE(t3.find("ODD  777777"), std::string::npos) << t3;
        EXPECT_EQ(f.substr(LEVF_FULL_LEN), c.kept_after);
        for (int t = 0; t < std::min(c.tables, 3); ++t)
            EXPECT_EQ(f[LEVF_MAPS_LEN + t * SCORE_TABLE_LEN], 's') << "table " << t << " is kept";
    }
}

TEST_F(ScoresTest, AFileTooShortToPlayGetsNoTables)
{
    dgstate.levfflag = true;
    std::strcpy(dgstate.levfname, "BAD.SLF");
    const std::string content = levels_maps().substr(0, 1000);
    testutil::write_file("BAD.SLF", content);
    EXPECT_FALSE(loadscores());
    expect_entries(decoded(), empty_table);
    EXPECT_FALSE(savescores());
    EXPECT_EQ(testutil::read_file("BAD.SLF"), content);
}

// --- Insertion and initials ---

TEST_F(ScoresTest, NewScoreGoesAboveEqualScores)
{
    testutil::write_file(SCORE_FILE, table_bytes({{"AAA", 900}, {"BBB", 800}, {"CCC", 800}, {"DDD", 700},
                                                  {"EEE", 600}, {"FFF", 500}, {"GGG", 400}, {"HHH", 300},
                                                  {"III", 200}, {"JJJ", 100}}) +
                                         std::string(SCOREBUF_LEN - SCORE_TABLE_LEN, '\0'));
    loadscores();
    scoret = 800;
    std::memcpy(scoreinit[0], "NEW", 4);
    shufflehigh();
    auto t = decoded();
    EXPECT_EQ(t[0].init, "AAA");
    EXPECT_EQ(t[1].init, "NEW");
    EXPECT_EQ(t[2].init, "BBB");
    EXPECT_EQ(t[9].init, "III"); // the last entry dropped out
}

TEST_F(ScoresTest, InitialsTakeLettersAndDigitsOnly)
{
    // Return, the exit key's symbol, the arrows' truncated symbols (upper-case letters), a
    // function key's (':'), then a, 7, backspace over the 7, x, q.
    keys = {13, 27, 0x4F, 0x52, 0x3A, 'a', '7', 8, 'x', 127, 'y', 'q'};
    getinitials(ddap);
    EXPECT_STREQ(scoreinit[0], "AYQ");
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(escape);
}

// Up and down go through the initials (the first press shows A), fire takes the one shown
// (A when none is), left goes back one place.
TEST_F(ScoresTest, InitialsWithAPad)
{
    scores_set_key_source({fake_kbhit, fake_getkey, fake_pad});
    pad_began = false;
    pad_presses = {CTRL_UP, CTRL_UP, CTRL_UP, CTRL_FIRE,       // A, B, C: C
                   CTRL_DOWN, CTRL_DOWN, 0, CTRL_FIRE,         // A, then 9 (round the end): 9
                   CTRL_LEFT,                                  // back to the second place
                   CTRL_FIRE,                                  // nothing chosen there: A
                   CTRL_DOWN, CTRL_UP, CTRL_UP, CTRL_FIRE};    // A, B, C: C
    getinitials(ddap);
    EXPECT_TRUE(pad_began);
    EXPECT_STREQ(scoreinit[0], "CAC");
    EXPECT_TRUE(pad_presses.empty());
    EXPECT_FALSE(escape);
}

TEST_F(ScoresTest, KeysArrivingLateInTheCursorsBlinkAreFilteredToo)
{
    key_delay = 45; // each key comes in the second half of a cursor cycle
    keys = {13, 'a', 0x50, 'b', 27, 'c'};
    getinitials(ddap);
    EXPECT_STREQ(scoreinit[0], "ABC");
}

TEST_F(ScoresTest, ExitKeyDuringTheEntryKeepsWhatWasTyped)
{
    keys = {'b', 0};
    getinitials(ddap);
    EXPECT_STREQ(scoreinit[0], "B..");
    EXPECT_TRUE(escape);
}

TEST_F(ScoresTest, ExitKeyBeforeTheEntryDoesNotSkipIt)
{
    escape = true; // cut a message short before the entry
    keys = {'a', 'b', 'c'};
    getinitials(ddap);
    EXPECT_STREQ(scoreinit[0], "ABC");
    EXPECT_TRUE(escape);
}

// A closed window or a stop signal while nobody types: the entry must end, or an unattended
// game would wait there for ever. The request stays set for the rest of the process, so the
// entry runs in a child, which an alarm ends should it hang.
TEST_F(ScoresTest, AQuitRequestEndsTheEntry)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
                _exit(2);
            initkeyb();
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
            kbd_pump();
            keys.clear(); // nobody at the keyboard
            getinitials(ddap);
            _exit(escape && std::strcmp(scoreinit[0], "...") == 0 ? 42 : 1);
        },
        ::testing::ExitedWithCode(42), "");
}

// --- End of a game ---

TEST_F(ScoresTest, HighScoreIsEnteredAndSaved)
{
    testutil::write_file(SCORE_FILE, full_score_file());
    loadscores();
    scdat[0].score = 850000; // between entries 1 and 2 of the first table
    keys = {'z', '4', 'z'};
    endofgame(ddap);
    EXPECT_FALSE(screen.shown("GAME OVER", 104, 0));
    std::string f = testutil::read_file(SCORE_FILE);
    EXPECT_EQ(f.substr(12, 11), "Z4Z  850000");
    EXPECT_EQ(f.substr(111), full_score_file().substr(111));
    loadscores();
    EXPECT_EQ(decoded()[1].init, "Z4Z");
}

TEST_F(ScoresTest, EndOfGameMessages)
{
    struct Case {
        const char* name;
        bool gauntlet;
        int32 score;
        bool game_over, time_up, entry;
    };
    const Case cases[] = {
        {"no high score", false, 0, true, false, false},
        {"equal to the tenth", false, 1000, true, false, false},
        {"gauntlet, no high score", true, 0, false, true, false},
        {"gauntlet, high score", true, 5000, false, true, true},
        {"high score", false, 1025, false, false, true},
    };
    std::vector<Entry> table(10, Entry{"OLD", 1000});
    for (const Case& c : cases) {
        std::string f;
        for (int t = 0; t < 4; ++t)
            f += table_bytes(table);
        f += std::string(SCOREBUF_LEN - f.size(), '\0');
        testutil::write_file(SCORE_FILE, f);
        setmode(c.gauntlet, 1);
        loadscores();
        scdat[0].score = c.score;
        keys = {'a', 'b', 'c'};
        screen = {};
        saw_game_over = false;
        saw_time_up = false;
        rec.gwrite = [](int16 x, int16 y, int16 ch, int16 col) {
            rec_gwrite(x, y, ch, col);
            // The messages are erased afterwards; remember that they were there.
            saw_game_over = saw_game_over || (y == 0 && x == 104 && ch == 'G');
            saw_time_up = saw_time_up || (y == 0 && x == 120 && ch == 'T');
        };
        endofgame(ddap);
        EXPECT_EQ(saw_game_over, c.game_over) << c.name;
        EXPECT_EQ(saw_time_up, c.time_up) << c.name;
        EXPECT_EQ(testutil::read_file(SCORE_FILE) != f, c.entry) << c.name;
        EXPECT_EQ(keys.empty(), c.entry) << c.name;
    }
}

TEST_F(ScoresTest, NoEntryFromPlaybackOrAnInvalidRecording)
{
    scdat[0].score = 5000;
    const std::pair<const char*, bool*> flags[] = {{"playing", &playing},
                                                   {"taken over", &playtaken},
                                                   {"feeding", &esrf_feeding}};
    for (auto [what, flag] : flags) {
        *flag = true;
        endofgame(ddap);
        *flag = false;
        EXPECT_FALSE(std::filesystem::exists(SCORE_FILE)) << what;
    }
    srfvalid = false;
    endofgame(ddap);
    EXPECT_FALSE(std::filesystem::exists(SCORE_FILE)) << "cheated";
    srfvalid = true;
    keys = {'o', 'k', '1'};
    endofgame(ddap);
    EXPECT_TRUE(std::filesystem::exists(SCORE_FILE));
}

TEST_F(ScoresTest, EachPlayerOnTheFieldMayEnter)
{
    setmode(false, 2);
    scdat[0].score = 3000;
    scdat[1].score = 4000;
    keys = {'o', 'n', 'e', 't', 'w', 'o'};
    endofgame(ddap);
    setmode(false, 2);
    loadscores();
    auto t = decoded();
    EXPECT_EQ(t[0].init, "TWO");
    EXPECT_EQ(t[0].score, 4000);
    EXPECT_EQ(t[1].init, "ONE");
    EXPECT_EQ(t[1].score, 3000);
}

TEST_F(ScoresTest, AlternatingGameChecksOnlyThePlayerWhoseGameEnded)
{
    dgstate.nplayers = 2;
    dgstate.curplayer = 1;
    scdat[0].score = 9000;
    scdat[1].score = 2000;
    keys = {'p', '2', 'x'};
    endofgame(ddap);
    EXPECT_TRUE(keys.empty());
    loadscores();
    EXPECT_EQ(decoded()[0].init, "P2X");
    EXPECT_EQ(decoded()[0].score, 2000);
    EXPECT_EQ(decoded()[1].score, 0);
}

TEST_F(ScoresTest, TitleTableListsTheEntries)
{
    testutil::write_file(SCORE_FILE, full_score_file());
    loadscores();
    showtable(ddap);
    EXPECT_TRUE(screen.shown("HIGH SCORES", 16, 25));
    auto t = sample_table(0);
    for (int i = 1; i <= 10; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%s  %6d", t[i - 1].init.c_str(), static_cast<int>(t[i - 1].score));
        int y = 31 + 13 * i;
        EXPECT_TRUE(screen.shown(line, 16, y)) << screen.line(16, y, 11);
        EXPECT_EQ(screen.colour(16, y), i == 1 ? 2 : 1);
    }
}

} // namespace
