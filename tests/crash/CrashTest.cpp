// Crash injection: every command that changes an archive is run by the crash-test build, which
// ends the process before its N-th change of a file, for every N. After each, the files are
// checked twice: as the kill left them, and as a power loss at that moment may leave them (the
// changes since each file's last sync dropped or kept at random per 512-byte sector, files made
// or removed since their folder's last sync there or not). The next command (an extraction)
// must recover the archive and find exactly the entries of before the command or of after it,
// byte for byte, and leave no journal behind.
#include "support/CrashLog.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>

namespace {

using test::Bytes;

const std::string Binary = VDAT_BINARY;
const std::string CrashBinary = VDAT_CRASH_BINARY;
constexpr size_t Sector = 512;

// Entry contents by extracted path; an archive that does not exist holds none.
using Contents = std::map<std::string, Bytes>;

void ReadTree(const std::string& root, const std::string& prefix, Contents& out)
{
    DIR* d = ::opendir(root.c_str());
    if (!d)
        return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = root + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ReadTree(path, prefix + name + "/", out);
        else
            out[prefix + name] = test::ReadFile(path);
    }
    ::closedir(d);
}

void RemoveTree(const std::string& path)
{
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0)
        FAIL() << command;
}

// Extracts everything with the ordinary program (recovering first when a journal is there).
// False when the archive does not open; an empty or missing archive holds nothing.
bool Extract(const std::string& dir, Contents& contents, std::string& output)
{
    contents.clear();
    RemoveTree(dir + "/out");
    const test::RunResult r = test::Run(Binary, {"x", "-d", "out", "arc.dat"}, dir);
    output = r.Output;
    if (r.Status != 0)
        return !test::Exists(dir + "/arc.dat") && !test::Exists(dir + "/arc.dat.journal");
    ReadTree(dir + "/out", "", contents);
    return true;
}

// The folder's files (not below out/), by name.
std::map<std::string, Bytes> Snapshot(const std::string& dir)
{
    std::map<std::string, Bytes> files;
    Contents all;
    ReadTree(dir, "", all);
    for (auto& [name, data] : all)
        if (name.rfind("out/", 0) != 0)
            files[name] = std::move(data);
    return files;
}

// Puts the folder's files back as given. A file is rewritten in place, as a power loss leaves
// it: the same file, which the journal knows by its device and inode. One that is gone comes back
// as the file kept under that name in keep (a hard link), when there is one.
void Restore(const std::string& dir, const std::map<std::string, Bytes>& files, const std::string& keep = "")
{
    for (const auto& [name, data] : Snapshot(dir))
        if (files.count(name) == 0)
            std::remove((dir + "/" + name).c_str());
    test::MakeDirs(dir);
    for (const auto& [name, data] : files) {
        std::error_code error;
        if (!keep.empty() && !test::Exists(dir + "/" + name) && test::Exists(keep + "/" + name))
            std::filesystem::create_hard_link(keep + "/" + name, dir + "/" + name, error);
        test::WriteFile(dir + "/" + name, data);
    }
}

// Hard links to the folder's files in keep, so that Restore can bring back the same files.
void Keep(const std::string& dir, const std::string& keep)
{
    RemoveTree(keep);
    test::MakeDirs(keep);
    for (const auto& [name, data] : Snapshot(dir)) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(keep + "/" + name).parent_path(), error);
        std::filesystem::create_hard_link(dir + "/" + name, keep + "/" + name, error);
    }
}

using test::LoggedChange;

// What a power loss after the performed operations may leave of the folder's files. Only files
// named relative to the folder are rebuilt (temporary files elsewhere do not matter).
std::map<std::string, Bytes> PowerLoss(const std::map<std::string, Bytes>& before, const std::vector<LoggedChange>& ops,
                                       std::mt19937& random)
{
    struct Model {
        bool Durable = false; // its folder entry survives
        bool Exists = false;
        Bytes Synced; // contents as of the last sync
        Bytes Now;
        std::vector<const LoggedChange*> Pending; // changes since the last sync
    };
    std::map<std::string, Model> files;
    for (const auto& [name, data] : before) {
        Model& m = files[name];
        m.Durable = m.Exists = true;
        m.Synced = m.Now = data;
    }
    for (const LoggedChange& op : ops) {
        if (op.Path.empty() || op.Path[0] == '/')
            continue;
        Model& m = files[op.Path];
        switch (op.Op) {
        case CrashOp::Create:
            m = Model();
            m.Exists = true;
            break;
        case CrashOp::Write:
            if (m.Now.size() < op.Offset + op.Length)
                m.Now.resize(op.Offset + op.Length);
            std::copy(op.Data.begin(), op.Data.end(), m.Now.begin() + static_cast<long>(op.Offset));
            m.Pending.push_back(&op);
            break;
        case CrashOp::SetLength:
            m.Now.resize(op.Offset);
            m.Pending.push_back(&op);
            break;
        case CrashOp::Sync:
            m.Synced = m.Now;
            m.Pending.clear();
            break;
        case CrashOp::Remove:
            m.Exists = false;
            break;
        case CrashOp::SyncDirectory:
            // Every file of the folder (all live in one here) has its entry made durable.
            for (auto& [name, other] : files)
                other.Durable = other.Exists;
            break;
        }
    }
    std::map<std::string, Bytes> after;
    for (auto& [name, m] : files) {
        // An entry made or removed since the last folder sync may go either way.
        const bool exists = m.Exists == m.Durable ? m.Exists : random() % 2 == 0;
        if (!exists)
            continue;
        Bytes data = m.Synced;
        for (const LoggedChange* op : m.Pending) {
            if (op->Op == CrashOp::SetLength) {
                if (random() % 2)
                    data.resize(op->Offset);
                continue;
            }
            for (uint64_t s = op->Offset / Sector * Sector; s < op->Offset + op->Length; s += Sector) {
                if (random() % 2)
                    continue; // this sector of the write did not reach the disk
                const uint64_t from = std::max<uint64_t>(s, op->Offset);
                const uint64_t to = std::min<uint64_t>(s + Sector, op->Offset + op->Length);
                if (data.size() < to)
                    data.resize(to);
                std::copy(op->Data.begin() + static_cast<long>(from - op->Offset),
                          op->Data.begin() + static_cast<long>(to - op->Offset),
                          data.begin() + static_cast<long>(from));
            }
        }
        after[name] = std::move(data);
    }
    return after;
}

std::string Describe(const Contents& c)
{
    std::string s;
    for (const auto& [name, data] : c)
        s += name + " (" + std::to_string(data.size()) + ") ";
    return s;
}

struct CrashCase {
    const char* Name;
    // Makes the folder's state before the command (sources and archive) with the ordinary program.
    std::function<void(const std::string& dir)> Prepare;
    std::vector<std::string> Command;
    int Stride;                       // every Stride-th crash point is tried (1: all)
    const char* BatchBytes = nullptr; // the journal's batch of moves, when not the crash build's small one
    // The command's names cannot be removed (a folder that may not be written): its journal is
    // emptied instead; the next command, free to remove it, runs as usual.
    bool RemoveRefused = false;
    // Workers (VDAT_THREADS): their changes come in another order in every run, but each run's
    // log tells what that run did.
    const char* Threads = "1";
};

// Power losses drawn at each crash point (and after a whole run): each keeps or drops every
// unsynced sector and name at random.
constexpr int PowerLossDraws = 3;

class Crash : public ::testing::TestWithParam<CrashCase> {};

void Sources(const std::string& dir, const std::string& folder, int count, uint32_t seed)
{
    for (int i = 0; i < count; ++i) {
        const size_t size = 300 + (seed * 7919 + i * 104729) % 30000;
        test::WriteFile(dir + "/" + folder + "/f" + std::to_string(i) + ".bin",
                        i % 3 == 0 ? test::RandomBytes(size, seed + i) : test::TextBytes(size, seed + i));
    }
}

// Many small files, so that the catalog spans many sectors.
void SmallSources(const std::string& dir, const std::string& folder, int count, uint32_t seed)
{
    for (int i = 0; i < count; ++i)
        test::WriteFile(dir + "/" + folder + "/f" + std::to_string(i) + ".bin",
                        test::TextBytes(20 + (seed * 31 + i * 17) % 200, seed + i));
}

void MustRun(const std::string& dir, const std::vector<std::string>& args)
{
    const test::RunResult r = test::Run(Binary, args, dir);
    ASSERT_EQ(r.Status, 0) << r.Output;
}

TEST_P(Crash, EveryPointRecoversToBeforeOrAfter)
{
    const CrashCase& c = GetParam();
    test::ScopedEnv threads("VDAT_THREADS", c.Threads); // one thread: the points are the same in every run
    test::ScopedEnv batch("VDAT_CRASH_BATCH_BYTES", c.BatchBytes);
    test::ScopedEnv refused("VDAT_CRASH_REMOVE_REFUSED", c.RemoveRefused ? "1" : nullptr);
    test::ScratchDir scratch;
    const std::string dir = scratch / "work";
    test::MakeDirs(dir);
    c.Prepare(dir);
    const std::map<std::string, Bytes> start = Snapshot(dir);
    std::string output;
    Contents before, after;
    ASSERT_TRUE(Extract(dir, before, output)) << output;

    // A whole run: how many changes it makes, and what it leaves.
    const std::string log = scratch / "log";
    test::RunResult whole;
    {
        test::ScopedEnv logTo("VDAT_CRASH_LOG", log);
        test::ScopedEnv noCrash("VDAT_CRASH_AT", nullptr);
        whole = test::Run(CrashBinary, c.Command, dir);
    }
    ASSERT_EQ(whole.Status, 0) << whole.Output;
    if (c.RemoveRefused)
        EXPECT_TRUE(test::Exists(dir + "/arc.dat.journal") && test::ReadFile(dir + "/arc.dat.journal").empty());
    else
        EXPECT_FALSE(test::Exists(dir + "/arc.dat.journal"));
    const std::vector<LoggedChange> wholeOps = test::ReadCrashLog(log);
    const size_t points = wholeOps.size();
    ASSERT_TRUE(Extract(dir, after, output)) << output;
    ASSERT_NE(Snapshot(dir), start) << "the command changes nothing";
    const std::map<std::string, Bytes> finished = Snapshot(dir);
    const std::string keep = scratch / "keep";
    Keep(dir, keep);

    // A command that reported success is never undone: a power loss after it ended keeps its work.
    for (int draw = 0; draw < PowerLossDraws; ++draw) {
        std::mt19937 random(static_cast<uint32_t>(draw * 7919 + 17));
        Restore(dir, PowerLoss(start, wholeOps, random), keep);
        Contents found;
        ASSERT_TRUE(Extract(dir, found, output)) << c.Name << ", power loss after the whole run\n" << output;
        EXPECT_TRUE(found == after) << c.Name << ", power loss after the whole run, draw " << draw
                                    << "\nfound:  " << Describe(found) << "\nafter:  " << Describe(after) << "\n"
                                    << output;
    }
    Restore(dir, finished);

    int kills = 0, losses = 0, recovered = 0;
    for (size_t n = 1; n <= points; n += static_cast<size_t>(c.Stride)) {
        const std::string context =
            std::string(c.Name) + ", crash before change " + std::to_string(n) + " of " + std::to_string(points);
        Restore(dir, start, keep);
        std::remove(log.c_str());
        test::RunResult crashed;
        {
            test::ScopedEnv logTo("VDAT_CRASH_LOG", log);
            test::ScopedEnv crashAt("VDAT_CRASH_AT", std::to_string(n));
            crashed = test::Run(CrashBinary, c.Command, dir);
        }
        std::vector<LoggedChange> ops = test::ReadCrashLog(log);
        if (std::string(c.Threads) != "1" && crashed.Status == 0) {
            // Workers made fewer changes in this run (a file the writer packed itself): it ended
            // before that point, and is checked as it stands.
            ASSERT_LT(ops.size(), n) << context;
        } else {
            ASSERT_EQ(crashed.Status, 137) << context << "\n" << crashed.Output;
            ASSERT_EQ(ops.size(), n) << context;
            ops.pop_back(); // the one it ended before
        }

        Keep(dir, keep);
        for (int kind = 0; kind <= PowerLossDraws; ++kind) {
            const std::string what =
                context + (kind == 0 ? " (kill)" : " (power loss, draw " + std::to_string(kind) + ")");
            if (kind > 0) {
                // A power loss at that moment, from the state before and the changes logged.
                std::mt19937 random(static_cast<uint32_t>(n * 2654435761u + kind * 40503u));
                Restore(dir, PowerLoss(start, ops, random), keep);
            }
            recovered += test::Exists(dir + "/arc.dat.journal");
            Contents found;
            ASSERT_TRUE(Extract(dir, found, output)) << what << ": does not open\n" << output;
            EXPECT_TRUE(found == before || found == after)
                << what << "\nfound:  " << Describe(found) << "\nbefore: " << Describe(before)
                << "\nafter:  " << Describe(after) << "\n"
                << output;
            EXPECT_FALSE(test::Exists(dir + "/arc.dat.journal")) << what << "\n" << output;
            // Recovered once, the archive stays as it is: a second look finds the same.
            Contents again;
            ASSERT_TRUE(Extract(dir, again, output)) << what;
            EXPECT_EQ(again, found) << what;
            (kind == 0 ? kills : losses)++;
        }
    }
    RecordProperty("crash_points", static_cast<int>(points));
    RecordProperty("kills", kills);
    RecordProperty("power_losses", losses);
    RecordProperty("journals_recovered", recovered);
    EXPECT_GT(recovered, 0) << "no crash point left a journal to recover";
}

const std::vector<CrashCase> Cases = {
    {"add new names, format 2",
     [](const std::string& d) {
         Sources(d, "src", 6, 1);
         Sources(d, "more", 4, 2);
         MustRun(d, {"a", "arc.dat", "src/*"});
     },
     {"a", "arc.dat", "more/*"},
     1},
    {"add replacing names, format 2",
     [](const std::string& d) {
         Sources(d, "src", 6, 3);
         MustRun(d, {"a", "arc.dat", "src/*"});
         Sources(d, "src", 3, 4);
     },
     {"a", "arc.dat", "src/*"},
     1},
    {"create, format 2", [](const std::string& d) { Sources(d, "src", 4, 5); }, {"a", "arc.dat", "src/*"}, 1},
    {"delete, format 2",
     [](const std::string& d) {
         Sources(d, "src", 8, 6);
         MustRun(d, {"a", "arc.dat", "src/*"});
     },
     {"d", "arc.dat", "src/f1.bin", "src/f4.bin", "src/f5.bin"},
     1},
    {"shrink with overlapping moves, format 2",
     [](const std::string& d) {
         Sources(d, "src", 12, 7);
         MustRun(d, {"a", "-0", "arc.dat", "src/*"});
         MustRun(d, {"d", "arc.dat", "src/f0.bin", "src/f7.bin"});
     },
     {"k", "arc.dat"},
     1},
    {"add growing the catalog, format 1",
     [](const std::string& d) {
         Sources(d, "src", 5, 8);
         Sources(d, "more", 4, 9);
         MustRun(d, {"a", "-s", "arc.dat", "src/*"});
     },
     {"a", "-s", "arc.dat", "more/*"},
     1},
    {"add replacing names, format 1",
     [](const std::string& d) {
         Sources(d, "src", 6, 10);
         MustRun(d, {"a", "-s", "arc.dat", "src/*"});
         Sources(d, "src", 3, 11);
     },
     {"a", "-s", "arc.dat", "src/*"},
     1},
    {"create, format 1", [](const std::string& d) { Sources(d, "src", 4, 12); }, {"a", "-s", "arc.dat", "src/*"}, 1},
    {"delete, format 1",
     [](const std::string& d) {
         Sources(d, "src", 8, 13);
         MustRun(d, {"a", "-s", "arc.dat", "src/*"});
     },
     {"d", "arc.dat", "src/f1.bin", "src/f4.bin", "src/f5.bin"},
     1},
    {"shrink with overlapping moves, format 1",
     [](const std::string& d) {
         Sources(d, "src", 12, 14);
         MustRun(d, {"a", "-s", "-0", "arc.dat", "src/*"});
         MustRun(d, {"d", "arc.dat", "src/f0.bin", "src/f7.bin"});
     },
     {"k", "arc.dat"},
     1},
    // Catalogs of many sectors: deletes and adds whose catalog writes tear in many places.
    {"delete from a catalog of many sectors, format 2",
     [](const std::string& d) {
         SmallSources(d, "src", 160, 18);
         MustRun(d, {"a", "arc.dat", "src/*"});
     },
     {"d", "arc.dat", "src/f1?.bin", "src/f7.bin"},
     1},
    {"add to a catalog of many sectors, format 2",
     [](const std::string& d) {
         SmallSources(d, "src", 160, 19);
         SmallSources(d, "more", 3, 20);
         MustRun(d, {"a", "arc.dat", "src/*"});
     },
     {"a", "arc.dat", "more/*"},
     1},
    {"delete from a catalog of many sectors, format 1",
     [](const std::string& d) {
         SmallSources(d, "src", 160, 21);
         MustRun(d, {"a", "-s", "arc.dat", "src/*"});
     },
     {"d", "arc.dat", "src/f1?.bin", "src/f7.bin"},
     1},
    // Larger: many batches of moves; sampled points.
    {"large shrink, format 2",
     [](const std::string& d) {
         Sources(d, "src", 60, 15);
         MustRun(d, {"a", "-0", "arc.dat", "src/*"});
         MustRun(d, {"d", "arc.dat", "src/f0.bin", "src/f1?.bin"});
     },
     {"k", "arc.dat"},
     7},
    {"large add growing the catalog, format 1",
     [](const std::string& d) {
         Sources(d, "src", 40, 16);
         Sources(d, "more", 30, 17);
         MustRun(d, {"a", "-s", "arc.dat", "src/*"});
     },
     {"a", "-s", "arc.dat", "more/*"},
     5},
    // Names that cannot be removed: the journal is emptied, durably, so no power loss undoes the
    // command that reported success.
    {"add where names cannot be removed, format 2",
     [](const std::string& d) {
         Sources(d, "src", 4, 22);
         Sources(d, "more", 2, 23);
         MustRun(d, {"a", "arc.dat", "src/*"});
     },
     {"a", "arc.dat", "more/*"},
     1,
     nullptr,
     true},
    {"shrink where names cannot be removed, format 1",
     [](const std::string& d) {
         Sources(d, "src", 8, 24);
         MustRun(d, {"a", "-s", "-0", "arc.dat", "src/*"});
         MustRun(d, {"d", "arc.dat", "src/f0.bin", "src/f5.bin"});
     },
     {"k", "arc.dat"},
     2,
     nullptr,
     true},
    // Large files packed ahead by workers into the scratch space past the archive's end, which
    // a crash must not leave behind (the first is large: the writer waits for all of its
    // scratch writes before it changes anything itself).
    {"add of large files packed ahead, format 2",
     [](const std::string& d) {
         Sources(d, "src", 3, 25);
         test::WriteFile(d + "/big/a.txt", test::TextBytes(1200000, 26));
         test::WriteFile(d + "/big/b.bin", test::RandomBytes(1100000, 27));
         test::WriteFile(d + "/big/c.txt", test::TextBytes(1300000, 28));
         MustRun(d, {"a", "arc.dat", "src/*"});
     },
     {"a", "arc.dat", "big/*"},
     3,
     nullptr,
     false,
     "4"},
    // The program's own batch of moves (8 MiB): a shrink that moves more than two batches.
    {"shrink in batches of the program's size, format 2",
     [](const std::string& d) {
         for (int i = 0; i < 4; ++i)
             test::WriteFile(d + "/big/b" + std::to_string(i) + ".bin", test::RandomBytes(3 << 20, 30 + i));
         MustRun(d, {"a", "-0", "arc.dat", "big/*"});
         MustRun(d, {"d", "arc.dat", "big/b0.bin"});
     },
     {"k", "arc.dat"},
     4,
     "8388608"},
};

INSTANTIATE_TEST_SUITE_P(Commands, Crash, ::testing::ValuesIn(Cases), [](const ::testing::TestParamInfo<CrashCase>& i) {
    std::string name;
    for (const char* p = i.param.Name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

} // namespace

namespace {

// A recovery stopped at each of its own changes, as a kill or a power loss would stop it: the
// next command recovers again, and the archive holds exactly the entries of before or of after
// the command that the first crash interrupted.
struct RecoveryCase {
    const char* Name;
    std::function<void(const std::string& dir)> Prepare;
    std::vector<std::string> Command;
};

class RecoveryCrash : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(RecoveryCrash, InterruptedRecoveryRecoversAgain)
{
    const RecoveryCase& c = GetParam();
    test::ScopedEnv threads("VDAT_THREADS", "1");
    test::ScratchDir scratch;
    const std::string dir = scratch / "work";
    const std::string keep = scratch / "keep";
    const std::string log = scratch / "log";
    test::MakeDirs(dir);
    c.Prepare(dir);
    const std::map<std::string, Bytes> start = Snapshot(dir);
    std::string output;
    Contents before, after;
    ASSERT_TRUE(Extract(dir, before, output)) << output;
    size_t points;
    {
        test::ScopedEnv logTo("VDAT_CRASH_LOG", log);
        test::ScopedEnv noCrash("VDAT_CRASH_AT", nullptr);
        ASSERT_EQ(test::Run(CrashBinary, c.Command, dir).Status, 0);
        points = test::ReadCrashLog(log).size();
    }
    ASSERT_TRUE(Extract(dir, after, output)) << output;
    int recoveries = 0;
    // The command stopped a third and two thirds of the way: deep inside, with a journal left.
    for (size_t n : {points / 3, 2 * points / 3}) {
        Restore(dir, start, keep);
        {
            test::ScopedEnv logTo("VDAT_CRASH_LOG", "/dev/null");
            test::ScopedEnv crashAt("VDAT_CRASH_AT", std::to_string(n));
            ASSERT_EQ(test::Run(CrashBinary, c.Command, dir).Status, 137);
        }
        if (!test::Exists(dir + "/arc.dat.journal"))
            continue;
        Keep(dir, keep);
        const std::map<std::string, Bytes> killed = Snapshot(dir);
        std::remove(log.c_str());
        size_t steps;
        {
            test::ScopedEnv logTo("VDAT_CRASH_LOG", log);
            test::ScopedEnv noCrash("VDAT_CRASH_AT", nullptr);
            ASSERT_EQ(test::Run(CrashBinary, {"l", "arc.dat"}, dir).Status, 0);
            steps = test::ReadCrashLog(log).size();
        }
        for (size_t m = 1; m <= steps; ++m) {
            const std::string context = std::string(c.Name) + ", command stopped before change " + std::to_string(n) +
                                        ", recovery before its change " + std::to_string(m) + " of " +
                                        std::to_string(steps);
            Restore(dir, killed, keep);
            std::remove(log.c_str());
            {
                test::ScopedEnv logTo("VDAT_CRASH_LOG", log);
                test::ScopedEnv crashAt("VDAT_CRASH_AT", std::to_string(m));
                ASSERT_EQ(test::Run(CrashBinary, {"l", "arc.dat"}, dir).Status, 137) << context;
            }
            std::vector<LoggedChange> ops = test::ReadCrashLog(log);
            ops.pop_back();
            for (int draw = 0; draw <= PowerLossDraws; ++draw) {
                const std::string what = context + (draw == 0 ? " (kill)" : " (power loss)");
                if (draw > 0) {
                    std::mt19937 random(static_cast<uint32_t>(m * 2654435761u + draw * 40503u + n));
                    Restore(dir, PowerLoss(killed, ops, random), keep);
                }
                Contents found;
                ASSERT_TRUE(Extract(dir, found, output)) << what << ": does not open\n" << output;
                EXPECT_TRUE(found == before || found == after)
                    << what << "\nfound:  " << Describe(found) << "\nbefore: " << Describe(before)
                    << "\nafter:  " << Describe(after) << "\n"
                    << output;
                EXPECT_FALSE(test::Exists(dir + "/arc.dat.journal")) << what;
                ++recoveries;
            }
        }
    }
    RecordProperty("recoveries_checked", recoveries);
    EXPECT_GT(recoveries, 0) << "no stop left a journal";
}

const std::vector<RecoveryCase> RecoveryCases = {
    {"add, format 2",
     [](const std::string& d) {
         SmallSources(d, "src", 40, 40);
         Sources(d, "more", 3, 41);
         MustRun(d, {"a", "arc.dat", "src/*"});
     },
     {"a", "arc.dat", "more/*"}},
    {"delete, format 1",
     [](const std::string& d) {
         SmallSources(d, "src", 40, 42);
         MustRun(d, {"a", "-s", "arc.dat", "src/*"});
     },
     {"d", "arc.dat", "src/f1?.bin"}},
    {"shrink, format 2",
     [](const std::string& d) {
         Sources(d, "src", 12, 43);
         MustRun(d, {"a", "-0", "arc.dat", "src/*"});
         MustRun(d, {"d", "arc.dat", "src/f0.bin", "src/f7.bin"});
     },
     {"k", "arc.dat"}},
};

INSTANTIATE_TEST_SUITE_P(Commands, RecoveryCrash, ::testing::ValuesIn(RecoveryCases),
                         [](const ::testing::TestParamInfo<RecoveryCase>& i) {
                             std::string name;
                             for (const char* p = i.param.Name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
