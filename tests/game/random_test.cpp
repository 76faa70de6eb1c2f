/*
 * Tests the game's random numbers and level lookups. It checks the sequence randno leaves in
 * dgstate.randv, and checks splitmix64 and roundseed against a corpus of vectors. It checks
 * seedbase, how a level number maps to a map plan and a difficulty, and how getlevch reads map
 * characters, including the substitution made with two sappers.
 */
#include "game/game.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

TEST(Randno, SequenceFromZero)
{
    dgstate.randv = 0;
    EXPECT_EQ(randno(1), 0);
    EXPECT_EQ(dgstate.randv, 1);
    randno(100);
    EXPECT_EQ(dgstate.randv, 0x015A4E36);
    int16 r = randno(1000);
    EXPECT_EQ(static_cast<uint32>(dgstate.randv), 0x8082A52Fu);
    // The result is the state's low 31 bits modulo the range: 0x0082A52F is 8561967, and 8561967 %
    // 1000 gives 967.
    EXPECT_EQ(r, static_cast<int16>((0x8082A52Fu & 0x7FFFFFFFu) % 1000));
}

TEST(Splitmix64, PublishedVectors)
{
    std::ifstream f(testutil::corpus_dir() + "/splitmix64/vectors.tsv");
    ASSERT_TRUE(f) << "corpus not found";
    std::string line;
    std::getline(f, line); // header
    int rows = 0;
    while (std::getline(f, line)) {
        std::istringstream ss(line);
        uint64 seed = 0, out = 0;
        uint32 index = 0;
        ss >> seed >> index >> out;
        ASSERT_GE(index, 1u);
        // The corpus counts outputs from 1, while the functions take a round from 0.
        EXPECT_EQ(splitmix64(seed, index - 1), out) << line;
        // roundseed must equal the low 32 bits of the same output, read as signed.
        EXPECT_EQ(roundseed(seed, index - 1), static_cast<int32>(static_cast<uint32>(out))) << line;
        ++rows;
    }
    // Fails an empty corpus, which would otherwise pass with no checks.
    EXPECT_GT(rows, 0);
}

TEST(Splitmix64, RoundCounterWrapsIn32Bits)
{
    // n + 1 is computed in 32 bits: round 0xFFFFFFFF mixes the base itself.
    uint64 z = 42;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    EXPECT_EQ(splitmix64(42, 0xFFFFFFFFu), z ^ (z >> 31));
}

TEST(Seedbase, SuccessiveGamesDiffer)
{
    EXPECT_NE(seedbase(), seedbase());
}

TEST(Levels, PlanAndDifficulty)
{
    // Plans follow the level up to 8, then cycle 6, 7, 8, 5, so level 1000 lands on 5; difficulty
    // stops at 10.
    struct {
        int16 level, plan, of10;
    } cases[] = {{1, 1, 1},  {2, 2, 2},  {3, 3, 3},   {4, 4, 4},   {5, 5, 5},    {6, 6, 6},    {7, 7, 7},
                 {8, 8, 8},  {9, 6, 9},  {10, 7, 10}, {11, 8, 10}, {12, 5, 10},  {13, 6, 10},  {1000, 5, 10}};
    dgstate.curplayer = 0;
    for (auto& c : cases) {
        gamedat[0].level = c.level;
        EXPECT_EQ(levno(), c.level);
        EXPECT_EQ(levplan(), c.plan) << c.level;
        EXPECT_EQ(levof10(), c.of10) << c.level;
    }
}

TEST(Levels, MapCharactersAndTheSimultaneousSubstitution)
{
    load_builtin_levels();
    // getlevch(x, y, l) reads leveldat[l - 1][y][x]; these cells sit on maps 3, 4 and 5.
    dgstate.leveldat[2][9][6] = 'C';
    dgstate.leveldat[3][9][8] = ' ';
    dgstate.leveldat[4][9][6] = 'C';
    dgstate.levfflag = false;
    EXPECT_EQ(getlevch(0, 0, 0), ' ');
    dgstate.sappers = 1;
    EXPECT_EQ(getlevch(6, 9, 3), 'C');
    dgstate.sappers = 2;
    EXPECT_EQ(getlevch(6, 9, 3), 'H');
    EXPECT_EQ(getlevch(8, 9, 4), 'H');
    EXPECT_EQ(getlevch(6, 9, 5), 'C'); // only maps 3 and 4
    EXPECT_EQ(getlevch(7, 9, 3), dgstate.leveldat[2][9][7]);
    dgstate.levfflag = true;
    EXPECT_EQ(getlevch(6, 9, 3), 'C'); // not with a levels file
    dgstate.levfflag = false;
    dgstate.sappers = 1;
    // Reloading restores the built-in maps for later tests.
    load_builtin_levels();
}

TEST(Levels, BuiltInMapsStartTheSapperInAnOpenCell)
{
    load_builtin_levels();
    for (int l = 1; l <= 8; ++l)
        EXPECT_EQ(getlevch(7, 9, static_cast<int16>(l)), 'S') << l;
}

} // namespace
