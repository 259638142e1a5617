// How many processors this process may run on.
#pragma once

// The processors the process is allowed to run on (a process started under an affinity mask,
// such as taskset's, gets fewer than the machine has); at least 1.
unsigned UsableProcessorCount();
