// The monster trace (SAPPER_MONSTER_DEBUG): its own program, since the switch is read once.
#include "actor_fixture.h"

#include "platform/sapper_log.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Before any test runs, as if set in the environment of the program.
const bool traced = [] {
    setenv("SAPPER_MONSTER_DEBUG", "1", 1);
    return true;
}();

using testutil::LogCapture;

using namespace actortest;
using MonsterTraceTest = ActorTest;

TEST_F(MonsterTraceTest, SetposLogsMovesAndTurns)
{
    ASSERT_TRUE(traced);
    EXPECT_TRUE(monster_obj_tracing());
    monster_obj* m = monster_obj_ctor(3, true, DIR_LEFT, 100, 50);
    ASSERT_NE(m, nullptr);
    LogCapture log;
    obj_position p{DIR_LEFT, 96, 50};
    m->setpos(m, &p); // moved left
    p.dir = DIR_NONE;
    m->setpos(m, &p); // turned only
    p = {DIR_DOWN, 96, 53};
    m->setpos(m, &p); // both
    m->setpos(m, &p); // nothing changes: no line
    EXPECT_EQ(log.text(), "monster(3): moved by 4,0\n"
                          "monster(3): changed direction from LEFT to NONE\n"
                          "monster(3): moved by 0,-3\n"
                          "monster(3): changed direction from NONE to DOWN\n");
    m->dtor(m);
}

TEST_F(MonsterTraceTest, AGameMoveIsTraced)
{
    setmap({"", "", "", "", "SSSSSSSSSSSSSSS"});
    startlevel(6);
    place(0, static_cast<int16>(cx(6) + 4), cy(4), DIR_RIGHT);
    nextmontime = 100;
    LogCapture log;
    monai(ddap, 0);
    EXPECT_EQ(log.text(), "monster(0): moved by -4,0\n");
}

} // namespace
