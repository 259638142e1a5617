// The program's run: banner, command line, choice and opening of the archive, one command,
// the closing flush, the exit status.
#pragma once

class CDatFileBase;

// format1 and format2 are the program's two archive objects; the driver tries format 2
// first when it opens an existing archive.
int RunDriver(int argc, const char* const* argv, CDatFileBase& format1, CDatFileBase& format2);

void PrintUsage(const char* program);
