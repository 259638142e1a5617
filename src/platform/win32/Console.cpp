/*
 * Tells a console from a file or pipe, for which GetConsoleMode fails.
 */
#include "platform/Console.h"

#include <windows.h>

bool StandardOutputIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
