// The program.
#include "shell/Entry.h"

// Passes the command line to dorazadMain and returns its status.
int main(int argc, char** argv)
{
    return dorazadMain(argc, argv);
}
