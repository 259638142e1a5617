// The journal on a plain file: what it keeps and commits, and how its reader takes journals that
// a crash or damage left (a torn last record, a slot that falls back to the older one, a plan
// whose slots lie inside it, bytes that are no journal at all).
#include "archive/Journal.h"
#include "archive/JournalRecord.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using test::Bytes;
using Result = JournalRecovery::Result;

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        archivePath = dir / "arc.dat";
        journalPath = archivePath + ".journal";
        old = test::RandomBytes(20000, 7);
        test::WriteFile(archivePath, old);
        ASSERT_TRUE(archive.Open(archivePath, OpenMode::ArchiveReadWrite));
    }

    void Write(uint64_t at, const Bytes& bytes)
    {
        archive.Seek(static_cast<int64_t>(at), SeekFrom::Begin);
        archive.Write(bytes.data(), bytes.size());
    }

    Bytes Now() { return test::ReadFile(archivePath); }

    // What the files hold now, as a kill would leave them: the archive closed without a commit.
    void Kill()
    {
        journal.reset();
        archive.Close();
    }

    JournalRecovery Recover() { return CJournal::RecoverArchive(archivePath); }

    // The changes of an add: the end rewritten (a catalog), data beyond the old end.
    void HalfDoneAdd()
    {
        if (!archive.IsOpen()) {
            ASSERT_TRUE(archive.Open(archivePath, OpenMode::ArchiveReadWrite));
        }
        journal = std::make_unique<CJournal>(archivePath);
        journal->Watch(archive);
        archive.SetLength(19000);
        Write(19000, test::RandomBytes(3000, 8));
    }

    test::ScratchDir dir;
    std::string archivePath, journalPath;
    Bytes old;
    CFile archive;
    std::unique_ptr<CJournal> journal;
};

TEST_F(JournalTest, WritesBelowTheOldLengthWaitForTheCommit)
{
    journal = std::make_unique<CJournal>(archivePath);
    journal->Watch(archive);
    const Bytes head = test::RandomBytes(300, 9);
    Write(0, head);
    EXPECT_EQ(Now(), old) << "a write below the old length reached the file before the commit";
    EXPECT_EQ(archive.GetPosition(), 300u);
    journal->Commit();
    Bytes expected = old;
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(Now(), expected);
    EXPECT_FALSE(test::Exists(journalPath));
}

TEST_F(JournalTest, AKilledChangeIsUndoneAndTheJournalRemoved)
{
    HalfDoneAdd();
    Kill();
    ASSERT_TRUE(test::Exists(journalPath));
    EXPECT_EQ(Recover().What, Result::Undone);
    EXPECT_EQ(Now(), old);
    EXPECT_FALSE(test::Exists(journalPath));
}

TEST_F(JournalTest, TornLastRecordEndsTheJournal)
{
    // A record cut short after the whole ones (the commit's, being written when the power went):
    // what it would have announced never happened, and the records before it bring the file back.
    HalfDoneAdd();
    Write(19000, test::RandomBytes(500, 10));
    Kill();
    Bytes j = test::ReadFile(journalPath);
    const Bytes torn = {'I', 'T', 'N', 'T', 40, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    j.insert(j.end(), torn.begin(), torn.end());
    test::WriteFile(journalPath, j);
    EXPECT_EQ(Recover().What, Result::Undone);
    EXPECT_EQ(Now(), old);
    // Cut inside the record that copied the cut region, the journal can no longer bring back what
    // the cut took: it is damaged, and kept.
    HalfDoneAdd();
    Kill();
    j = test::ReadFile(journalPath);
    j.resize(j.size() - 5);
    test::WriteFile(journalPath, j);
    const Bytes cut = Now();
    EXPECT_EQ(Recover().What, Result::Damaged);
    EXPECT_EQ(Now(), cut);
    EXPECT_TRUE(test::Exists(journalPath));
}

TEST_F(JournalTest, BytesThatAreNoJournal)
{
    archive.Close();
    // Zeros where the first record goes: a power loss took the sector it was written in, before
    // it was synced, so nothing it was to cover happened. Anything else without a whole first
    // record is a journal cut or damaged after its change began: it is kept.
    Bytes zeros(700, 0);
    std::fill(zeros.begin() + 400, zeros.end(), 0x5A);
    const struct {
        const char* Name;
        Bytes Journal;
        Result What;
    } cases[] = {
        {"zeros, then bytes", zeros, Result::RemovedIncomplete},
        {"random bytes", test::RandomBytes(700, 11), Result::Damaged},
        {"a first record cut short", {'H', 'E', 'A', 'D', 0x30}, Result::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::WriteFile(journalPath, c.Journal);
        EXPECT_EQ(Recover().What, c.What);
        EXPECT_EQ(test::Exists(journalPath), c.What == Result::Damaged);
        EXPECT_EQ(Now(), old);
    }
}

TEST_F(JournalTest, JournalOfAnotherFileIsRefused)
{
    HalfDoneAdd();
    Kill();
    // Another file under the name: the same bytes but one, rewritten in place (the same inode).
    Bytes other = Now();
    other[19500] ^= 1;
    test::WriteFile(archivePath, other);
    const Bytes journalBytes = test::ReadFile(journalPath);
    EXPECT_EQ(Recover().What, Result::Foreign);
    EXPECT_EQ(Now(), other);
    EXPECT_EQ(test::ReadFile(journalPath), journalBytes);
}

// A plan stopped between two batches (the moves of a shrink, in batches of 4096 bytes where the
// journal may not grow larger).
class JournalPlanTest : public JournalTest {
protected:
    struct Stop : std::runtime_error {
        Stop() : std::runtime_error("stop") {}
    };

    // Moves [8000, 20000) down to 2000, in pieces, stopped before batch number stopAt.
    void HalfDoneShrink(size_t stopAt)
    {
        journal = std::make_unique<CJournal>(archivePath);
        journal->Watch(archive);
        journal->LimitBatchBytes(4096);
        std::vector<JournalMove> moves;
        for (uint64_t at = 8000; at < 20000; at += 3000)
            moves.push_back({at, at - 6000, 3000});
        JournalFinish finish;
        finish.Writes.push_back({14000, test::RandomBytes(100, 12)});
        finish.Length = 14100;
        expected = old;
        std::copy(old.begin() + 8000, old.end(), expected.begin() + 2000);
        expected.resize(14100);
        std::copy(finish.Writes[0].Bytes.begin(), finish.Writes[0].Bytes.end(), expected.begin() + 14000);
        JournalMoveHooks hooks;
        size_t batches = 0;
        hooks.BeforeBatch = [&](size_t, size_t) {
            if (batches++ == stopAt)
                throw Stop();
        };
        EXPECT_THROW(journal->RunMoves(moves, finish, hooks), Stop);
    }

    Bytes expected;
};

TEST_F(JournalPlanTest, StoppedPlanIsFinished)
{
    HalfDoneShrink(2);
    Kill();
    EXPECT_EQ(Recover().What, Result::Finished);
    EXPECT_EQ(Now(), expected);
    EXPECT_FALSE(test::Exists(journalPath));
}

TEST_F(JournalPlanTest, TornSlotFallsBackToTheOlderOne)
{
    HalfDoneShrink(3);
    Kill();
    // Spoil the slot written last: the other one, a batch older, must carry the plan on.
    Bytes j = test::ReadFile(journalPath);
    bool spoiled = false;
    for (size_t at = j.size(); at-- > 4 && !spoiled;)
        if (j[at - 4] == 'S' && j[at - 3] == 'L' && j[at - 2] == 'O' && j[at - 1] == 'T') {
            j[at + 20] ^= 0x40; // inside its sequence number: the CRC fails
            spoiled = true;
        }
    ASSERT_TRUE(spoiled);
    test::WriteFile(journalPath, j);
    // The older batch runs again from its sources, which no later batch has reached.
    EXPECT_EQ(Recover().What, Result::Finished);
    EXPECT_EQ(Now(), expected);
}

TEST_F(JournalPlanTest, PlanWhoseSlotsLieInsideItIsNoJournal)
{
    HalfDoneShrink(1);
    Kill();
    const Bytes before = Now();
    Bytes j = test::ReadFile(journalPath);
    // The plan's record follows the head; its first field is where the slots lie.
    size_t plan = 0;
    for (size_t at = 0; at + 4 <= j.size(); ++at)
        if (j[at] == 'P' && j[at + 1] == 'L' && j[at + 2] == 'A' && j[at + 3] == 'N') {
            plan = at;
            break;
        }
    ASSERT_GT(plan, 0u);
    // Slots at the plan's own offset: the CRC is made again, so only the layout is wrong.
    for (int i = 0; i < 8; ++i)
        j[plan + 12 + i] = static_cast<unsigned char>(uint64_t(plan) >> (8 * i));
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = length << 8 | j[plan + 4 + i];
    const uint32_t crc = journal::Crc32(j.data() + plan, 12 + length);
    for (int i = 0; i < 4; ++i)
        j[plan + 12 + length + i] = static_cast<unsigned char>(crc >> (8 * i));
    test::WriteFile(journalPath, j);
    const JournalRecovery r = Recover();
    EXPECT_TRUE(r.What == Result::Foreign || r.What == Result::Damaged);
    EXPECT_EQ(Now(), before);
    EXPECT_TRUE(test::Exists(journalPath));
}

} // namespace
