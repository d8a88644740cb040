// Writes the demo material the preset sweep plays (tests/DemoMaterial.h) to the file given.
#include "tests/DemoMaterial.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2 || ! test::writeDemoMaterial (argv[1]))
    {
        std::fprintf (stderr, "usage: plumo_demo_material <file to write>\n");
        return 1;
    }
    return 0;
}
