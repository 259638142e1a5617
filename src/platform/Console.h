// What the program's standard output is connected to.
#pragma once

// True when standard output is a terminal (on Windows: a console), where control characters
// would be acted on instead of shown.
bool StandardOutputIsTerminal();
