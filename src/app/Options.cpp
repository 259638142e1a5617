#include "app/Options.h"

#include "archive/Match.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"

#include <cstring>

const char* const OptionString = "r0123456789pd:st:";

int OptionScanner::GetOption(int argc, const char* const* argv, const char* options)
{
    if (m_next == 0)
        m_cluster = nullptr;
    m_value.clear();
    m_hasValue = false;
    if (m_cluster == nullptr || *m_cluster == '\0') {
        if (m_next == 0)
            m_next = 1;
        if (m_next >= argc || argv[m_next][0] != '-' || std::strcmp(argv[m_next], "-") == 0) {
            if (m_next < argc) {
                m_value = argv[m_next];
                m_hasValue = true;
            }
            return -1;
        }
        if (std::strcmp(argv[m_next], "--") == 0) {
            ++m_next;
            if (m_next < argc) {
                m_value = argv[m_next];
                m_hasValue = true;
            }
            return -1;
        }
        m_cluster = argv[m_next] + 1;
        ++m_next;
    }
    char letter = *m_cluster++;
    const char* at = letter == ':' ? nullptr : std::strchr(options, letter);
    if (at == nullptr)
        return '?';
    if (at[1] != ':')
        return letter;
    if (*m_cluster != '\0') {
        m_value = m_cluster;
        m_hasValue = true;
        m_cluster = nullptr;
        return letter;
    }
    if (m_next >= argc)
        return '?';
    m_value = argv[m_next++];
    m_hasValue = true;
    return letter;
}

namespace {

// A directory value ends with "\" so that a name can be appended to it.
std::string DirectoryValue(std::string value)
{
    if (!value.empty() && value.back() != '\\')
        value += '\\';
    return value;
}

// Archive paths use "\" only, so "/" typed in a shell becomes "\".
std::string ArchiveSeparators(std::string value)
{
    for (char& c : value)
        if (c == '/')
            c = '\\';
    return value;
}

// The longest line a response file may hold: longer than any path a system can open (4096 bytes
// on Linux, 32767 characters on Windows), so that a file with no line end (a device, an endless
// pipe) is refused after this much instead of being read into memory whole.
constexpr size_t MaxResponseLine = 65536;

// Reads the names of a response file; the file's bytes are held only a buffer and a line at a
// time. A line that no path can be (too long, or holding a NUL byte, where the system's calls
// would cut the name) raises CFileException.
bool ReadResponseFile(const std::string& path, std::vector<std::string>& list)
{
    CFile file;
    if (!file.Open(path, OpenMode::TextRead))
        return false;
    CArchive ar(&file, CArchive::load);
    std::string line;
    while (ar.ReadString(line, MaxResponseLine)) {
        if (line.find('\0') != std::string::npos)
            throw CFileException("read", path, "a line holds a NUL byte");
        if (!line.empty())
            list.push_back(line);
    }
    ar.Close();
    file.Close();
    return true;
}

} // namespace

int ParseCommandLine(int argc, const char* const* argv, OptionRecord& options)
{
    static const char* const letters[] = {"a", "x", "d", "l", "k"};
    const char* word = argc > 1 ? argv[1] : "";
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(word, letters[i]) == 0) {
            options.Command = i + 1;
            break;
        }
    if (options.Command == NoCommand)
        return ParseInvalidCommand;

    // The scanner sees the command word as its entry 0.
    const int count = argc - 1;
    const char* const* args = argv + 1;
    OptionScanner scanner;
    for (int c; (c = scanner.GetOption(count, args, OptionString)) != -1;) {
        if (c >= '0' && c <= '9')
            options.CompressionLevel = c - '0';
        else if (c == 'r')
            options.Recurse = true;
        else if (c == 'p')
            options.NoPaths = true;
        else if (c == 's')
            options.CreateFormat1 = true;
        else if (c == 'd')
            options.OutputDir = DirectoryValue(scanner.Value());
        else if (c == 't')
            options.TargetDir = DirectoryValue(ArchiveSeparators(scanner.Value()));
        else
            return ParseOptionError;
    }
    int index = scanner.NextIndex();
    if (index < count)
        options.ArchivePath = args[index];
    if (options.ArchivePath.empty())
        return ParseNoArchive;

    const std::string& path = options.ArchivePath;
    std::string tail = ToLowerCase(path.size() > 4 ? path.substr(path.size() - 4) : path);
    if (tail != ".dat" || path == ".dat")
        options.ArchivePath += ".dat";

    for (int i = index + 1; i < count; ++i) {
        const char* name = args[i];
        if (i == index + 1 && name[0] == '@' && name[1] != '\0') {
            if (!ReadResponseFile(name + 1, options.FileList))
                return ParseNoResponseFile;
            break;
        }
        options.FileList.push_back(name);
    }

    if (options.FileList.empty()) {
        if (options.Command == Extract)
            options.FileList.push_back("*");
        else if (options.Command == Add || options.Command == Delete)
            return ParseNoFiles;
    }
    return ParseOk;
}

const char* ParseMessage(int result)
{
    switch (result) {
    case ParseInvalidCommand:
        return "Error: Invalid command\n";
    case ParseOptionError:
        return "Error: Name of output directory is omitted\n";
    case ParseNoArchive:
        return "Error: Name of DAT file is omitted\n";
    case ParseNoFiles:
        return "Error: List of files is omitted\n";
    case ParseNoResponseFile:
        return "Error: Unable open response file\n";
    }
    return "";
}
