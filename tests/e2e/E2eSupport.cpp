/*
 * Runs the program under test and builds, independently of it, the output and archive bytes it
 * should produce. Sources go through BuildFormat2 or Format1Tree to an expected catalog and from
 * there to a whole file or a listing, so that tests can compare complete results. The readers go
 * the other way, from a file's bytes to entries, and report damage as a test failure without
 * throwing. Runs that need watching or stopping use Background, and HeldLock keeps a file in use
 * by another party. Both own a process or a descriptor and give it up in their destructors.
 */
#include "e2e/E2eSupport.h"

#include "archive/EntryData.h"
#include "support/Endian.h"
#include "support/Format2Image.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace e2e {

using test::GetBe32;
using test::GetLe32;
using test::PutBe32;

// The path comes from the build as a macro, so the same tests can be built for another binary.
const std::string Binary = VDAT_BINARY;
#ifdef VDAT_USAGE_NAME
// The name in the usage text may differ from the path the binary is started by; without the macro
// they are taken as equal.
const std::string UsageName = VDAT_USAGE_NAME;
#else
const std::string UsageName = VDAT_BINARY;
#endif

namespace {

#ifdef VDAT_FILE_HOLDER
// A Windows program, started as HOLDER ACCESS SHARING FILE RELEASE-FILE, that opens the file,
// prints "held" and keeps it open until the release file exists.
const std::string Holder = VDAT_FILE_HOLDER;
#else
// Without the helper program the name is empty, and HeldLock then reports for a Windows binary
// that nothing is held.
const std::string Holder;
#endif

// The Windows program's standard streams are in text mode: each "\n" it writes reaches the
// pipe as "\r\n", while a "\r" of its own passes as it is. Every "\n" must have come so (one
// without its "\r" would be a stream left in binary mode); dropping the "\r" of each "\r\n"
// gives the text as the program printed it.
std::string FromTextMode(const std::string& text, const char* stream)
{
    std::string out;
    out.reserve(text.size());
    size_t bare = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the "\r" directly in front of "\n" goes. The program's own "\r\n" arrives as
        // "\r\r\n": the first "\r" is followed by another "\r" and stays, the second is dropped,
        // and "\r\n" is left, as FreeingSpace() expects at its end.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        // Looks back into the raw text, because the "\r" has already been left out of the result.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ++bare;
        out += text[i];
    }
    // A failed expectation does not end the function, so the caller still gets the text and can
    // show its own difference.
    EXPECT_EQ(bare, 0u) << "line ends of standard " << stream << " without the \"\\r\" of text mode";
    return out;
}

// Foreground and background runs both pass through here, so expected texts can be written with
// plain "\n" for either kind of binary.
test::RunResult AsPrinted(test::RunResult r)
{
    if (WindowsBinary) {
        r.Output = FromTextMode(r.Output, "output");
        r.Errors = FromTextMode(r.Errors, "error");
    }
    return r;
}

} // namespace

test::RunResult Vdat(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::string>& environment)
{
    // With settings to pass on, the program is started through env, which changes the variables
    // for that one process and not for the test itself. Each item must have the form NAME=VALUE,
    // since env takes the first argument without "=" as the command.
    if (environment.empty())
        return AsPrinted(test::Run(Binary, args, cwd));
    std::vector<std::string> all = environment;
    all.push_back(Binary);
    all.insert(all.end(), args.begin(), args.end());
    return AsPrinted(test::Run("/usr/bin/env", all, cwd));
}

// Standard error must be empty for failing runs too, as the program prints its error messages to
// standard output. The three checks do not stop at the first failure, so a report shows status and
// text together.
void ExpectRun(const test::RunResult& r, int status, const std::string& output)
{
    EXPECT_EQ(r.Status, status);
    EXPECT_EQ(r.Output, output);
    EXPECT_EQ(r.Errors, "");
}

// For runs that got as far as opening an archive, whether or not the command then succeeded;
// Refused() is for those that did not and so lack the flush line.
std::string Framed(const std::string& body, const std::string& afterFlush)
{
    return test::Banner() + body + "\nFlushing buffers...\n" + afterFlush;
}

std::string FreeingSpace(size_t total)
{
    std::string out = "Freeing space for catalog...\n";
    // One report for each piece begun: two and a half pieces give three reports, the last one cut
    // to the total. For a total of 0 there is no "Moved" line at all. Each report ends in "\r", so
    // on a terminal they overwrite each other.
    for (size_t moved = 0; moved < total;) {
        moved = std::min(total, moved + CopyPieceSize);
        out += "Moved: " + std::to_string(moved) + " of " + std::to_string(total) + " byte(s)\r";
    }
    return out + "\nSpace are freed.\n";
}

std::string Refused(const std::string& message) { return test::Banner() + message; }

// Kept letter for letter as the program prints it, since the tests compare the whole text.
std::string Usage(const std::string& program)
{
    return "Usage: " + program +
           " <command> [options] [-t dir] [-d dir] DAT_file [list | @response_file]\n"
           "\n"
           "Commands\n"
           "  a: Add files to DAT file. Create new if DAT file does not exist\n"
           "  x: Extract files from DAT file\n"
           "  d: Delete files from DAT file (only info about files)\n"
           "  l: List files in DAt file\n"
           "  k: Shrink DAT file\n"
           "\n"
           "Options\n"
           "  -s: create Vextral 1 DAT file\n"
           "  -r: recurse into subdirectories\n"
           "  -0..9: Compression method\n"
           "         (Vextral1: 0 - store, other numbers - compress (default))\n"
           "         (Vextral2: 0 - store, 1 - best speed, 9 - best compression (default))\n"
           "  -p: extract without paths\n"
           "  -d: extract files into specified directory\n"
           "  -t: add files to specified directory of DAT file\n"
           "  --: end of options\n"
           "\n";
}

std::string Listing(const std::vector<Entry>& entries)
{
    std::string out = "   Length      Packed     Type   Name\n"
                      " ---------- ----------- -------- ---------------\n";
    // Adds up the unpacked sizes in 32 bits, so a sum of 4 GiB or more wraps round.
    uint32_t total = 0;
    // Large enough for the fixed parts: a 32-bit number has at most 10 digits, and the longer
    // line, the closing one, stays below 64 characters. Names are appended outside this buffer, so
    // their length does not matter.
    char line[64];
    for (const Entry& e : entries) {
        total += e.RealSize;
        std::snprintf(line, sizeof line, "%11u %11u  %s  ", e.RealSize, e.PackedSize, e.Packed ? "Packed" : "Stored");
        out += line + e.Name + "\n";
    }
    out += " ----------                      ---------------\n";
    std::snprintf(line, sizeof line, "%11u                        %u file(s)\n", total,
                  static_cast<unsigned>(entries.size()));
    return out + line;
}

std::string Lines(const std::string& verb, const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += verb + ": " + n + "\n";
    return out;
}

// Folds ASCII letters only, whatever the locale. Folding to lower case also settles the sort
// order: "\" and "_" come before the letters, whereas with upper case they would come after them.
std::string Fold(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

bool FoldedLess(const std::string& a, const std::string& b) { return Fold(a) < Fold(b); }

std::string DirectoryOf(const std::string& name)
{
    size_t at = name.rfind('\\');
    return at == std::string::npos ? std::string() : name.substr(0, at);
}

std::string FilePartOf(const std::string& name)
{
    size_t at = name.rfind('\\');
    return at == std::string::npos ? name : name.substr(at + 1);
}

} // namespace

// The offsets and sizes are the caller's, which lets a test describe entries that overlap or reach
// past the data.
Bytes Format2File(const Bytes& data, const std::vector<Entry>& catalog) { return test::Format2Image(data, catalog); }

// Reads from the end: the last 8 bytes hold the catalog's size and the file's size, and the
// catalog lies directly in front of them. On damage the test is marked as failed and the entries
// read so far are returned, so a caller need not catch anything.
std::vector<Entry> ReadFormat2(const Bytes& file)
{
    std::vector<Entry> entries;
    try {
        if (file.size() < 12)
            throw std::runtime_error("format-2 file shorter than its trailer");
        const uint32_t catalogSize = GetLe32(file, file.size() - 8);
        if (GetLe32(file, file.size() - 4) != file.size())
            throw std::runtime_error("format-2 trailer gives another file size");
        // The catalog size includes the 4-byte count but not the trailer. In an empty archive of
        // 12 bytes with a catalog of 4 this gives 12 - 8 - 4 = 0.
        size_t at = file.size() - 8 - catalogSize;
        const uint32_t count = GetLe32(file, at);
        at += 4;
        for (uint32_t i = 0; i < count; ++i) {
            Entry e;
            const uint32_t n = GetLe32(file, at);
            at += 4;
            // After the name there must be room for 13 more bytes: the packed flag and three
            // 4-byte numbers.
            if (at + n + 13 > file.size())
                throw std::runtime_error("format-2 record ends early");
            e.Name.assign(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
            at += n;
            e.Packed = file[at++] != 0;
            e.RealSize = GetLe32(file, at);
            e.PackedSize = GetLe32(file, at + 4);
            e.Offset = GetLe32(file, at + 8);
            at += 12;
            entries.push_back(e);
        }
        // The records have to end exactly where the trailer begins; otherwise the count and the
        // catalog size contradict each other.
        if (at != file.size() - 8)
            throw std::runtime_error("format-2 catalog size does not match its records");
    } catch (const std::exception& ex) {
        ADD_FAILURE() << ex.what();
    }
    return entries;
}

// Format 1 has its catalog at the front, with big-endian numbers: a 16-byte header, then the names
// of all directories, then for each directory a 16-byte header followed by its entries. Damage is
// handled as in ReadFormat2.
std::vector<Entry> ReadFormat1(const Bytes& file)
{
    std::vector<Entry> entries;
    try {
        const uint32_t dirs = GetBe32(file, 0);
        size_t at = 16;
        std::vector<std::string> names;
        for (uint32_t d = 0; d < dirs; ++d) {
            // A name is one length byte followed by that many characters, so both the length byte
            // and the end of the name are checked.
            if (at >= file.size() || at + 1 + file[at] > file.size())
                throw std::runtime_error("format-1 directory name ends early");
            std::string name(file.begin() + static_cast<long>(at + 1),
                             file.begin() + static_cast<long>(at + 1 + file[at]));
            at += 1 + file[at];
            // The root directory is written as "."; as an empty string it lets the entry names
            // below stay without a prefix.
            names.push_back(name == "." ? "" : name);
        }
        for (uint32_t d = 0; d < dirs; ++d) {
            const uint32_t count = GetBe32(file, at);
            at += 16;
            for (uint32_t i = 0; i < count; ++i) {
                // 17 is the length byte of the name plus the four 4-byte fields behind it.
                if (at >= file.size() || at + 17 + file[at] > file.size())
                    throw std::runtime_error("format-1 entry ends early");
                std::string name(file.begin() + static_cast<long>(at + 1),
                                 file.begin() + static_cast<long>(at + 1 + file[at]));
                at += 1 + file[at];
                Entry e;
                e.Name = names[d].empty() ? name : names[d] + "\\" + name;
                e.Packed = GetBe32(file, at) == 0x40;
                e.Offset = GetBe32(file, at + 4);
                e.RealSize = GetBe32(file, at + 8);
                // A stored entry has 0 in its packed size field, as Format1StoredArchive writes
                // it, so its real size is used.
                e.PackedSize = e.Packed ? GetBe32(file, at + 12) : e.RealSize;
                at += 16;
                entries.push_back(e);
            }
        }
    } catch (const std::exception& ex) {
        ADD_FAILURE() << ex.what();
    }
    return entries;
}

Bytes EntryBytes(const Bytes& file, const Entry& e)
{
    // Added in 64 bits: an offset of 4294967295 and a size of 2 would wrap to 1 in 32 bits and
    // pass the check.
    if (uint64_t(e.Offset) + e.PackedSize > file.size()) {
        ADD_FAILURE() << e.Name << " lies beyond the end of the file";
        return {};
    }
    return Bytes(file.begin() + e.Offset, file.begin() + e.Offset + e.PackedSize);
}

Bytes Deflate(const Bytes& content, int level)
{
    // The stream's bytes depend on both buffer sizes: the next piece is given to zlib as soon
    // as it holds none of the last one, and output is taken only when the buffer is full.
    const size_t piece = 65536;
    z_stream z = {};
    if (deflateInit(&z, level) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    Bytes out;
    std::vector<unsigned char> buffer(65536);
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    size_t done = 0;
    bool needInput = true;
    int flush = Z_SYNC_FLUSH;
    for (;;) {
        if (needInput) {
            // Content of 150000 bytes goes in as 65536, 65536 and 18928. Empty content gives one
            // piece of 0 bytes, which is also the last.
            const size_t n = std::min(piece, content.size() - done);
            z.next_in = const_cast<unsigned char*>(content.data() + done);
            z.avail_in = static_cast<uInt>(n);
            done += n;
            // Each piece but the last ends with a sync flush, which leaves marks in the stream;
            // joining or splitting pieces would therefore change the bytes. Content of exactly one
            // piece goes straight to Z_FINISH.
            flush = done == content.size() ? Z_FINISH : Z_SYNC_FLUSH;
            needInput = false;
        }
        const int rc = deflate(&z, flush);
        if (rc == Z_OK) {
            // May become true again after the last piece while output is still pending. The next
            // piece then has 0 bytes and the flush stays Z_FINISH, so the loop just goes on
            // draining zlib.
            needInput = z.avail_in == 0;
            if (z.avail_out != 0)
                continue;
        } else if (rc != Z_STREAM_END) {
            throw std::runtime_error("deflate failed");
        }
        // Reached with a full buffer, or at the end of the stream with a partly filled one, so
        // only the used part is copied.
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        if (rc == Z_STREAM_END)
            break;
    }
    deflateEnd(&z);
    return out;
}

namespace {

// Data area and catalog of a new format-2 archive after adding the sources in order.
void BuildFormat2(const std::vector<Source>& sources, Bytes& data, std::vector<Entry>& catalog)
{
    // Offsets count from the start of the data area, so each entry begins at the length that the
    // data has before its bytes are appended.
    for (const Source& s : sources) {
        Entry e;
        e.Name = s.Name;
        e.RealSize = static_cast<uint32_t>(s.Content.size());
        e.Offset = static_cast<uint32_t>(data.size());
        Bytes stored = s.Content;
        if (s.Level != 0) {
            Bytes packed = Deflate(s.Content, s.Level);
            // Packed data is used only if it is really smaller. At equal size the content is
            // stored, and the entry is marked as such in spite of its level.
            if (packed.size() < s.Content.size()) {
                e.Packed = true;
                stored = packed;
            }
        }
        e.PackedSize = static_cast<uint32_t>(stored.size());
        data.insert(data.end(), stored.begin(), stored.end());
        // A name that differs only in case counts as the same entry. The new record takes the old
        // one's place, which keeps the order, and the old bytes remain in the data area as a gap.
        // A new name goes to its sorted position.
        auto same =
            std::find_if(catalog.begin(), catalog.end(), [&](const Entry& c) { return Fold(c.Name) == Fold(e.Name); });
        if (same != catalog.end())
            *same = e;
        else
            catalog.insert(std::upper_bound(catalog.begin(), catalog.end(), e,
                                            [](const Entry& a, const Entry& b) { return FoldedLess(a.Name, b.Name); }),
                           e);
    }
}

// Directories of a format-1 catalog with their entries, both in catalog order.
std::vector<std::pair<std::string, std::vector<std::string>>> Format1Tree(std::vector<std::string> names)
{
    // The names come by value because they are sorted here. This first sort gives the order of the
    // entries inside each directory.
    std::sort(names.begin(), names.end(), FoldedLess);
    std::vector<std::pair<std::string, std::vector<std::string>>> dirs;
    for (const std::string& n : names) {
        const std::string dir = DirectoryOf(n);
        auto it = std::find_if(dirs.begin(), dirs.end(), [&](const auto& d) { return Fold(d.first) == Fold(dir); });
        if (it == dirs.end()) {
            dirs.push_back({dir, {}});
            // The append may have moved the vector's storage, so the iterator is taken anew.
            it = dirs.end() - 1;
        }
        it->second.push_back(n);
    }
    // The groups were opened in the order of full names, which need not be that of the
    // directories: "a\x" sorts before "b.txt", but the root, as the empty string, must come before
    // "a".
    std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return FoldedLess(a.first, b.first); });
    return dirs;
}

} // namespace

Bytes Format2Archive(const std::vector<Source>& sources)
{
    Bytes data;
    std::vector<Entry> catalog;
    BuildFormat2(sources, data, catalog);
    return Format2File(data, catalog);
}

// Goes through the same building step as Format2Archive, including the compression, so the listed
// packed sizes agree with the file.
std::vector<Entry> Format2Catalog(const std::vector<Source>& sources)
{
    Bytes data;
    std::vector<Entry> catalog;
    BuildFormat2(sources, data, catalog);
    return catalog;
}

uint32_t Format1CatalogSize(const std::vector<std::string>& names)
{
    // The header takes 16 bytes, each directory its length byte, name and 16 bytes, and each entry
    // likewise. For "a.txt" alone that is 16 + (1 + 1 + 16) + (1 + 5 + 16) = 56, the root's name
    // being ".".
    uint32_t size = 16;
    for (const auto& d : Format1Tree(names)) {
        size += 1 + static_cast<uint32_t>(d.first.empty() ? 1 : d.first.size()) + 16;
        for (const std::string& n : d.second)
            size += 1 + static_cast<uint32_t>(FilePartOf(n).size()) + 16;
    }
    return size;
}

std::vector<Entry> Format1Catalog(const std::vector<Source>& sources)
{
    std::vector<std::string> names;
    for (const Source& s : sources)
        names.push_back(s.Name);
    // Data begins right behind the catalog and follows the order of the sources, while the result
    // is in tree order. For sources "b" with 2 bytes and "a" with 1 byte the catalog takes 70
    // bytes: "b" lies at 70 and "a" at 72, yet "a" is listed first.
    uint32_t offset = Format1CatalogSize(names);
    // Keyed by the exact name, so the sources must have distinct names; a repeated one would lose
    // its first record.
    std::map<std::string, Entry> byName;
    for (const Source& s : sources) {
        Entry e;
        e.Name = s.Name;
        e.RealSize = e.PackedSize = static_cast<uint32_t>(s.Content.size());
        e.Offset = offset;
        offset += e.RealSize;
        byName[s.Name] = e;
    }
    std::vector<Entry> catalog;
    for (const auto& d : Format1Tree(names))
        for (const std::string& n : d.second)
            catalog.push_back(byName[n]);
    return catalog;
}

// Stores every source as it is and ignores its level, which makes the expected file independent of
// any compression.
Bytes Format1StoredArchive(const std::vector<Source>& sources)
{
    std::vector<std::string> names;
    for (const Source& s : sources)
        names.push_back(s.Name);
    const std::vector<Entry> catalog = Format1Catalog(sources);
    const auto tree = Format1Tree(names);
    Bytes out;
    PutBe32(out, static_cast<uint32_t>(tree.size()));
    PutBe32(out, static_cast<uint32_t>(tree.size()));
    PutBe32(out, 0);
    PutBe32(out, 0);
    for (const auto& d : tree) {
        const std::string name = d.first.empty() ? "." : d.first;
        // The length has a single byte, so names of directories and files can have up to 255
        // characters.
        out.push_back(static_cast<unsigned char>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
    }
    // Runs on across the directories: the catalog and the tree both come from Format1Tree, so the
    // n-th entry met here is the n-th of the catalog.
    size_t index = 0;
    for (const auto& d : tree) {
        for (int i = 0; i < 2; ++i)
            PutBe32(out, static_cast<uint32_t>(d.second.size()));
        PutBe32(out, 16);
        PutBe32(out, 0);
        for (size_t i = 0; i < d.second.size(); ++i, ++index) {
            const Entry& e = catalog[index];
            const std::string file = FilePartOf(e.Name);
            out.push_back(static_cast<unsigned char>(file.size()));
            out.insert(out.end(), file.begin(), file.end());
            // The mark of a stored entry; ReadFormat1 takes 0x40 as packed.
            PutBe32(out, 0x20);
            PutBe32(out, e.Offset);
            PutBe32(out, e.RealSize);
            PutBe32(out, 0);
        }
    }
    // The contents must follow in the order of the sources, because Format1Catalog gave out the
    // offsets in that order.
    for (const Source& s : sources)
        out.insert(out.end(), s.Content.begin(), s.Content.end());
    return out;
}

Bytes ReadLarge(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot read " + path);
    Bytes data(static_cast<size_t>(fs::file_size(path)));
    const size_t n = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    // Cut to what was really read, in case the file became shorter after its size was taken.
    data.resize(n);
    return data;
}

test::RunResult WithThreads(unsigned threads, const std::vector<std::string>& args, const std::string& cwd)
{
    return Vdat(args, cwd, {"VDAT_THREADS=" + std::to_string(threads)});
}

// Options have to stand before the archive path, since whatever follows it is taken as a name.
std::vector<std::string> AddCommand(bool format1, const std::vector<std::string>& options, const std::string& archive,
                                    const std::vector<std::string>& names)
{
    std::vector<std::string> args = {"a"};
    if (format1)
        args.push_back("-s");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive);
    args.insert(args.end(), names.begin(), names.end());
    return args;
}

// Seeds start at 1 and include the last one, so 3 seeds make 6 calls, those for format 2 first.
// The trace names format and seed, which is enough to repeat a failing round.
void ForEachFormatAndSeed(uint32_t seeds, const std::function<void(bool format1, uint32_t seed)>& body)
{
    for (const bool format1 : {false, true})
        for (uint32_t seed = 1; seed <= seeds; ++seed) {
            SCOPED_TRACE(std::string(format1 ? "format 1" : "format 2") + ", seed " + std::to_string(seed));
            body(format1, seed);
        }
}

// Directories are kept as names ending in "/" with no bytes, so a missing or an additional empty
// directory also shows in a comparison; ReadTree would not see it.
std::map<std::string, Bytes> TreeContents(const std::string& root)
{
    std::map<std::string, Bytes> items;
    for (const std::string& item : ListTree(root))
        items[item] = item.back() == '/' ? Bytes() : test::ReadFile(root + "/" + item);
    return items;
}

// Returns an empty string for equal trees. Otherwise it names one item, so a failure prints a path
// and not the contents of large files. Items of the first tree are looked at before those found
// only in the second.
std::string FirstDifference(const std::map<std::string, Bytes>& a, const std::map<std::string, Bytes>& b,
                            const std::string& aSide, const std::string& bSide)
{
    for (const auto& item : a) {
        const auto other = b.find(item.first);
        if (other == b.end())
            return item.first + " (only " + aSide + ")";
        if (other->second != item.second)
            return item.first + " (other bytes)";
    }
    for (const auto& item : b)
        if (a.count(item.first) == 0)
            return item.first + " (only " + bSide + ")";
    return "";
}

std::map<std::string, Bytes> ReadTree(const std::string& root)
{
    std::map<std::string, Bytes> files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            files[fs::relative(item.path(), root).generic_string()] = test::ReadFile(item.path().string());
    return files;
}

std::vector<std::string> ListTree(const std::string& root)
{
    std::vector<std::string> items;
    for (const auto& item : fs::recursive_directory_iterator(root))
        items.push_back(fs::relative(item.path(), root).generic_string() + (item.is_directory() ? "/" : ""));
    // Directory iteration promises no order, so the list is sorted to make comparisons stable.
    std::sort(items.begin(), items.end());
    return items;
}

void WriteTree(const std::string& root, const std::map<std::string, Bytes>& files)
{
    for (const auto& f : files)
        test::WriteFile(root + "/" + f.first, f.second);
}

// Gives the archive names in the order a recursive add of the directory should report them: at
// each level files and directories are sorted together by bytes, and a directory is followed down
// at its place. For "data" holding "b.txt" and "a/x" the result is "data\a\x", "data\b.txt".
std::vector<std::string> AddOrder(const std::string& root, const std::string& dir)
{
    std::vector<std::string> names;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& disk,
                                                                           const std::string& archive) {
        std::vector<std::pair<std::string, bool>> items;
        for (const auto& item : fs::directory_iterator(root + "/" + disk))
            items.push_back({item.path().filename().string(), item.is_directory()});
        std::sort(items.begin(), items.end());
        for (const auto& item : items) {
            if (item.second)
                walk(disk + "/" + item.first, archive + "\\" + item.first);
            else
                names.push_back(archive + "\\" + item.first);
        }
    };
    std::string archiveDir = dir;
    std::replace(archiveDir.begin(), archiveDir.end(), '/', '\\');
    walk(dir, archiveDir);
    return names;
}

namespace {

// The path under wine's drive Z:, which stands for the Unix root.
std::string WindowsPath(const std::string& path)
{
    // "/tmp/x" becomes "Z:\tmp\x". The path is made absolute first, since the drive letter needs a
    // full path behind it.
    std::string out = "Z:" + fs::absolute(path).lexically_normal().string();
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

} // namespace

HeldLock::HeldLock(const std::string& path)
{
    if (!WindowsBinary) {
        // Closed on exec, so that programs started meanwhile do not inherit the descriptor and
        // keep the lock alive after this object is gone.
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Does not wait: if someone else has the lock, the object exists but holds nothing, and
        // the caller has to check for that.
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
        return;
    }
    // Opened for reading and shared with no one: every open of the file by another fails.
    char report[] = "/tmp/vdat-holder-XXXXXX";
    // A fresh file takes the helper's output, and the path of the release file is derived from its
    // unique name, so parallel tests do not meet.
    const int out = ::mkstemp(report);
    if (out < 0 || Holder.empty())
        return;
    ::fcntl(out, F_SETFD, FD_CLOEXEC);
    m_report = report;
    m_release = m_report + ".release";
    m_holder = test::Spawn(Holder, {"r", "none", WindowsPath(path), WindowsPath(m_release)}, "", out);
    ::close(out);
    // The lock counts as held only once the helper has said so; starting it takes time, and a test
    // that went on earlier could still open the file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (m_holder > 0 && std::chrono::steady_clock::now() < deadline) {
        if (test::ReadText(m_report).find("held") != std::string::npos) {
            m_held = true;
            break;
        }
        if (::waitpid(m_holder, &status, WNOHANG) == m_holder) {
            // The process is already reaped here, so the destructor must neither wait for it nor
            // signal its number.
            m_holder = -1; // it could not open the file
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

HeldLock::~HeldLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_holder > 0) {
        // The appearance of this file tells the helper to close the held file and end.
        test::WriteText(m_release, "");
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Waits until the helper has ended, because the file stays blocked until then. After 30
        // seconds it is killed, so a stuck helper cannot hang the tests.
        while (::waitpid(m_holder, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_holder, SIGKILL);
                ::waitpid(m_holder, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!m_report.empty()) {
        ::unlink(m_report.c_str());
        ::unlink(m_release.c_str());
    }
}

Background::Background(const std::vector<std::string>& args, const std::string& cwd, const std::string& outPath)
    : m_outPath(outPath), m_errPath(outPath + ".err")
{
    // Output goes to files and not to pipes, so the process cannot block on a full pipe while
    // nobody reads.
    const int out = ::open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0)
        throw std::runtime_error("cannot create the output files of a background run");
    m_pid = test::Spawn(Binary, args, cwd, out, err);
    ::close(out);
    ::close(err);
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
}

// Here the caller supplies and keeps the descriptor for standard output. No output path is set, so
// Wait() returns an empty output and only the error text is read back.
Background::Background(const std::vector<std::string>& args, const std::string& cwd, int out,
                       const std::string& errPath, const std::function<void()>& setup)
    : m_errPath(errPath)
{
    const int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0)
        throw std::runtime_error("cannot create the error file of a background run");
    m_pid = test::Spawn(Binary, args, cwd, out, err, setup);
    ::close(err);
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
}

Background::~Background()
{
    // A run left unfinished, for example by a failed assertion, is killed and collected. One
    // already reaped must not be signalled, as its process number may belong to another process by
    // now.
    if (!m_reaped && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
    }
}

void Background::Signal(int signal) { ::kill(m_pid, signal); }

bool Background::Running()
{
    // The system hands out an exit status only once, so it is kept in m_status and m_reaped stops
    // any second request; Wait() then uses the kept value.
    if (!m_reaped && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
        m_reaped = true;
    return !m_reaped;
}

bool Background::EndsWithin(int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Looks once more after the deadline, so a process that ended during the last sleep still
    // counts as ended. After the kill the process is left for Wait() or the destructor to collect.
    const bool ended = !Running();
    if (!ended)
        Signal(SIGKILL);
    return ended;
}

test::RunResult Background::Wait()
{
    // Skipped if Running() has already collected the process. An interrupted wait is repeated; any
    // other error ends the loop.
    while (!m_reaped) {
        if (::waitpid(m_pid, &m_status, 0) == m_pid)
            m_reaped = true;
        else if (errno != EINTR)
            break;
    }
    test::RunResult r;
    r.Status = test::ExitStatus(m_status);
    r.Output = m_outPath.empty() ? "" : test::ReadText(m_outPath);
    r.Errors = test::ReadText(m_errPath);
    return AsPrinted(r);
}

// Maps each thread of the process to the kernel function it sleeps in, as /proc reports it.
// Threads whose entry is empty or cannot be read are left out.
std::map<pid_t, std::string> WaitChannels(pid_t pid)
{
    std::map<pid_t, std::string> channels;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // With an error code the iteration over a process that has already gone yields an empty map
    // and not an exception.
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "wchan");
        std::string channel;
        if (in && std::getline(in, channel, '\0'))
            channels[static_cast<pid_t>(std::stol(task.path().filename().string()))] = channel;
    }
    return channels;
}

// The condition is tested before the clock, so it gets at least one try even with no patience at
// all.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace e2e
