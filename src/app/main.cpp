#include "app/startup.h"

int main(int argc, char **argv)
{
    return lumivane::runLumivane(argc, argv);
}
