// Entry point: the program's two archive objects live for the whole run, format 1 first.
#include "app/Driver.h"
#include "format1/DatFile1.h"
#include "format2/DatFile2.h"

#include <cstdio>

static CDatFile1 g_format1;
static CDatFile2 g_format2;

int main(int argc, char** argv)
{
    int status = RunDriver(argc, argv, g_format1, g_format2);
    std::fflush(stdout);
    return status;
}
