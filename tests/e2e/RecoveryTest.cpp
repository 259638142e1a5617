// Journals left beside an archive: the next command recovers from one written by a killed run,
// refuses one that does not belong to the archive as it is (another archive copied over it, a
// twin, the archive rebuilt, a copy from before the command), keeps a damaged one while the
// archive shows its change, removes one cut short before it covered anything, and reads nothing
// half-changed when it may not write. A journal whose name cannot be removed can no longer apply;
// the journal of a name that is a link is that of the file it leads to; a name that leaves no room
// for the journal's fails before any change.
#include "e2e/E2eSupport.h"
#include "support/CrashLog.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

#ifdef VDAT_CRASH_BINARY
const std::string CrashBinary = VDAT_CRASH_BINARY;
#else
const std::string CrashBinary;
#endif

// A listing's entry rows, as "name size" lines, for comparing archives without their offsets.
std::string Rows(const test::RunResult& r)
{
    std::string rows;
    size_t at = r.Output.find(" ---------- -----------");
    if (at == std::string::npos)
        return "";
    at = r.Output.find('\n', at) + 1;
    for (size_t end; (end = r.Output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = r.Output.substr(at, end - at);
        if (line.rfind(" ----------", 0) == 0)
            break;
        rows += line + "\n";
    }
    return rows;
}

void MakeSources(const std::string& dir, const std::string& folder, int count, uint32_t seed)
{
    for (int i = 0; i < count; ++i)
        test::WriteFile(dir + "/" + folder + "/f" + std::to_string(i) + ".bin",
                        test::TextBytes(20000 + 3000 * i, seed + static_cast<uint32_t>(i)));
}

using test::LoggedChange;

// Runs the crash-test build with the arguments, ending it before its change number n (never
// when n is 0); returns the changes it logged.
std::vector<LoggedChange> RunCrashed(const std::vector<std::string>& args, const std::string& dir, size_t n)
{
    const std::string log = dir + "/../crash.log";
    std::remove(log.c_str());
    test::RunResult r;
    {
        test::ScopedEnv threads("VDAT_THREADS", "1");
        test::ScopedEnv logTo("VDAT_CRASH_LOG", log);
        test::ScopedEnv crashAt("VDAT_CRASH_AT", n > 0 ? std::to_string(n).c_str() : nullptr);
        r = test::Run(CrashBinary, args, dir);
    }
    EXPECT_EQ(r.Status, n > 0 ? 137 : 0) << r.Output;
    return test::ReadCrashLog(log);
}

// A table's case is named by its Name in the test's name.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.Name;
}

struct KilledCase {
    const char* Name;
    std::vector<std::string> Prepare; // run by the program under test
    std::vector<std::string> Command; // killed half-way
    const char* Line;                 // what recovering says
    bool After;                       // the recovered archive holds the command's work
};

class RecoverKilled : public ::testing::TestWithParam<KilledCase> {};

TEST_P(RecoverKilled, NextCommandRecoversTheArchive)
{
    if (CrashBinary.empty())
        GTEST_SKIP() << "no crash-test build here";
    if (WindowsBinary)
        GTEST_SKIP() << "the journal comes from the Linux crash build, which knows the archive by its inode; the "
                        "Windows program knows a file by its volume and file index";
    const KilledCase& c = GetParam();
    test::ScratchDir scratch;
    const std::string dir = scratch / "work";
    MakeSources(dir, "src", 8, 1);
    MakeSources(dir, "more", 6, 2);
    ASSERT_EQ(Vdat(c.Prepare, dir).Status, 0);
    if (c.Command[0] == "k") {
        ASSERT_EQ(Vdat({"d", "arc.dat", "src/f0.bin"}, dir).Status, 0);
    }
    const Bytes start = test::ReadFile(dir + "/arc.dat");
    const std::string before = Rows(Vdat({"l", "arc.dat"}, dir));
    const size_t points = RunCrashed(c.Command, dir, 0).size();
    const std::string after = Rows(Vdat({"l", "arc.dat"}, dir));

    // Ended two changes before its last sync of the archive: deep inside the command.
    test::WriteFile(dir + "/arc.dat", start);
    RunCrashed(c.Command, dir, points - 3);
    ASSERT_TRUE(test::Exists(dir + "/arc.dat.journal"));
    const test::RunResult listed = Vdat({"l", "arc.dat"}, dir);
    EXPECT_EQ(listed.Status, 0) << listed.Output;
    EXPECT_NE(listed.Output.find(std::string("\n") + c.Line + "\n"), std::string::npos) << listed.Output;
    EXPECT_EQ(Rows(listed), c.After ? after : before) << listed.Output;
    EXPECT_FALSE(test::Exists(dir + "/arc.dat.journal"));
    // Every entry comes out whole.
    const test::RunResult extracted = Vdat({"x", "-d", "out", "arc.dat"}, dir);
    EXPECT_EQ(extracted.Status, 0) << extracted.Output;
    EXPECT_EQ(extracted.Output.find("Recovered"), std::string::npos) << "recovered twice";
}

INSTANTIATE_TEST_SUITE_P(Commands, RecoverKilled,
                         ::testing::Values(KilledCase{"AddFormat2",
                                                      {"a", "arc.dat", "src/*"},
                                                      {"a", "arc.dat", "more/*"},
                                                      "Recovered arc.dat: undid an interrupted change",
                                                      false},
                                           KilledCase{"DeleteFormat2",
                                                      {"a", "arc.dat", "src/*"},
                                                      {"d", "arc.dat", "src/f1.bin"},
                                                      "Recovered arc.dat: undid an interrupted change",
                                                      false},
                                           KilledCase{"AddGrowingFormat1",
                                                      {"a", "-s", "arc.dat", "src/*"},
                                                      {"a", "-s", "arc.dat", "more/*"},
                                                      "Recovered arc.dat: finished an interrupted move",
                                                      true},
                                           KilledCase{"ShrinkFormat2",
                                                      {"a", "-0", "arc.dat", "src/*"},
                                                      {"k", "arc.dat"},
                                                      "Recovered arc.dat: finished an interrupted move",
                                                      true}),
                         CaseName<KilledCase>);

// A journal left beside an archive that was replaced since is never applied to it.
TEST(E2eRecovery, JournalOfAReplacedArchiveIsRefusedAndKept)
{
    if (CrashBinary.empty())
        GTEST_SKIP() << "no crash-test build here";
    test::ScratchDir scratch;
    const std::string dir = scratch / "work";
    MakeSources(dir, "src", 6, 3);
    MakeSources(dir, "other", 6, 4);
    ASSERT_EQ(Vdat({"a", "arc.dat", "src/*"}, dir).Status, 0);
    const size_t points = RunCrashed({"a", "arc.dat", "other/*"}, dir, 0).size();
    ASSERT_EQ(Vdat({"d", "arc.dat", "other/*"}, dir).Status, 0);
    ASSERT_EQ(Vdat({"k", "arc.dat"}, dir).Status, 0);
    RunCrashed({"a", "arc.dat", "other/*"}, dir, points - 3);
    const Bytes journal = test::ReadFile(dir + "/arc.dat.journal");
    // Replaced by another archive of the same name.
    std::remove((dir + "/arc.dat").c_str());
    std::remove((dir + "/arc.dat.journal").c_str());
    ASSERT_EQ(Vdat({"a", "-0", "arc.dat", "other/*"}, dir).Status, 0);
    test::WriteFile(dir + "/arc.dat.journal", journal);
    const Bytes replaced = test::ReadFile(dir + "/arc.dat");

    const test::RunResult r = Vdat({"l", "arc.dat"}, dir);
    ExpectRun(r, 1, Refused("Error: arc.dat.journal does not belong to arc.dat as it is now; left in place\n"));
    EXPECT_TRUE(test::ReadFile(dir + "/arc.dat") == replaced);
    EXPECT_TRUE(test::ReadFile(dir + "/arc.dat.journal") == journal);
    // Nor is one whose archive is gone.
    std::remove((dir + "/arc.dat").c_str());
    ExpectRun(Vdat({"a", "arc.dat", "src/*"}, dir), 1,
              Refused("Error: arc.dat.journal belongs to no archive arc.dat; left in place\n"));
    EXPECT_FALSE(test::Exists(dir + "/arc.dat"));
}

// An empty journal, or one whose first record a power loss took, covered nothing that happened.
TEST(E2eRecovery, IncompleteJournalIsRemoved)
{
    test::ScratchDir dir;
    test::WriteFile(dir / "src/a.txt", test::ToBytes("hello\n"));
    ASSERT_EQ(Vdat({"a", "arc.dat", "src/*"}, dir.Path()).Status, 0);
    const Bytes archive = test::ReadFile(dir / "arc.dat");
    // Empty, or zeros where the first record goes (a power loss took it before it was synced).
    for (const Bytes& journal : {Bytes(), Bytes(300, 0)}) {
        test::WriteFile(dir / "arc.dat.journal", journal);
        const test::RunResult r = Vdat({"l", "arc.dat"}, dir.Path());
        EXPECT_EQ(r.Status, 0) << r.Output;
        EXPECT_EQ(r.Output.rfind(test::Banner() + "Recovered arc.dat: removed an incomplete journal\n", 0), 0u)
            << r.Output;
        EXPECT_FALSE(test::Exists(dir / "arc.dat.journal"));
        EXPECT_TRUE(test::ReadFile(dir / "arc.dat") == archive);
    }
}

// A run that may read the archive but not write it does not read it half-changed. (Here another
// process holds a shared lock, which lets others read but not write.)
TEST(E2eRecovery, ReaderThatCannotWriteReportsTheJournal)
{
    if (WindowsBinary)
        GTEST_SKIP() << "the lock held here is a POSIX one";
    test::ScratchDir dir;
    test::WriteFile(dir / "src/a.txt", test::ToBytes("hello\n"));
    ASSERT_EQ(Vdat({"a", "arc.dat", "src/*"}, dir.Path()).Status, 0);
    test::WriteFile(dir / "arc.dat.journal", test::ToBytes("anything"));
    const int fd = ::open((dir / "arc.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    const test::RunResult r = Vdat({"l", "arc.dat"}, dir.Path());
    ::close(fd);
    ExpectRun(r, 1,
              Refused("Error: Unable recover file arc.dat: an interrupted change left arc.dat.journal, and the file "
                      "cannot be opened for writing\n"));
    EXPECT_TRUE(test::Exists(dir / "arc.dat.journal"));
}

// ---------------------------------------------------------------------------------------------
// A journal left by a killed run, and the file that stands under the archive's name when the
// next command comes: the journal is applied only to the file state it was written for.

// Where a killed run of a table's command ends.
enum class Stage {
    FirstChange,  // before its first change of the archive: the journal is whole, the archive as it was
    SecondChange, // after its first change of the archive alone (a format-2 add: the old catalog cut off)
    Midway,       // half-way: an add whose catalog fits in place before its writes below the old length
                  // (a format-2 add: the archive grown, the old catalog cut away), a move after its
                  // first batch (and its second slot)
    LastSync,     // before its last sync of the archive: every change made, the journal whole
};

// A command of the tables: an add of more files, or a shrink after a delete; either format.
struct Command {
    bool Format1 = false;
    bool Shrink = false;
    bool AfterDelete = false; // an add of one file where two were deleted: a catalog that fits in place
};

// Why a test whose journal must apply does not run against the Windows program: its journals
// come from the Linux crash-test build, which names the file by device and inode, while the
// Windows program names it by volume and file index, so every such journal is another file's.
const char* const LinuxJournals = "the journals come from the Linux crash-test build, whose file identity (device, "
                                  "inode) the Windows program does not read alike";

const char* const NotOurs = "Error: arc.dat.journal does not belong to arc.dat as it is now; left in place\n";

bool IsArchive(const std::string& path) { return path.size() >= 7 && path.compare(path.size() - 7, 7, "arc.dat") == 0; }

// The number of the logged change before which a run ends at the stage; 0 when it never comes.
size_t PointOf(const std::vector<LoggedChange>& log, Command c, uint64_t oldLength, Stage stage)
{
    int below = 0, changes = 0;
    size_t last = 0;
    const int wanted = c.Shrink || (c.Format1 && !c.AfterDelete) ? 2 : 1;
    for (size_t i = 0; i < log.size(); ++i) {
        const LoggedChange& l = log[i];
        if (!IsArchive(l.Path))
            continue;
        if (l.Op == CrashOp::Write || l.Op == CrashOp::SetLength)
            ++changes;
        if ((stage == Stage::FirstChange && changes == 1) || (stage == Stage::SecondChange && changes == 2))
            return i + 1;
        if (stage == Stage::LastSync && l.Op == CrashOp::Sync)
            last = i + 1;
        if (stage == Stage::Midway && l.Op == CrashOp::Write && l.Offset < oldLength && ++below == wanted)
            return i + 1;
    }
    return last;
}

// A scratch folder on a memory file system where there is one: the killed runs sync often, and
// what these tests check is what recovery does, not what is durable.
std::unique_ptr<test::ScratchDir> FastScratch()
{
    const bool memory = ::access("/dev/shm", W_OK | X_OK) == 0;
    test::ScopedEnv tmp("TMPDIR", memory ? "/dev/shm" : std::getenv("TMPDIR"));
    return std::make_unique<test::ScratchDir>();
}

// A table's command, tried on small files: src/ goes into the archive first, and more/ is added;
// for a shrink more/ goes in too and two of src/ are deleted first; for an add after a delete,
// two of src/ are deleted and one of more/ is added. Stored, so that each file's bytes stand in
// the archive as they are; a few hundred KiB, so that a move takes several batches. The
// command's whole run is logged once; Kill runs it again, ended before a change of that log.
class HalfDone {
public:
    // linked: the archive's name arc.dat is a link to ../real/arc.dat.
    explicit HalfDone(Command c, bool linked = false) : m_command(c), m_linked(linked)
    {
        Dir = *m_scratch / "work";
        for (int i = 0; i < 6; ++i)
            test::WriteFile(Dir + "/src/f" + std::to_string(i) + ".bin",
                            test::RandomBytes(20000 + 3000 * i, 1 + static_cast<uint32_t>(i)));
        for (int i = 0; i < 4; ++i)
            test::WriteFile(Dir + "/more/g" + std::to_string(i) + ".bin",
                            test::RandomBytes(15000 + 1000 * i, 11 + static_cast<uint32_t>(i)));
        const std::string name = linked ? "../real/arc.dat" : "arc.dat";
        if (linked)
            test::MakeDirs(*m_scratch / "real");
        EXPECT_EQ(
            Vdat(c.Shrink ? Args({"a", "-0", name, "src/*", "more/*"}) : Args({"a", "-0", name, "src/*"}), Dir).Status,
            0);
        if (c.Shrink || c.AfterDelete) {
            EXPECT_EQ(Vdat({"d", name, "src/f0.bin", "src/f1.bin"}, Dir).Status, 0);
        }
        if (linked) {
            EXPECT_EQ(::symlink("../real/arc.dat", Archive().c_str()), 0);
        }
        Start = test::ReadFile(Archive());
        Before = Rows(Vdat({"l", "arc.dat"}, Dir));
        Log = RunCrashed(CommandArgs(), Dir, 0);
        After = Rows(Vdat({"l", "arc.dat"}, Dir));
    }

    // The command's arguments.
    std::vector<std::string> CommandArgs() const
    {
        if (m_command.Shrink)
            return {"k", "arc.dat"};
        return Args({"a", "-0", "arc.dat", m_command.AfterDelete ? "more/g0.bin" : "more/*"});
    }
    // The arguments with the format's option after the command's letter.
    std::vector<std::string> Args(std::vector<std::string> args) const
    {
        if (m_command.Format1)
            args.insert(args.begin() + 1, "-s");
        return args;
    }

    std::string Archive() const { return Dir + "/arc.dat"; }
    std::string JournalPath() const { return m_linked ? *m_scratch / "real/arc.dat.journal" : Archive() + ".journal"; }
    std::string Root() const { return m_scratch->Path(); }
    size_t Point(Stage stage) const { return PointOf(Log, m_command, Start.size(), stage); }

    // Runs the command again on the archive as it was before it, ended before change n, and
    // keeps what it left.
    void Kill(size_t n)
    {
        test::WriteFile(Archive(), Start);
        std::remove(JournalPath().c_str());
        RunCrashed(CommandArgs(), Dir, n);
        Left = test::ReadFile(Archive());
        Journal = test::Exists(JournalPath()) ? test::ReadFile(JournalPath()) : Bytes();
    }
    // Leaves the command half-done at the stage; false (with a failure) when it cannot.
    bool Leave(Stage stage)
    {
        const size_t n = Point(stage);
        if (n == 0) {
            ADD_FAILURE() << "the command never reaches the stage";
            return false;
        }
        Kill(n);
        if (!test::Exists(JournalPath())) {
            ADD_FAILURE() << "no journal at " << JournalPath() << " after a run ended before change " << n;
            return false;
        }
        return true;
    }

    // Both files hold exactly these bytes.
    void ExpectUntouched(const Bytes& archive, const Bytes& journal) const
    {
        EXPECT_TRUE(test::ReadFile(Archive()) == archive) << "the archive was changed";
        ASSERT_TRUE(test::Exists(JournalPath())) << "the journal was removed";
        EXPECT_TRUE(test::ReadFile(JournalPath()) == journal) << "the journal was changed";
    }

    // The files the archive holds before the command, by the paths extraction gives them.
    std::map<std::string, Bytes> Entries() const
    {
        std::map<std::string, Bytes> entries;
        for (const auto& [path, bytes] : ReadTree(Dir + "/src"))
            if (!(m_command.Shrink || m_command.AfterDelete) || (path != "f0.bin" && path != "f1.bin"))
                entries["src/" + path] = bytes;
        if (m_command.Shrink)
            for (const auto& [path, bytes] : ReadTree(Dir + "/more"))
                entries["more/" + path] = bytes;
        return entries;
    }
    // Whether the archive holds exactly the files it held before the command: listed alike, and
    // extracted to the same bytes.
    bool HoldsItsEntriesBefore() const
    {
        if (Rows(Vdat({"l", "arc.dat"}, Dir)) != Before)
            return false;
        std::error_code ignored;
        std::filesystem::remove_all(Root() + "/out", ignored);
        return Vdat({"x", "-d", "../out", "arc.dat"}, Dir).Status == 0 && ReadTree(Root() + "/out") == Entries();
    }

    std::string Dir;               // the work folder, where the commands run
    Bytes Start;                   // the archive before the command
    std::string Before;            // its listing's rows
    std::string After;             // the rows after a whole run of the command
    std::vector<LoggedChange> Log; // the changes of a whole run
    Bytes Left;                    // the archive and the journal as the last killed run left them
    Bytes Journal;

private:
    std::unique_ptr<test::ScratchDir> m_scratch = FastScratch();
    Command m_command;
    bool m_linked;
};

// An archive of one file of random bytes, made by the program in a folder of its own, of
// exactly size bytes (when the format can hold that).
Bytes OtherArchive(const std::string& root, bool format1, size_t size)
{
    const std::string dir = root + "/other";
    const auto make = [&](size_t n) {
        std::remove((dir + "/o.dat").c_str());
        test::WriteFile(dir + "/o.bin", test::RandomBytes(n, 77));
        std::vector<std::string> args = {"a", "-0", "o.dat", "o.bin"};
        if (format1)
            args.insert(args.begin() + 1, "-s");
        EXPECT_EQ(Vdat(args, dir).Status, 0);
        return test::ReadFile(dir + "/o.dat");
    };
    const size_t overhead = make(1000).size() - 1000;
    const Bytes other = make(size > overhead + 1 ? size - overhead : 1);
    EXPECT_EQ(other.size(), std::max(size, overhead + 1));
    return other;
}

ino_t Inode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// A table's command and where it was killed, by name.
struct KilledAt {
    const char* Name;
    Command Cmd;
    Stage At;
};

void PrintTo(const KilledAt& c, std::ostream* os) { *os << c.Name; }

const KilledAt AddFormat2{"AddFormat2", {false, false}, Stage::Midway};
const KilledAt AddFormat1{"AddFormat1", {true, false}, Stage::Midway};
const KilledAt ShrinkFormat2{"ShrinkFormat2", {false, true}, Stage::Midway};
const KilledAt ShrinkFormat1{"ShrinkFormat1", {true, true}, Stage::Midway};
const KilledAt AddFormat2CatalogCutOff{"AddFormat2CatalogCutOff", {false, false}, Stage::SecondChange};
const KilledAt AddInPlaceFormat1{"AddInPlaceFormat1", {true, false, true}, Stage::LastSync};

// Another archive written over the name (as cp does: the same file, so the same inode), longer,
// of the same size, or shorter than the one the journal was written for.
struct ForeignCase {
    const char* Name;
    KilledAt Killed;
    long SizeChange; // bytes more than the half-changed archive; 0: the same size
    bool Tiny;       // a small archive instead
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.Name; }

class ForeignArchive : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignArchive, IsRefusedAndBothFilesStay)
{
    if (CrashBinary.empty())
        GTEST_SKIP() << "no crash-test build here";
    const ForeignCase& c = GetParam();
    HalfDone h(c.Killed.Cmd);
    ASSERT_TRUE(h.Leave(c.Killed.At));
    const size_t size = c.Tiny ? 3000 : static_cast<size_t>(static_cast<long>(h.Left.size()) + c.SizeChange);
    const Bytes other = OtherArchive(h.Root(), c.Killed.Cmd.Format1, size);
    const ino_t inode = Inode(h.Archive());
    test::WriteFile(h.Archive(), other);
    ASSERT_EQ(Inode(h.Archive()), inode);

    ExpectRun(Vdat({"l", "arc.dat"}, h.Dir), 1, Refused(NotOurs));
    h.ExpectUntouched(other, h.Journal);
    // A command that changes the archive refuses alike.
    ExpectRun(Vdat(h.Args({"a", "arc.dat", "src/f0.bin"}), h.Dir), 1, Refused(NotOurs));
    h.ExpectUntouched(other, h.Journal);
}

INSTANTIATE_TEST_SUITE_P(Killed, ForeignArchive,
                         ::testing::Values(ForeignCase{"AddFormat2Longer", AddFormat2, 40000, false},
                                           ForeignCase{"AddFormat2SameSize", AddFormat2, 0, false},
                                           ForeignCase{"AddFormat2Shorter", AddFormat2, 0, true},
                                           ForeignCase{"AddFormat1Longer", AddFormat1, 40000, false},
                                           ForeignCase{"AddFormat1SameSize", AddFormat1, 0, false},
                                           ForeignCase{"AddFormat1Shorter", AddFormat1, 0, true},
                                           ForeignCase{"ShrinkFormat2Longer", ShrinkFormat2, 40000, false},
                                           ForeignCase{"ShrinkFormat2SameSize", ShrinkFormat2, 0, false},
                                           ForeignCase{"ShrinkFormat2Shorter", ShrinkFormat2, 0, true},
                                           ForeignCase{"ShrinkFormat1Longer", ShrinkFormat1, 40000, false},
                                           ForeignCase{"ShrinkFormat1SameSize", ShrinkFormat1, 0, false},
                                           ForeignCase{"ShrinkFormat1Shorter", ShrinkFormat1, 0, true}),
                         CaseName<ForeignCase>);

// A twin written over the name: the same size and the same bytes as the file the journal was
// written for, but one entry renamed in the catalog and a few bytes changed inside another.
class TwinArchive : public ::testing::TestWithParam<KilledAt> {};

TEST_P(TwinArchive, IsRefusedAndBothFilesStay)
{
    if (CrashBinary.empty())
        GTEST_SKIP() << "no crash-test build here";
    const KilledAt& c = GetParam();
    HalfDone h(c.Cmd);
    ASSERT_TRUE(h.Leave(c.At));
    Bytes twin = h.Left;
    // src/f3.bin becomes src/f3.bim (the catalog's order stays) wherever a catalog names it.
    const std::string name = "f3.bin";
    int renamed = 0;
    for (auto at = twin.begin(); (at = std::search(at, twin.end(), name.begin(), name.end())) != twin.end(); ++at) {
        at[5] = 'm';
        ++renamed;
    }
    ASSERT_GT(renamed, 0);
    // Four bytes in the middle of src/f2.bin's data.
    const Bytes f2 = test::ReadFile(h.Dir + "/src/f2.bin");
    const auto data = std::search(twin.begin(), twin.end(), f2.begin(), f2.begin() + 64);
    ASSERT_NE(data, twin.end());
    for (size_t k = 0; k < 4; ++k)
        data[static_cast<long>(f2.size() / 2 + k)] ^= 0x5a;
    test::WriteFile(h.Archive(), twin);

    ExpectRun(Vdat({"l", "arc.dat"}, h.Dir), 1, Refused(NotOurs));
    h.ExpectUntouched(twin, h.Journal);
}

// Killed before its first change of the archive, before its writes below the old length, and
// after every change. In the last two the twin's catalog lies past the old length: the record
// that announces the writes below it holds a CRC of those bytes, synced before it.
INSTANTIATE_TEST_SUITE_P(Killed, TwinArchive,
                         ::testing::Values(KilledAt{"AddFormat2", {false, false}, Stage::FirstChange},
                                           KilledAt{"AddFormat2Midway", {false, false}, Stage::Midway},
                                           KilledAt{"AddFormat2LastSync", {false, false}, Stage::LastSync},
                                           KilledAt{"AddFormat1", {true, false}, Stage::Midway}),
                         CaseName<KilledAt>);

// The archive made again under the name (a new file, so a new inode), with the very bytes the
// killed run left, or made by the program from the same files as before the command.
struct RebuiltCase {
    const char* Name;
    KilledAt Killed;
    bool SameBytes; // the bytes the killed run left; else remade by the program
};

void PrintTo(const RebuiltCase& c, std::ostream* os) { *os << c.Name; }

class RebuiltArchive : public ::testing::TestWithParam<RebuiltCase> {};

TEST_P(RebuiltArchive, IsRefusedAndBothFilesStay)
{
    if (CrashBinary.empty())
        GTEST_SKIP() << "no crash-test build here";
    const RebuiltCase& c = GetParam();
    HalfDone h(c.Killed.Cmd);
    ASSERT_TRUE(h.Leave(c.Killed.At));
    // Made beside the name and renamed over it: both files exist at once, so the new one
    // cannot be given the old one's inode.
    const std::string remade = h.Dir + "/remade.dat";
    if (c.SameBytes) {
        test::WriteFile(remade, h.Left);
    } else if (c.Killed.Cmd.Shrink) {
        ASSERT_EQ(Vdat(h.Args({"a", "-0", "remade.dat", "src/*", "more/*"}), h.Dir).Status, 0);
        ASSERT_EQ(Vdat({"d", "remade.dat", "src/f0.bin", "src/f1.bin"}, h.Dir).Status, 0);
    } else {
        ASSERT_EQ(Vdat(h.Args({"a", "-0", "remade.dat", "src/*"}), h.Dir).Status, 0);
    }
    const ino_t inode = Inode(h.Archive());
    ASSERT_EQ(std::rename(remade.c_str(), h.Archive().c_str()), 0);
    ASSERT_NE(Inode(h.Archive()), inode);
    const Bytes archive = test::ReadFile(h.Archive());

    ExpectRun(Vdat({"l", "arc.dat"}, h.Dir), 1, Refused(NotOurs));
    h.ExpectUntouched(archive, h.Journal);
}

INSTANTIATE_TEST_SUITE_P(Killed, RebuiltArchive,
                         ::testing::Values(RebuiltCase{"AddFormat2SameBytes", AddFormat2, true},
                                           RebuiltCase{"AddFormat2Remade", AddFormat2, false},
                                           RebuiltCase{"AddFormat1SameBytes", AddFormat1, true},
                                           RebuiltCase{"AddFormat1Remade", AddFormat1, false},
                                           RebuiltCase{"ShrinkFormat2SameBytes", ShrinkFormat2, true},
                                           RebuiltCase{"ShrinkFormat2Remade", ShrinkFormat2, false},
                                           RebuiltCase{"ShrinkFormat1SameBytes", ShrinkFormat1, true},
                                           RebuiltCase{"ShrinkFormat1Remade", ShrinkFormat1, false}),
                         CaseName<RebuiltCase>);

// A copy of the archive taken before the command, written back over the name (cp keeps the
// inode) after the command was killed before each of its changes in turn. The journal is
// refused and both files stay, or applying it gives exactly the copy's entries: after an add
// the copy byte for byte; after a shrink its entries, and once a batch before the last one has
// moved data the copy is refused (its pieces are not where those batches put them).
class RestoredCopy : public ::testing::TestWithParam<KilledAt> {};

TEST_P(RestoredCopy, IsRefusedOrKeepsTheCopysEntries)
{
    if (CrashBinary.empty())
        GTEST_SKIP() << "no crash-test build here";
    if (WindowsBinary)
        GTEST_SKIP() << LinuxJournals;
    const KilledAt& c = GetParam();
    HalfDone h(c.Cmd);
    // Between the second batch's first write and the journal's removal.
    size_t refusedFrom = h.Log.size() + 1, refusedTo = 0;
    if (c.Cmd.Shrink) {
        refusedFrom = h.Point(Stage::Midway);
        for (size_t i = 0; i < h.Log.size(); ++i)
            if (h.Log[i].Op == CrashOp::Remove && !IsArchive(h.Log[i].Path))
                refusedTo = i + 1;
        ASSERT_GT(refusedFrom, 0u);
    }
    int refused = 0;
    for (size_t n = 1; n <= h.Log.size(); ++n) {
        SCOPED_TRACE("killed before change " + std::to_string(n) + " of " + std::to_string(h.Log.size()));
        h.Kill(n);
        test::WriteFile(h.Archive(), h.Start);
        const bool journal = test::Exists(h.JournalPath());
        const test::RunResult r = Vdat({"l", "arc.dat"}, h.Dir);
        if (r.Status == 1) {
            ++refused;
            ExpectRun(r, 1, Refused(NotOurs));
            h.ExpectUntouched(h.Start, h.Journal);
            continue;
        }
        EXPECT_EQ(r.Status, 0) << r.Output;
        EXPECT_FALSE(n >= refusedFrom && n <= refusedTo) << "a copy whose pieces are not where the batches put them "
                                                            "was not refused:\n"
                                                         << r.Output;
        EXPECT_FALSE(test::Exists(h.JournalPath()));
        if (c.Cmd.Shrink && journal) {
            EXPECT_TRUE(h.HoldsItsEntriesBefore()) << r.Output;
        } else {
            EXPECT_TRUE(test::ReadFile(h.Archive()) == h.Start) << r.Output;
        }
    }
    if (c.Cmd.Shrink) {
        EXPECT_GE(static_cast<size_t>(refused), refusedTo - refusedFrom + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Killed, RestoredCopy, ::testing::Values(AddFormat2, AddFormat1, ShrinkFormat2, ShrinkFormat1),
                         CaseName<KilledAt>);

// The user nobody: the tests run as root here, and root may remove names from any folder.
constexpr uid_t Nobody = 65534;
constexpr int NoOtherUser = 120; // the exit status of a child that could not become nobody

void BecomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
        ::_exit(NoOtherUser);
}

// A folder that may not be written while the archive and the journal in it may (a shared game
// folder): recovery cannot remove the journal, says so and ends with 1, and no later command
// undoes a command that reported success.
struct ReadOnlyCase {
    const char* Name;
    KilledAt Killed;
    const char* Line; // what recovering says
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.Name; }

class ReadOnlyFolder : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyFolder, RecoveryThatCannotRemoveTheJournalSaysSoAndNoSuccessIsUndone)
{
    if (CrashBinary.empty())
        GTEST_SKIP() << "no crash-test build here";
    if (WindowsBinary)
        GTEST_SKIP() << "folder rights and users are POSIX ones here";
    const ReadOnlyCase& c = GetParam();
    HalfDone h(c.Killed.Cmd);
    ASSERT_TRUE(h.Leave(c.Killed.At));
    test::WriteFile(h.Dir + "/new/n.bin", test::RandomBytes(5000, 99));
    // As root the program runs as nobody, for whom the work folder is not writable; otherwise
    // the folder is made read-only for its owner.
    const bool root = ::geteuid() == 0;
    void (*as)() = root ? BecomeNobody : nullptr;
    for (const std::string& path : {h.Root(), h.Dir, h.Dir + "/new", h.Dir + "/src", h.Dir + "/more"})
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
    for (const std::string& path : {h.Archive(), h.JournalPath()})
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0) << path;
    if (!root) {
        ASSERT_EQ(::chmod(h.Dir.c_str(), 0555), 0);
    }
    const test::RunResult probe = test::Run("/bin/sh", {"-c", "echo > probe"}, h.Dir, as);
    if (probe.Status == NoOtherUser)
        GTEST_SKIP() << "cannot run the program as user " << Nobody;
    if (probe.Status == 0)
        GTEST_SKIP() << "the folder stays writable for the program's user";
    const auto run = [&](const std::vector<std::string>& args) { return test::Run(Binary, args, h.Dir, as); };

    ExpectRun(
        run({"l", "arc.dat"}), 1,
        Refused(std::string(c.Line) +
                "\nError: Unable remove file arc.dat.journal: Permission denied; it was emptied and can no longer "
                "apply\n"));
    ASSERT_TRUE(test::Exists(h.JournalPath()));
    EXPECT_EQ(test::ReadFile(h.JournalPath()).size(), 0u);
    const Bytes recovered = test::ReadFile(h.Archive());
    if (!c.Killed.Cmd.Format1) {
        EXPECT_TRUE(recovered == h.Start);
    }
    // The next run goes on normally.
    test::RunResult r = run({"l", "arc.dat"});
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(r.Output.find("Recovered"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("Error"), std::string::npos) << r.Output;
    EXPECT_EQ(Rows(r), c.Killed.Cmd.Format1 ? h.After : h.Before);
    EXPECT_TRUE(test::ReadFile(h.Archive()) == recovered);

    // An add that reports success, with the journal's name still there ...
    r = run(h.Args({"a", "-0", "arc.dat", "new/n.bin"}));
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(r.Output.find("\n1 file(s) added\n"), std::string::npos) << r.Output;
    ASSERT_TRUE(test::Exists(h.JournalPath()));
    EXPECT_EQ(test::ReadFile(h.JournalPath()).size(), 0u) << "the journal of a command that succeeded can apply";
    const Bytes added = test::ReadFile(h.Archive());
    // ... is not undone by the next command, nor by one that may remove the journal.
    r = run({"l", "arc.dat"});
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(r.Output.find("Recovered"), std::string::npos) << r.Output;
    const std::string rows = Rows(r);
    EXPECT_NE(rows.find("new\\n.bin"), std::string::npos) << r.Output;
    EXPECT_TRUE(test::ReadFile(h.Archive()) == added);
    EXPECT_TRUE(test::Exists(h.JournalPath()));
    ASSERT_EQ(::chmod(h.Dir.c_str(), 0755), 0);
    r = Vdat({"l", "arc.dat"}, h.Dir);
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(Rows(r), rows);
    EXPECT_TRUE(test::ReadFile(h.Archive()) == added);
}

INSTANTIATE_TEST_SUITE_P(
    Killed, ReadOnlyFolder,
    ::testing::Values(ReadOnlyCase{"AddFormat2", AddFormat2, "Recovered arc.dat: undid an interrupted change"},
                      ReadOnlyCase{"AddFormat1", AddFormat1, "Recovered arc.dat: finished an interrupted move"}),
    CaseName<ReadOnlyCase>);

// The archive's name arc.dat is a link to ../real/arc.dat, and the command was killed while it
// changed the archive through the link: the journal is the real file's, a command on either name
// recovers it, and a later command through the link undoes nothing that succeeded.
struct LinkCase {
    const char* Name;
    KilledAt Killed;
    const char* RecoverAs; // the name the next command is given
    const char* Line;      // what recovering says
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.Name; }

class LinkName : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkName, JournalIsTheRealFilesAndNoSuccessIsUndone)
{
    if (CrashBinary.empty())
        GTEST_SKIP() << "no crash-test build here";
    if (WindowsBinary)
        GTEST_SKIP() << "symbolic links are made here the POSIX way";
    const LinkCase& c = GetParam();
    HalfDone h(c.Killed.Cmd, true);
    h.Kill(h.Point(c.Killed.At));
    EXPECT_TRUE(test::Exists(h.JournalPath())) << "no journal beside the real file";
    EXPECT_FALSE(test::Exists(h.Dir + "/arc.dat.journal")) << "a journal beside the link";

    const test::RunResult recovered = Vdat({"l", c.RecoverAs}, h.Dir);
    EXPECT_EQ(recovered.Status, 0) << recovered.Output;
    EXPECT_EQ(recovered.Output.rfind(test::Banner() + c.Line + "\n", 0), 0u) << recovered.Output;
    EXPECT_EQ(Rows(recovered), c.Killed.Cmd.Shrink || c.Killed.Cmd.Format1 ? h.After : h.Before);
    EXPECT_FALSE(test::Exists(h.JournalPath()));

    test::WriteFile(h.Dir + "/new/n.bin", test::RandomBytes(5000, 99));
    const test::RunResult added = Vdat(h.Args({"a", "-0", "arc.dat", "new/n.bin"}), h.Dir);
    EXPECT_EQ(added.Status, 0) << added.Output;
    const Bytes after = test::ReadFile(h.Archive());
    const std::string rows = Rows(Vdat({"l", "../real/arc.dat"}, h.Dir));
    EXPECT_NE(rows.find("new\\n.bin"), std::string::npos) << rows;
    for (const char* name : {"arc.dat", "../real/arc.dat"}) {
        const test::RunResult r = Vdat({"l", name}, h.Dir);
        EXPECT_EQ(r.Status, 0) << r.Output;
        EXPECT_EQ(r.Output.find("Recovered"), std::string::npos) << r.Output;
        EXPECT_EQ(Rows(r), rows) << name;
    }
    EXPECT_TRUE(test::ReadFile(h.Archive()) == after);
}

INSTANTIATE_TEST_SUITE_P(Killed, LinkName,
                         ::testing::Values(LinkCase{"AddFormat2RecoveredByTheRealName", AddFormat2, "../real/arc.dat",
                                                    "Recovered ../real/arc.dat: undid an interrupted change"},
                                           LinkCase{"AddFormat2RecoveredByTheLink", AddFormat2, "arc.dat",
                                                    "Recovered arc.dat: undid an interrupted change"},
                                           LinkCase{"AddFormat1RecoveredByTheRealName", AddFormat1, "../real/arc.dat",
                                                    "Recovered ../real/arc.dat: finished an interrupted move"},
                                           LinkCase{"ShrinkFormat2RecoveredByTheRealName", ShrinkFormat2,
                                                    "../real/arc.dat",
                                                    "Recovered ../real/arc.dat: finished an interrupted move"},
                                           LinkCase{"ShrinkFormat1RecoveredByTheLink", ShrinkFormat1, "arc.dat",
                                                    "Recovered arc.dat: finished an interrupted move"}),
                         CaseName<LinkCase>);

// A refusal names the journal by the real file's whole path.
TEST(E2eRecovery, JournalOfALinkedArchiveIsNamedByItsRealPath)
{
    if (CrashBinary.empty())
        GTEST_SKIP() << "no crash-test build here";
    if (WindowsBinary)
        GTEST_SKIP() << "symbolic links are made here the POSIX way";
    HalfDone h(AddFormat2.Cmd, true);
    ASSERT_TRUE(h.Leave(AddFormat2.At));
    const Bytes other = OtherArchive(h.Root(), false, 3000);
    test::WriteFile(h.Archive(), other);
    char* real = ::realpath(h.JournalPath().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string journal = real;
    std::free(real);
    ExpectRun(Vdat({"l", "arc.dat"}, h.Dir), 1,
              Refused("Error: " + journal + " does not belong to arc.dat as it is now; left in place\n"));
    h.ExpectUntouched(other, h.Journal);
}

// Whole numbers as ranges of those step apart: "1-3, 7".
std::string Ranges(const std::vector<size_t>& numbers, size_t step)
{
    std::string text;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + step)
            ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(numbers[i]) +
                (j > i ? "-" + std::to_string(numbers[j]) : std::string());
        i = j + 1;
    }
    return text;
}

// What a run printed about the journal, and what it left.
std::string Outcome(const test::RunResult& r, const std::string& journal, const Bytes& damaged, const Bytes& left,
                    const std::string& archive)
{
    std::string said;
    for (const char* word : {"\nRecovered", "\nError"})
        for (size_t at = r.Output.find(word); at != std::string::npos; at = r.Output.find(word, at + 1))
            said += r.Output.substr(at + 1, r.Output.find('\n', at + 1) - at - 1) + "; ";
    const char* kept = !test::Exists(journal)               ? "journal removed"
                       : test::ReadFile(journal) == damaged ? "journal kept"
                                                            : "journal changed";
    return "status " + std::to_string(r.Status) + ", " + said + kept +
           (test::ReadFile(archive) == left ? ", archive untouched" : ", archive changed");
}

// A half-done add's journal cut at every length, or with single bits flipped, beside the archive
// it was written for: the archive comes back to exactly its entries before the command, or both
// files stay as they are and the run ends with 1. Never is the journal removed while the archive
// holds anything else.
struct DamageCase {
    const char* Name;
    KilledAt Killed;
    bool Flip; // one bit flipped in each byte in turn (bit i mod 8 of byte i); else cut
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.Name; }

// The damaged journals are tried by a few runs at once, each in a folder of its own.
constexpr size_t DamageWorkers = 4;
// Every damage is tried; under the sanitizers, where each run of the program starts slowly (its
// shadow memory), every 7th.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t DamageStride = 7;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t DamageStride = 7;
#else
constexpr size_t DamageStride = 1;
#endif
#else
constexpr size_t DamageStride = 1;
#endif

class DamagedJournal : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedJournal, IsAppliedWholeOrKeptWithTheArchiveUntouched)
{
    if (CrashBinary.empty())
        GTEST_SKIP() << "no crash-test build here";
    if (WindowsBinary)
        GTEST_SKIP() << LinuxJournals;
    const DamageCase& c = GetParam();
    HalfDone h(c.Killed.Cmd);
    ASSERT_TRUE(h.Leave(c.Killed.At));
    ASSERT_LT(h.Journal.size(), 1000u) << "a small journal was meant";
    ASSERT_TRUE(h.Left != h.Start);
    // Cut to no bytes at all, it is what a commit leaves where the name cannot be removed: an
    // emptied journal, which claims nothing.
    std::vector<size_t> damages; // lengths cut to, or bytes with a bit flipped
    for (size_t at = c.Flip ? 0 : 1; at < h.Journal.size(); at += DamageStride)
        damages.push_back(at);

    // Whether an archive a run left holds exactly the entries before the command, by its bytes:
    // the runs leave few different ones.
    std::mutex lock;
    std::map<Bytes, bool> holds{{h.Start, true}};
    const auto holdsItsEntries = [&](const std::string& dir) {
        const Bytes bytes = test::ReadFile(dir + "/arc.dat");
        {
            std::lock_guard<std::mutex> hold(lock);
            if (const auto it = holds.find(bytes); it != holds.end())
                return it->second;
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir + "/out", ignored);
        const bool same = Rows(Vdat({"l", "arc.dat"}, dir)) == h.Before &&
                          Vdat({"x", "-d", "out", "arc.dat"}, dir).Status == 0 && ReadTree(dir + "/out") == h.Entries();
        std::lock_guard<std::mutex> hold(lock);
        holds[bytes] = same;
        return same;
    };

    std::vector<std::string> outcomes(damages.size());
    std::vector<std::thread> workers;
    for (size_t w = 0; w < DamageWorkers; ++w) {
        workers.emplace_back([&, w] {
            const std::string dir = h.Root() + "/damage" + std::to_string(w);
            const std::string archive = dir + "/arc.dat", journal = archive + ".journal";
            for (size_t i = w; i < damages.size(); i += DamageWorkers) {
                const size_t at = damages[i];
                Bytes damaged = h.Journal;
                if (c.Flip)
                    damaged[at] ^= static_cast<unsigned char>(1 << at % 8);
                else
                    damaged.resize(at);
                test::WriteFile(archive, h.Left);
                test::WriteFile(journal, damaged);
                const test::RunResult r = Vdat({"l", "arc.dat"}, dir);
                const bool gone = !test::Exists(journal);
                if (r.Status == 1 && !gone && test::ReadFile(journal) == damaged && test::ReadFile(archive) == h.Left)
                    continue; // both untouched
                if (r.Status == 0 && gone && holdsItsEntries(dir))
                    continue; // recovered
                const std::string rows = Rows(Vdat({"l", "arc.dat"}, dir));
                outcomes[i] = Outcome(r, journal, damaged, h.Left, archive) + "; it lists " +
                              std::to_string(std::count(rows.begin(), rows.end(), '\n')) + " entries";
            }
        });
    }
    for (std::thread& t : workers)
        t.join();
    std::map<std::string, std::vector<size_t>> wrong;
    for (size_t i = 0; i < damages.size(); ++i)
        if (!outcomes[i].empty())
            wrong[outcomes[i]].push_back(damages[i]);
    for (const auto& [outcome, at] : wrong)
        ADD_FAILURE() << "journal of " << h.Journal.size() << " bytes "
                      << (c.Flip ? "with a bit flipped in byte " : "cut to ") << Ranges(at, DamageStride) << " ("
                      << at.size() << " of " << damages.size() << " tried): " << outcome;
}

// Killed with the old catalog cut off (the archive does not open), half-way, and after its new
// catalog was written. All but the first two fail on the code of this commit: a journal whose
// first record is cut (to 1-311 bytes) or has a bit flipped is removed as "incomplete" beside an
// archive that opens and shows the change (the format-2 add: grown, listing the added entries,
// one of them partly zeros; the format-1 add: its new catalog written), and the change stays.
// They are kept failing until recovery leaves such a journal in place.
INSTANTIATE_TEST_SUITE_P(Killed, DamagedJournal,
                         ::testing::Values(DamageCase{"AddFormat2CatalogCutOffCut", AddFormat2CatalogCutOff, false},
                                           DamageCase{"AddFormat2CatalogCutOffFlipped", AddFormat2CatalogCutOff, true},
                                           DamageCase{"AddFormat2Cut", AddFormat2, false},
                                           DamageCase{"AddFormat2Flipped", AddFormat2, true},
                                           DamageCase{"AddInPlaceFormat1Cut", AddInPlaceFormat1, false},
                                           DamageCase{"AddInPlaceFormat1Flipped", AddInPlaceFormat1, true}),
                         CaseName<DamageCase>);

// An archive whose name leaves no room for ".journal" (the system allows 255 bytes): a change
// fails before it begins, with the system's reason, and leaves the archive as it was.
struct LongNameCase {
    const char* Name;
    bool Format1;
    size_t Length; // of the archive's name, ".dat" included
};

void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.Name; }

class LongName : public ::testing::TestWithParam<LongNameCase> {};

TEST_P(LongName, ChangeFailsBeforeItBeginsWhereTheJournalsNameCannotBe)
{
    const LongNameCase& c = GetParam();
    test::ScratchDir scratch;
    const std::string dir = scratch / "work";
    test::WriteFile(dir + "/src/a.bin", test::RandomBytes(3000, 5));
    test::WriteFile(dir + "/src/b.bin", test::RandomBytes(4000, 6));
    const auto args = [&](std::vector<std::string> a) {
        if (c.Format1)
            a.insert(a.begin() + 1, "-s");
        return a;
    };
    ASSERT_EQ(Vdat(args({"a", "-0", "short.dat", "src/a.bin"}), dir).Status, 0);
    const std::string name = std::string(c.Length - 4, 'n') + ".dat";
    ASSERT_EQ(std::rename((dir + "/short.dat").c_str(), (dir + "/" + name).c_str()), 0) << std::strerror(errno);
    const Bytes before = test::ReadFile(dir + "/" + name);
    const std::vector<std::string> tree = ListTree(dir);

    const test::RunResult r = Vdat(args({"a", "-0", name, "src/b.bin"}), dir);
    const bool fits = name.size() + 8 <= 255;
    if (fits) {
        EXPECT_EQ(r.Status, 0) << r.Output;
        EXPECT_NE(Rows(Vdat({"l", name}, dir)).find("src\\b.bin"), std::string::npos);
    } else {
        // Wine says of a name of 256 characters that the path does not exist.
        const char* reason =
            WindowsBinary && name.size() + 8 == 256 ? "No such file or directory" : "File name too long";
        ExpectRun(
            r, 4,
            Framed("Adding: src\\b.bin Error!!!\nError: Unable create file " + name + ".journal: " + reason + "\n"));
        EXPECT_TRUE(test::ReadFile(dir + "/" + name) == before);
    }
    EXPECT_EQ(ListTree(dir), tree) << "a journal was left";
}

INSTANTIATE_TEST_SUITE_P(
    Names, LongName,
    ::testing::Values(LongNameCase{"Format2JournalFits", false, 247}, LongNameCase{"Format2OneTooMany", false, 248},
                      LongNameCase{"Format2Of254", false, 254}, LongNameCase{"Format2Of255", false, 255},
                      LongNameCase{"Format1JournalFits", true, 247}, LongNameCase{"Format1Of254", true, 254}),
    CaseName<LongNameCase>);

} // namespace
} // namespace e2e
