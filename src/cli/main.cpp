// orvabsl: the headless front end of the updater.
#include "cli/CliSupport.h"

int main(int argc, char** argv)
{
    return CliMain(argc, argv);
}
