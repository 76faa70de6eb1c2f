// The program entry: everything else lives in the libraries.
#include "app/main.h"

int main(int argc, char** argv)
{
    return sapper_main(argc, argv);
}
