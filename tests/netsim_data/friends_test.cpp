// The friends list: what SAPPER.FRD is read as, what is written back, and the rules that keep
// the list whole against what peers send.
#include "netsim/netsim_friends.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Clock value handed to the friends list through fake_clock. Tests set it to choose the timestamp
// that a game gets, so one touch in SetUp's default state records 5000.
uint64 fake_now = 5000;
// Has the signature that netsim_friends_set_clock takes, so the list reads the time from fake_now
// instead of the real clock.
uint64 fake_clock()
{
    return fake_now;
}

// Each test works on one friends list held between calls by the netsim_friends functions. SetUp
// and TearDown empty it, so no entry or selection passes from one test to the next.
class Friends : public ::testing::Test {
protected:
    // Held for the life of each test. The tests work with relative paths, and the failed-save test
    // changes the permissions of "." as the directory that holds the list.
    testutil::TempDir dir;
    void SetUp() override
    {
        // Tests move the clock forward or back, so every test starts again from 5000.
        fake_now = 5000;
        // Hooks up the clock before the reset, so any timestamp taken from here on comes from
        // fake_now.
        netsim_friends_set_clock(fake_clock);
        netsim_friends_reset();
    }
    void TearDown() override
    {
        // Empties the list before unhooking fake_clock, so no state from this test is left behind.
        netsim_friends_reset();
        netsim_friends_set_clock(nullptr);
    }
    // "name games time" of every entry, in list order.
    static std::vector<std::string> listing()
    {
        // Puts each entry into one string so that a whole list can be compared at once. For
        // example, bob with 3 games at time 1234 gives "bob 3 1234".
        std::vector<std::string> v;
        for (int i = 0; i < netsim_friend_count(); ++i) {
            const netsim_friend* f = netsim_friend_at(i);
            v.push_back(std::string(f->name) + " " + std::to_string(f->games_played) + " " +
                        std::to_string(f->last_play_ts));
        }
        return v;
    }
    static void load(const std::string& content)
    {
        // Writes the raw text as the list file, then empties the list before reading. Without the
        // reset, entries from an earlier case would stay, and because a repeated name keeps the
        // first copy, they would hide the file's own entries.
        testutil::write_file(netsim_friends_path(), content);
        netsim_friends_reset();
        netsim_friends_load();
    }
    // 50 friends f00..f49 played with at times 1000+i, so f00 is the least recent.
    static void fill_played()
    {
        // Every line uses the version 2 form games\ttime\tname with 1 game each. The times run
        // from 1000 to 1049, so the list's order is f49 first and f00 last.
        std::string s = "SAPPER_FRIENDS 2\n";
        for (int i = 0; i < NETSIM_FRIENDS_MAX; ++i)
            s += "1\t" + std::to_string(1000 + i) + "\tf" + (i < 10 ? "0" : "") + std::to_string(i) + "\n";
        load(s);
        // The file holds exactly as many lines as the list can hold, so every test that uses this
        // starts with the list full of played friends.
        ASSERT_EQ(netsim_friend_count(), NETSIM_FRIENDS_MAX);
    }
};

using V = std::vector<std::string>;

TEST_F(Friends, FileContents)
{
    // Version 2 header, shared by most cases. A version 1 line is games\tname, and its time reads
    // as 0.
    const std::string h2 = "SAPPER_FRIENDS 2\n";
    const std::string long64(64, 'n');
    const std::string long63(63, 'n');
    // One row per file: a label for the failure trace, the raw bytes, and the listing expected
    // after loading. An empty listing means the file or line was refused.
    struct file_case {
        const char* what;
        std::string content;
        V expected;
    } cases[] = {
        {"version 2 lines", h2 + "3\t1234\tbob\n0\t0\tann\n", {"bob 3 1234", "ann 0 0"}},
        {"version 1 lines", "SAPPER_FRIENDS 1\n3\tbob\n", {"bob 3 0"}},
        {"both forms mixed", h2 + "3\tbob\n2\t99\tcat\n", {"cat 2 99", "bob 3 0"}},
        {"CR LF line ends", "SAPPER_FRIENDS 2\r\n3\t1234\tbob\r\n", {"bob 3 1234"}},
        {"last line without a line end", h2 + "3\t1234\tbob", {"bob 3 1234"}},
        {"version 3 is foreign", "SAPPER_FRIENDS 3\n3\t1234\tbob\n", {}},
        {"version 0 is foreign", "SAPPER_FRIENDS 0\n3\t1234\tbob\n", {}},
        {"another header is foreign", "FRIENDS 2\n3\t1234\tbob\n", {}},
        {"empty file", "", {}},
        {"games not a number", h2 + "x\tbob\n1\tann\n", {"ann 1 0"}},
        {"games empty", h2 + "\t5\tbob\n", {}},
        {"games with a sign", h2 + "-1\t5\tbob\n", {}},
        {"games above 32 bits", h2 + "4294967296\t5\tbob\n4294967295\t5\tann\n", {"ann 4294967295 5"}},
        {"time empty", h2 + "3\t\tbob\n", {}},
        {"time not a number", h2 + "3\t12x\tbob\n", {}},
        {"time above 64 bits", h2 + "3\t18446744073709551616\tbob\n", {}},
        {"no tab", h2 + "3 bob\n", {}},
        {"empty name", h2 + "3\t5\t\n", {}},
        {"name of 63 characters", h2 + "1\t5\t" + long63 + "\n", {long63 + " 1 5"}},
        {"name of 64 characters", h2 + "1\t5\t" + long64 + "\n", {}},
        {"name with a control character", h2 + "1\t5\tbo\x1b[2Jb\n1\t6\tann\n", {"ann 1 6"}},
        {"name with a tab", h2 + "1\t5\tbo\tb\n", {}},
        {"name with DEL", h2 + "1\t5\tbob\x7f\n", {}},
        {"name with a CR inside", h2 + "1\t5\tbob\rx\n", {}},
        {"name with bytes above 127 is kept", h2 + "1\t5\tb\xc3\xb6rje\n", {"b\xc3\xb6rje 1 5"}},
        {"a name twice keeps the first", h2 + "1\t5\tbob\n7\t9\tbob\n", {"bob 1 5"}},
        {"blank lines are skipped", h2 + "\n\n1\t5\tbob\n", {"bob 1 5"}},
        // The rest of an over-long line must not turn into an entry of its own: 256 characters
        // of filler, then what looks like a line.
        {"over-long line", h2 + "1\t5\t" + std::string(252, 'x') + "9\t9\tmallory\n2\t6\tann\n", {"ann 2 6"}},
        {"over-long header", "SAPPER_FRIENDS 2" + std::string(300, ' ') + "\n1\t5\tbob\n", {}},
        {"line of 255 characters", h2 + "1\t" + std::string(248, '0') + "5\tbob\n", {"bob 1 5"}},
        {"line of 256 characters", h2 + "1\t" + std::string(249, '0') + "5\tbob\n", {}},
    };
    // The load in each step resets first, so each case is read on its own. SCOPED_TRACE names the
    // failing case. The length cases work out as follows: "1\t" plus 248 zeros plus "5\tbob" makes
    // 255 characters and is kept, while 249 zeros makes 256 and is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.content);
        EXPECT_EQ(listing(), c.expected);
    }
}

// A line that goes on and on (a huge file, a link to a device) ends the reading instead of
// holding the program; the entries before it are kept.
TEST_F(Friends, EndlessLineEndsTheReading)
{
    // The 300000-byte line stops the reading. ann, read before it, stays, and bob, after it, is
    // never reached.
    load("SAPPER_FRIENDS 2\n2\t6\tann\n" + std::string(300000, 'x') + "\n1\t5\tbob\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"ann 2 6"});
    // Replaces the list file with a link to /dev/zero, which never ends and has no line end. The
    // load must stop on its own, and since not even a header can be read, the list stays empty.
    ASSERT_EQ(::unlink(netsim_friends_path()), 0);
    ASSERT_EQ(::symlink("/dev/zero", netsim_friends_path()), 0);
    netsim_friends_reset();
    netsim_friends_load();
    EXPECT_EQ(netsim_friend_count(), 0);
}

TEST_F(Friends, MissingFileIsEmpty)
{
    // The fresh directory holds no list file. The selection still reads 0 on an empty list, the
    // name reads as empty, and reading entry 0 fails.
    netsim_friends_load();
    EXPECT_EQ(netsim_friend_count(), 0);
    EXPECT_EQ(netsim_friend_selected(), 0);
    EXPECT_EQ(netsim_friend_selected_name(), "");
    char name[8];
    EXPECT_FALSE(netsim_friend_get(0, name, sizeof name, nullptr));
}

TEST_F(Friends, ReadsAtMostFifty)
{
    std::string s = "SAPPER_FRIENDS 2\n";
    // There are 60 names, all with time 0, so they sort by name from n100 to n159.
    for (int i = 0; i < 60; ++i)
        s += "0\t0\tn" + std::to_string(100 + i) + "\n";
    load(s);
    EXPECT_EQ(netsim_friend_count(), NETSIM_FRIENDS_MAX);
    // n149 in the last place proves the first 50 lines of the file are kept. Had the last 50 been
    // kept, entry 49 would be n159.
    EXPECT_EQ(netsim_friend_at(49)->name, "n149");
}

TEST_F(Friends, SortOrder)
{
    // The order is latest time first, and equal times sort by name in byte order. This puts "Bob"
    // before "ann" (uppercase comes first), and "ann" before "anna" (a name comes before a longer
    // name that starts with it).
    load("SAPPER_FRIENDS 2\n0\t7\tbob\n0\t7\tanna\n0\t7\tann\n0\t0\tzed\n0\t9\tyves\n0\t7\tBob\n");
    EXPECT_EQ(listing(), (V{"yves 0 9", "Bob 0 7", "ann 0 7", "anna 0 7", "bob 0 7", "zed 0 0"}));
}

TEST_F(Friends, SaveWritesVersionTwo)
{
    load("SAPPER_FRIENDS 1\n3\tbob\n");
    // ann gets 1 game at fake time 5000 and so sorts before bob, whose version 1 line had time 0.
    // The saved file is version 2 with games, time and name separated by tabs.
    netsim_friend_touch("ann");
    netsim_friends_save();
    EXPECT_EQ(testutil::read_file(netsim_friends_path()), "SAPPER_FRIENDS 2\n1\t5000\tann\n3\t0\tbob\n");
}

TEST_F(Friends, SaveLoadsFirst)
{
    // Saving before anything was read must keep what the file holds.
    testutil::write_file(netsim_friends_path(), "SAPPER_FRIENDS 2\n3\t1234\tbob\n");
    // The list was never loaded, so saving reads the file first. The file is written back
    // unchanged instead of being replaced by an empty list.
    netsim_friends_save();
    EXPECT_EQ(testutil::read_file(netsim_friends_path()), "SAPPER_FRIENDS 2\n3\t1234\tbob\n");
}

TEST_F(Friends, RoundTrip)
{
    // Version 3 is foreign, so the list starts empty, and the save below replaces that file with a
    // version 2 one.
    load("SAPPER_FRIENDS 3\ngarbage\n"); // foreign: empty, overwritten with version 2
    // Adds carol with 0 games and time 0 and selects her. Registering dave adds him the same way
    // without a game.
    netsim_friends_configure("carol");
    netsim_friend_registered("dave");
    netsim_friend_touch("bob");
    fake_now = 6000;
    // bob's second game: the count goes from 1 to 2, and the time moves from 5000 to 6000.
    netsim_friend_touch("bob");
    // 63 characters is the longest name the list takes. The clock still reads 6000, yet the entry
    // gets 6001 so it sorts above bob.
    netsim_friend_touch(std::string(63, 'q'));
    netsim_friends_save();
    // Taken after the save, so the reload below must give back exactly what was written, order
    // included.
    V before = listing();
    // Played in the same second as bob's game, the latest still goes first.
    EXPECT_EQ(before, (V{std::string(63, 'q') + " 1 6001", "bob 2 6000", "carol 0 0", "dave 0 0"}));
    netsim_friends_reset();
    netsim_friends_load();
    EXPECT_EQ(listing(), before);
}

TEST_F(Friends, FailedSaveKeepsTheOldFileAndIsLogged)
{
    const std::string old = "SAPPER_FRIENDS 2\n3\t1234\tbob\n";
    load(old);
    netsim_friend_touch("ann");
    // A directory the process may not write to: the temporary file cannot be made. (As root,
    // the permission check does not hold, so the save target is then a directory instead.)
    ASSERT_EQ(::chmod(".", 0555), 0);
    // Decides the branch. If the write check still passes after the chmod, as it does for root,
    // the save is made to fail by putting a directory where the list file goes.
    bool unwritable = ::access(".", W_OK) != 0;
    std::string err;
    {
        testutil::LogCapture log;
        if (unwritable) {
            netsim_friends_save();
        } else {
            // In this branch the directory is writable again. The old file is moved aside as
            // "keep", and a directory with the list's name stands in its way.
            ASSERT_EQ(::chmod(".", 0755), 0);
            ASSERT_EQ(::rename(netsim_friends_path(), "keep"), 0);
            ASSERT_EQ(::mkdir(netsim_friends_path(), 0755), 0);
            netsim_friends_save();
            ASSERT_EQ(::rmdir(netsim_friends_path()), 0);
            // Puts the old file back, so the read below checks that the save left it untouched.
            ASSERT_EQ(::rename("keep", netsim_friends_path()), 0);
        }
        // The log is read inside the block, while LogCapture still exists.
        err = log.text();
    }
    // Gives write permission back after either branch, before the checks that follow.
    ASSERT_EQ(::chmod(".", 0755), 0);
    EXPECT_NE(err.find("cannot save the friends list SAPPER.FRD"), std::string::npos) << err;
    EXPECT_EQ(testutil::read_file(netsim_friends_path()), old);
    // Nothing else left behind.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator("."))
        files += e.is_regular_file() ? 1 : 0;
    // Only SAPPER.FRD may remain. A temporary file left by the failed save would make this 2.
    EXPECT_EQ(files, 1);
}

TEST_F(Friends, TouchPutsTheGameFirstAndSelectsIt)
{
    load("SAPPER_FRIENDS 2\n4\t4000\tann\n2\t3000\tbob\n");
    // Moving down and back up leaves ann selected at index 0. This sets up a selection that the
    // touch below must move.
    netsim_friend_move(1);
    netsim_friend_move(-1);
    ASSERT_EQ(netsim_friend_selected_name(), "ann");
    // bob's count goes from 2 to 3 and his time to fake_now, 5000. That is above ann's 4000, so
    // bob moves to index 0 and the selection follows him there.
    netsim_friend_touch("bob");
    EXPECT_EQ(listing(), (V{"bob 3 5000", "ann 4 4000"}));
    EXPECT_EQ(netsim_friend_selected(), 0);
    EXPECT_EQ(netsim_friend_selected_name(), "bob");
    char name[64];
    unsigned games = 0;
    // The games pointer is filled in when given. Other tests pass nullptr when they do not need
    // the count.
    ASSERT_TRUE(netsim_friend_get(0, name, sizeof name, &games));
    EXPECT_STREQ(name, "bob");
    EXPECT_EQ(games, 3u);
    // A short buffer gets the name cut, terminated.
    ASSERT_TRUE(netsim_friend_get(1, name, 3, nullptr));
    EXPECT_STREQ(name, "an");
    // Index 2 is past the end, -1 is below the start, and a null buffer is refused. Each of these
    // returns false.
    EXPECT_FALSE(netsim_friend_get(2, name, sizeof name, nullptr));
    EXPECT_FALSE(netsim_friend_get(-1, name, sizeof name, nullptr));
    EXPECT_FALSE(netsim_friend_get(0, nullptr, 10, nullptr));
}

TEST_F(Friends, SelectionStaysOnItsFriendWhenTheListMoves)
{
    // Times 300, 200 and 100 give the order ann, bob, cat, so moving by 2 from index 0 selects cat
    // at index 2.
    load("SAPPER_FRIENDS 2\n1\t300\tann\n1\t200\tbob\n1\t100\tcat\n");
    netsim_friend_move(2);
    ASSERT_EQ(netsim_friend_selected_name(), "cat");
    netsim_friend_registered("dan"); // sorts last; cat stays selected
    EXPECT_EQ(netsim_friend_selected_name(), "cat");
    // Moves are clamped to the range from 0 to count-1. With 4 entries, -1000 gives 0 and 1000
    // gives 3, and a further step past either end changes nothing.
    netsim_friend_move(-1000);
    EXPECT_EQ(netsim_friend_selected(), 0);
    netsim_friend_move(-1);
    EXPECT_EQ(netsim_friend_selected(), 0);
    netsim_friend_move(1000);
    EXPECT_EQ(netsim_friend_selected(), 3);
    netsim_friend_move(1);
    EXPECT_EQ(netsim_friend_selected(), 3);
    // Removing the selected last entry moves the selection to the new last entry, index 2.
    netsim_friend_remove(3);
    EXPECT_EQ(netsim_friend_selected(), 2);
    // Each removal at index 0 shifts the rest up. Three of them empty the list, and the selection
    // falls back to 0, where moving cannot take it away.
    netsim_friend_remove(0);
    netsim_friend_remove(0);
    netsim_friend_remove(0);
    EXPECT_EQ(netsim_friend_count(), 0);
    EXPECT_EQ(netsim_friend_selected(), 0);
    netsim_friend_move(1);
    EXPECT_EQ(netsim_friend_selected(), 0);
}

TEST_F(Friends, Configure)
{
    load("SAPPER_FRIENDS 2\n1\t300\tann\n1\t200\tbob\n");
    // A name already on the list is selected where it stands, and not added a second time.
    netsim_friends_configure("bob");
    EXPECT_EQ(netsim_friend_selected_name(), "bob");
    // A new name is added with 0 games and time 0, so it sorts after ann and bob, and it becomes
    // the selection.
    netsim_friends_configure("zoe");
    EXPECT_EQ(listing(), (V{"ann 1 300", "bob 1 200", "zoe 0 0"}));
    EXPECT_EQ(netsim_friend_selected_name(), "zoe");
    // An empty name is refused as a name. Here the selection ends at index 0.
    netsim_friends_configure("");
    EXPECT_EQ(netsim_friend_selected(), 0);
}

TEST_F(Friends, NamesFromTheWire)
{
    netsim_friends_load();
    // Each name is refused: empty, 64 characters, line feed, BEL, an embedded NUL (the length 5
    // keeps the NUL and the x), ESC and DEL. Registering, touching and configuring all refuse
    // them, so the list stays empty.
    const std::string bad[] = {"", std::string(64, 'a'), "evil\nname", "bell\a", std::string("nul\0x", 5),
                               "esc\x1b[31m", "del\x7f"};
    for (const std::string& n : bad) {
        netsim_friend_registered(n);
        netsim_friend_touch(n);
        netsim_friends_configure(n);
    }
    EXPECT_EQ(netsim_friend_count(), 0);
    netsim_friend_registered(std::string(63, 'a'));
    netsim_friend_registered("Bob");
    netsim_friend_registered("bob"); // names are compared exactly
    netsim_friend_registered("bob");
    // All three have time 0, so they sort by bytes: 'B' (66) comes before 'a' (97), which comes
    // before 'b' (98).
    EXPECT_EQ(listing(), (V{"Bob 0 0", std::string(63, 'a') + " 0 0", "bob 0 0"}));
}

TEST_F(Friends, FiftyFirstRegistrationDropsTheLeastRecent)
{
    // 50 friends nobody has played with but one.
    std::string s = "SAPPER_FRIENDS 2\n4\t100\tann\n";
    // n101 to n149 all have time 0, so after ann they sort by name, and n149 is the list's last
    // entry.
    for (int i = 1; i < NETSIM_FRIENDS_MAX; ++i)
        s += "0\t0\tn" + std::to_string(100 + i) + "\n";
    load(s);
    // The list is full, so alice takes a place by dropping the last entry, n149. ann, who has
    // played, keeps index 0.
    netsim_friend_registered("alice");
    ASSERT_EQ(netsim_friend_count(), NETSIM_FRIENDS_MAX);
    EXPECT_EQ(netsim_friend_find("n149"), -1);
    EXPECT_GE(netsim_friend_find("alice"), 0);
    EXPECT_EQ(netsim_friend_find("ann"), 0);
}

TEST_F(Friends, RegisterFloodKeepsPlayedFriends)
{
    fill_played();
    std::string s = "SAPPER_FRIENDS 2\n";
    V played = listing();
    // Every name a flood may bring, the list full of friends played with: none is taken.
    for (int i = 0; i < 500; ++i)
        netsim_friend_registered("flood" + std::to_string(i));
    // All 50 entries are played friends, so each of the 500 registrations is turned away and the
    // listing stays exactly as it was.
    EXPECT_EQ(listing(), played);
    // Once there is room made by an unplayed friend, a registration takes only that room.
    netsim_friends_reset();
    s = "SAPPER_FRIENDS 2\n";
    // 40 played friends plus peer, added by configure, make 41 entries. That leaves 9 places the
    // flood may fill, and the 40 played ones and peer must all remain.
    for (int i = 0; i < 40; ++i)
        s += "1\t" + std::to_string(1000 + i) + "\tp" + std::to_string(i) + "\n";
    load(s);
    netsim_friends_configure("peer");
    for (int i = 0; i < 500; ++i)
        netsim_friend_registered("flood" + std::to_string(i));
    // 500 registrations end with exactly the maximum, so the list never grows past it.
    EXPECT_EQ(netsim_friend_count(), NETSIM_FRIENDS_MAX);
    for (int i = 0; i < 40; ++i)
        EXPECT_GE(netsim_friend_find("p" + std::to_string(i)), 0) << i;
    EXPECT_GE(netsim_friend_find("peer"), 0);
    EXPECT_EQ(netsim_friend_selected_name(), "peer");
    // A played friend survives the save too.
    netsim_friends_save();
    netsim_friends_reset();
    netsim_friends_load();
    for (int i = 0; i < 40; ++i)
        EXPECT_GE(netsim_friend_find("p" + std::to_string(i)), 0) << i;
}

TEST_F(Friends, AGameMakesRoomEvenWhenAllWerePlayed)
{
    fill_played();
    // A game is let in even when every entry has played. It drops f00, whose time 1000 is the
    // lowest, and as the latest game newcomer goes first.
    netsim_friend_touch("newcomer");
    EXPECT_EQ(netsim_friend_count(), NETSIM_FRIENDS_MAX);
    EXPECT_EQ(netsim_friend_at(0)->name, "newcomer");
    EXPECT_EQ(netsim_friend_find("f00"), -1); // the least recently played
    EXPECT_GE(netsim_friend_find("f01"), 0);
    // A clock set back still puts the latest game first.
    fake_now = 10;
    netsim_friend_touch("f01");
    EXPECT_EQ(netsim_friend_at(0)->name, "f01");
    EXPECT_EQ(netsim_friend_selected_name(), "f01");
}

} // namespace
