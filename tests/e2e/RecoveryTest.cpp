// Journals left beside an archive: the next command recovers from one written by a killed run,
// refuses one that does not belong to the archive as it is, removes one cut short before it
// covered anything, and reads nothing half-changed when it may not write.
#include "e2e/E2eSupport.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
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

// Runs the crash-test build with the arguments, ending it before its change number n; returns
// how many changes a whole run makes when n is 0.
size_t RunCrashed(const std::vector<std::string>& args, const std::string& dir, size_t n)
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
    // Each logged change starts with its letter, and a path of the work folder: counting the
    // records means parsing them, which the log's length fields allow.
    const Bytes data = test::ReadFile(log);
    size_t count = 0;
    for (size_t at = 0; at + 21 <= data.size(); ++count) {
        uint32_t pathLength = data[at + 1] | data[at + 2] << 8 | data[at + 3] << 16 | uint32_t(data[at + 4]) << 24;
        at += 5 + pathLength;
        uint64_t length = 0;
        for (int k = 7; k >= 0; --k)
            length = length << 8 | data[at + 8 + k];
        at += 16 + (data[at - 5 - pathLength] == 'W' ? length : 0);
    }
    return count;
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
    const size_t points = RunCrashed(c.Command, dir, 0);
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
                         [](const ::testing::TestParamInfo<KilledCase>& info) { return info.param.Name; });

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
    const size_t points = RunCrashed({"a", "arc.dat", "other/*"}, dir, 0);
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

// A journal cut short before its first record was whole covered nothing that happened.
TEST(E2eRecovery, IncompleteJournalIsRemoved)
{
    test::ScratchDir dir;
    test::WriteFile(dir / "src/a.txt", test::ToBytes("hello\n"));
    ASSERT_EQ(Vdat({"a", "arc.dat", "src/*"}, dir.Path()).Status, 0);
    const Bytes archive = test::ReadFile(dir / "arc.dat");
    for (const Bytes& journal : {Bytes(), test::ToBytes("HEAD\x30")}) {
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

} // namespace
} // namespace e2e
