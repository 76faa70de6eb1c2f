// Stand-in for the title loop: plays games one after another until the exit key.
#include "app/main.h"

#include "game/frameclock.h"
#include "game/game.h"
#include "platform/input.h"

int mainprog()
{
    while (!escape)
        game();
    resetframe(false);
    finish();
    return 0;
}
