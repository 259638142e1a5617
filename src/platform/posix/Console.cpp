/*
 * Asks isatty about standard output; a pipe or file gives false.
 */
#include "platform/Console.h"

#include <unistd.h>

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
