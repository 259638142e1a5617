// The option record and the command-line parser.
#pragma once

#include <string>
#include <vector>

enum CommandCode { NoCommand = 0, Add = 1, Extract = 2, Delete = 3, List = 4, Shrink = 5 };

struct OptionRecord {
    int Command = NoCommand;
    bool Recurse = false;       // -r
    bool NoPaths = false;       // -p
    bool CreateFormat1 = false; // -s
    int CompressionLevel = 9;   // -0 .. -9, the last one wins
    std::string OutputDir;      // -d; ends with "\" when not empty
    std::string TargetDir;      // -t; ends with "\" when not empty, archive separators only
    std::string ArchivePath;    // ends with ".dat" in some letter case
    std::vector<std::string> FileList;
};

// The option string: letters followed by ":" take a value.
extern const char* const OptionString;

enum ParseResult {
    ParseOk = 0,
    ParseInvalidCommand = -1,
    ParseOptionError = -2,
    ParseNoArchive = -3,
    ParseNoFiles = -4,
    ParseNoResponseFile = -5,
};

// The option scanner. Keeps its state between calls like the classic getopt: the index of
// the next argument, the position inside a cluster of option letters, the last value.
class OptionScanner {
public:
    // Next option letter, '?' on an option error, or -1 when the options end.
    int GetOption(int argc, const char* const* argv, const char* options);
    int NextIndex() const { return m_next; }
    const std::string& Value() const { return m_value; }
    bool HasValue() const { return m_hasValue; }

private:
    int m_next = 0;
    const char* m_cluster = nullptr;
    std::string m_value;
    bool m_hasValue = false;
};

// Fills the record from the arguments (argv[0] is the invocation name); 0 or a ParseResult.
int ParseCommandLine(int argc, const char* const* argv, OptionRecord& options);
// The message of a negative parse result.
const char* ParseMessage(int result);
