// Writes the benchmark's corpus, the same bytes for the same seed and sizes on every machine.
//
//   corpus tree DIR SEED FILES BIGFILES BIGSIZE   small files in 200 nested folders below DIR/tree,
//                                                 big files in DIR/tree/<top>/big
//   corpus one PATH SEED SIZE                     one compressible file of SIZE bytes
//   corpus holes PATH SEED SIZE                   a sparse file of SIZE bytes: a 1 MiB piece of random
//                                                 bytes every 16 MiB, holes (zeros) between them
//   corpus large DIR SEED FILES SIZE              FILES files of SIZE bytes in DIR/large, text and
//                                                 random bytes in turn (text first)
//   corpus tiny DIR SEED FILES FOLDERS            FILES files of 1-64 bytes of text in FOLDERS
//                                                 folders below DIR/tiny/a and DIR/tiny/b (half each;
//                                                 one folder: all below DIR/tiny/a)
//
// Small files are 1-16 KiB of text-like, table-like (CSV numbers) or binary-like content; half
// of the big files are compressible text, half random bytes. The four top folders hold exactly
// a quarter of the small files each, so the masks 'tree/gfx/*' and 'tree/sfx/*' select half.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// splitmix64: small, fast, and its output is fixed by the seed alone.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

private:
    uint64_t m_state;
};

const char* const TopFolders[] = {"gfx", "sfx", "maps", "text"};
constexpr int TopCount = 4;
constexpr int FirstLevel = 7;  // subfolders of each top folder
constexpr int SecondLevel = 6; // subfolders of each of those: 4 * (1 + 7 + 7 * 6) = 200 folders
constexpr uint32_t MinSmall = 1024;
constexpr uint32_t MaxSmall = 16 * 1024;

void Fail(const std::string& what)
{
    std::fprintf(stderr, "corpus: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void MakeDir(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        Fail("mkdir " + path);
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        Fail("open " + path);
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        Fail("write " + path);
}

// A vocabulary of pronounceable words made from the seed, so text compresses like prose.
std::vector<std::string> MakeWords(Random& rnd)
{
    static const char* const Onsets[] = {"b", "c", "d", "f", "g", "h",  "k",  "l",  "m",  "n",  "p",  "r",
                                         "s", "t", "v", "w", "z", "st", "tr", "gr", "sh", "th", "ch", ""};
    static const char* const Vowels[] = {"a", "e", "i", "o", "u", "ai", "ea", "ou", "y"};
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) {
        std::string w;
        const uint32_t syllables = 1 + rnd.Below(3);
        for (uint32_t s = 0; s < syllables; ++s) {
            w += Onsets[rnd.Below(sizeof Onsets / sizeof *Onsets)];
            w += Vowels[rnd.Below(sizeof Vowels / sizeof *Vowels)];
        }
        if (rnd.Below(3) == 0)
            w += "n";
        words.push_back(w);
    }
    return words;
}

// Words with a skewed frequency (common words much more often), sentences and lines.
void AppendText(Random& rnd, const std::vector<std::string>& words, size_t size, std::string& out)
{
    const size_t end = out.size() + size;
    size_t column = 0;
    bool capital = true;
    while (out.size() < end) {
        const uint32_t r = rnd.Below(1u << 20);
        const size_t index = (static_cast<uint64_t>(r) * r >> 20) * words.size() >> 20; // squares favour small indices
        std::string w = words[index];
        if (capital)
            w[0] = static_cast<char>(w[0] - 'a' + 'A');
        capital = false;
        out += w;
        column += w.size();
        const uint32_t p = rnd.Below(16);
        if (p == 0) {
            out += '.';
            capital = true;
        } else if (p == 1) {
            out += ',';
        }
        if (column > 70) {
            out += '\n';
            column = 0;
        } else {
            out += ' ';
            ++column;
        }
    }
    out.resize(end);
}

// Rows of comma-separated numbers: an id that counts up, a few integer and decimal columns.
void AppendTable(Random& rnd, size_t size, std::string& out)
{
    const size_t end = out.size() + size;
    uint32_t id = rnd.Below(100000);
    char line[128];
    out += "id,x,y,z,value,flag\n";
    while (out.size() < end) {
        const int n = std::snprintf(line, sizeof line, "%u,%d,%d,%u,%u.%02u,%u\n", id++,
                                    static_cast<int>(rnd.Below(2000)) - 1000, static_cast<int>(rnd.Below(200)) - 100,
                                    rnd.Below(64), rnd.Below(10000), rnd.Below(100), rnd.Below(2));
        out.append(line, static_cast<size_t>(n));
    }
    out.resize(end);
}

// Fixed-size little-endian records with slowly changing fields and some noise, like game data.
void AppendBinary(Random& rnd, size_t size, std::string& out)
{
    const size_t end = out.size() + size;
    uint32_t counter = rnd.Below(1u << 16);
    uint16_t level = static_cast<uint16_t>(rnd.Below(1000));
    while (out.size() < end) {
        unsigned char record[16];
        counter += 1 + rnd.Below(4);
        level = static_cast<uint16_t>(level + rnd.Below(9) - 4);
        const uint64_t noise = rnd.Next();
        for (int i = 0; i < 4; ++i)
            record[i] = static_cast<unsigned char>(counter >> (8 * i));
        record[4] = static_cast<unsigned char>(level);
        record[5] = static_cast<unsigned char>(level >> 8);
        record[6] = 0;
        record[7] = 0xFF;
        for (int i = 0; i < 4; ++i)
            record[8 + i] = static_cast<unsigned char>(noise >> (8 * i));
        record[12] = static_cast<unsigned char>(rnd.Below(4));
        record[13] = 0;
        record[14] = 0x7F;
        record[15] = static_cast<unsigned char>(noise >> 40 & 0x0F);
        out.append(reinterpret_cast<const char*>(record), sizeof record);
    }
    out.resize(end);
}

void AppendRandom(Random& rnd, size_t size, std::string& out)
{
    const size_t end = out.size() + size;
    while (out.size() < end) {
        const uint64_t v = rnd.Next();
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    out.resize(end);
}

std::string Name(const char* prefix, unsigned n, const char* suffix)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%05u%s", prefix, n, suffix);
    return buf;
}

int Tree(const std::string& dir, uint64_t seed, unsigned files, unsigned bigFiles, size_t bigSize)
{
    Random rnd(seed);
    const std::vector<std::string> words = MakeWords(rnd);
    const std::string root = dir + "/tree";
    MakeDir(dir);
    MakeDir(root);
    std::vector<std::string> folders; // grouped by top folder: 50 each
    for (int t = 0; t < TopCount; ++t) {
        const std::string top = root + "/" + TopFolders[t];
        MakeDir(top);
        folders.push_back(top);
        for (int a = 0; a < FirstLevel; ++a) {
            const std::string first = top + "/" + Name("set", static_cast<unsigned>(a), "");
            MakeDir(first);
            folders.push_back(first);
            for (int b = 0; b < SecondLevel; ++b) {
                const std::string second = first + "/" + Name("part", static_cast<unsigned>(b), "");
                MakeDir(second);
                folders.push_back(second);
            }
        }
    }
    const size_t perTop = folders.size() / TopCount;
    std::string bytes;
    for (unsigned i = 0; i < files; ++i) {
        // Round robin over the top folders keeps their shares equal; inside one, a folder by chance.
        const size_t folder = (i % TopCount) * perTop + rnd.Below(static_cast<uint32_t>(perTop));
        const size_t size = MinSmall + rnd.Below(MaxSmall - MinSmall + 1);
        const uint32_t kind = rnd.Below(4);
        bytes.clear();
        const char* suffix;
        if (kind < 2) {
            AppendText(rnd, words, size, bytes);
            suffix = ".txt";
        } else if (kind == 2) {
            AppendTable(rnd, size, bytes);
            suffix = ".csv";
        } else {
            AppendBinary(rnd, size, bytes);
            suffix = ".bin";
        }
        WriteAll(folders[folder] + "/" + Name("f", i, suffix), bytes);
    }
    for (unsigned i = 0; i < bigFiles; ++i) {
        const std::string big = root + "/" + TopFolders[i % TopCount] + "/big";
        MakeDir(big);
        bytes.clear();
        if (i % 2 == 0) {
            AppendText(rnd, words, bigSize, bytes);
            WriteAll(big + "/" + Name("text", i, ".txt"), bytes);
        } else {
            AppendRandom(rnd, bigSize, bytes);
            WriteAll(big + "/" + Name("noise", i, ".raw"), bytes);
        }
    }
    return 0;
}

// Tiny files, as mods hold scripts and short texts: files of 1 to 64 bytes in folders of
// their own below two top folders "a" and "b" (each holds half the files; a single folder is
// below "a").
int Tiny(const std::string& dir, uint64_t seed, unsigned files, unsigned folders)
{
    Random rnd(seed);
    const std::vector<std::string> words = MakeWords(rnd);
    const std::string root = dir + "/tiny";
    MakeDir(dir);
    MakeDir(root);
    MakeDir(root + "/a");
    if (folders > 1)
        MakeDir(root + "/b");
    std::vector<std::string> paths;
    for (unsigned k = 0; k < folders; ++k) {
        paths.push_back(root + "/" + (k % 2 ? "b" : "a") + "/" + Name("s", k, ""));
        MakeDir(paths.back());
    }
    std::string bytes;
    for (unsigned i = 0; i < files; ++i) {
        bytes.clear();
        AppendText(rnd, words, 1 + rnd.Below(64), bytes);
        // Folder by round robin: the halves stay equal and every folder is filled alike.
        WriteAll(paths[i % folders] + "/" + Name("t", i, ".txt"), bytes);
    }
    return 0;
}

// A few large files, as sound banks, videos and texture atlases are: text-like words and random
// bytes in turn.
int Large(const std::string& dir, uint64_t seed, unsigned files, size_t size)
{
    Random rnd(seed);
    const std::vector<std::string> words = MakeWords(rnd);
    const std::string root = dir + "/large";
    MakeDir(dir);
    MakeDir(root);
    std::string bytes;
    for (unsigned i = 0; i < files; ++i) {
        bytes.clear();
        if (i % 2 == 0) {
            AppendText(rnd, words, size, bytes);
            WriteAll(root + "/" + Name("text", i, ".txt"), bytes);
        } else {
            AppendRandom(rnd, size, bytes);
            WriteAll(root + "/" + Name("noise", i, ".raw"), bytes);
        }
    }
    return 0;
}

// One large compressible file written in pieces: text with a random record now and then, so
// neither packer sees a trivial input, yet it never needs much memory to make.
int One(const std::string& path, uint64_t seed, uint64_t size)
{
    Random rnd(seed);
    const std::vector<std::string> words = MakeWords(rnd);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        Fail("open " + path);
    std::string piece;
    constexpr size_t Piece = 1 << 20;
    for (uint64_t written = 0; written < size;) {
        const size_t n = static_cast<size_t>(size - written < Piece ? size - written : Piece);
        piece.clear();
        AppendText(rnd, words, n - n / 16, piece);
        AppendBinary(rnd, n / 16, piece);
        if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size())
            Fail("write " + path);
        written += n;
    }
    if (std::fclose(f) != 0)
        Fail("write " + path);
    return 0;
}

// Mostly holes, so it costs little disk and packs fast, yet its packed form is large (1/16 of
// it does not compress): a packer that kept a whole entry in memory would show it.
int Holes(const std::string& path, uint64_t seed, uint64_t size)
{
    constexpr uint64_t Piece = 1 << 20;
    constexpr uint64_t Every = 16 << 20;
    Random rnd(seed);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        Fail("open " + path);
    std::string piece;
    for (uint64_t at = 0; at < size; at += Every) {
        piece.clear();
        AppendRandom(rnd, static_cast<size_t>(size - at < Piece ? size - at : Piece), piece);
        if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 ||
            std::fwrite(piece.data(), 1, piece.size(), f) != piece.size())
            Fail("write " + path);
    }
    // The file ends at size even when a hole comes last.
    if (std::fflush(f) != 0 || ftruncate(fileno(f), static_cast<off_t>(size)) != 0 || std::fclose(f) != 0)
        Fail("write " + path);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "tree") == 0)
        return Tree(argv[2], std::strtoull(argv[3], nullptr, 10), static_cast<unsigned>(std::atoi(argv[4])),
                    static_cast<unsigned>(std::atoi(argv[5])), std::strtoull(argv[6], nullptr, 10));
    if (argc == 6 && std::strcmp(argv[1], "tiny") == 0)
        return Tiny(argv[2], std::strtoull(argv[3], nullptr, 10), static_cast<unsigned>(std::atoi(argv[4])),
                    static_cast<unsigned>(std::atoi(argv[5])));
    if (argc == 6 && std::strcmp(argv[1], "large") == 0)
        return Large(argv[2], std::strtoull(argv[3], nullptr, 10), static_cast<unsigned>(std::atoi(argv[4])),
                     std::strtoull(argv[5], nullptr, 10));
    if (argc == 5 && std::strcmp(argv[1], "one") == 0)
        return One(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    if (argc == 5 && std::strcmp(argv[1], "holes") == 0)
        return Holes(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    std::fprintf(stderr, "usage: corpus tree DIR SEED FILES BIGFILES BIGSIZE | corpus large DIR SEED FILES SIZE | "
                         "corpus one|holes PATH SEED SIZE"
                         " | corpus tiny DIR SEED FILES FOLDERS\n");
    return 2;
}
