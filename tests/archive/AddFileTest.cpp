// The add pipeline of CDatFileBase (AddFile) on a format that answers its questions as the test
// says: what it packs, how much its catalog grows, how long the flushed file gets, whether a
// packed form made ahead depends on the state before it, and what the catalog insertion does.
#include "archive/DatFileBase.h"
#include "archive/EntryData.h"
#include "archive/PackedOutput.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"
#include "platform/File.h"
#include "platform/Interrupt.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using test::Bytes;
using test::ScratchDir;

namespace {

Bytes Slice(const Bytes& data, size_t from, size_t n) { return Bytes(data.begin() + from, data.begin() + from + n); }

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using PackFunction = std::function<bool(CArchive& input, uint32_t length, CPackedOutput& out)>;

class AddingArchive : public CDatFileBase {
public:
    bool Open(const std::string&, OpenMode) override { return false; }
    void Flush() override {}
    int GetFileCount() override { return static_cast<int>(Inserted.size()); }
    CFileDescriptorBase GetFileDescriptor(int index) override { return Inserted.at(index); }
    int FindFile() override { return -1; }
    bool DeleteFile() override { return false; }
    bool Shrink(ShrinkProgress) override { return false; }
    void SetEntryOffset(int, uint32_t) override {}
    bool UnpackPacked(CFile&, uint32_t, CExtractSink&) const override { return false; }
    // Packs with Pack and leaves the state "P" for the next entry.
    bool PackEntry(CArchive& input, uint32_t length, int, CPackedOutput& out, PackState& state) const override
    {
        ++PackCalls;
        state.Bytes = {'P'};
        if (!Pack) {
            ADD_FAILURE() << "packed with no packer";
            return false;
        }
        return Pack(input, length, out);
    }
    bool PackDependsOnState(uint64_t, int) const override { return DependsOnState; }

    const PackState& State() const { return m_packState; }
    uint64_t Bound() const { return m_catalogBound; }

    PackFunction Pack;
    bool DependsOnState = false;
    bool NameFits = true;
    uint64_t Growth = 0;
    bool Refuse = false;      // FlushedLength says the file would pass SizeLimit
    bool InsertFails = false; // InsertEntry raises a file error
    mutable int PackCalls = 0;
    int Cuts = 0;
    // What FlushedLength was asked: the data end and the catalog bound.
    mutable std::vector<std::pair<uint64_t, uint64_t>> Asked;
    std::vector<CFileDescriptorBase> Inserted;

protected:
    bool CatalogGrowth(const std::string&, uint64_t& growth) const override
    {
        growth = Growth;
        return NameFits;
    }
    uint64_t FlushedLength(uint64_t dataEnd, uint64_t catalogBound) const override
    {
        Asked.emplace_back(dataEnd, catalogBound);
        return Refuse ? SizeLimit : dataEnd + catalogBound;
    }
    void InsertEntry(const CFileDescriptorBase& entry) override
    {
        if (InsertFails)
            throw CFileException("write", "catalog", std::string("disk full"));
        Inserted.push_back(entry);
    }
    void CutCatalog() override { ++Cuts; }
};

// An archive file with 100 bytes already in it, and a source file whose entry bytes follow a
// 10-byte header that was read through the input stream first: the stream has read ahead, so
// the source file does not stand where the entry's bytes begin.
class AddFileFixture : public ::testing::Test {
protected:
    static constexpr uint64_t ArchiveStart = 100;
    static constexpr size_t Header = 10;

    void Prepare(size_t contentSize)
    {
        test::MakeDirs(dir / "tmp");
        prefix = test::RandomBytes(ArchiveStart, 20);
        content = test::RandomBytes(contentSize, 21);
        test::WriteFile(dir / "arc", prefix);
        test::WriteFile(dir / "src", Concat(Concat(Bytes(Header, 'H'), content), test::ToBytes("TAIL")));
        ASSERT_TRUE(archive.File.Open(dir / "arc", OpenMode::ArchiveAdd));
        ASSERT_TRUE(source.Open(dir / "src", OpenMode::SourceRead));
        input = std::make_unique<CArchive>(&source, CArchive::load);
        unsigned char header[Header];
        ASSERT_EQ(input->Read(header, Header), Header);
    }

    bool Append(uint32_t length, int level, const PackFunction& pack, CPackedOutput* ready = nullptr)
    {
        archive.Pack = pack;
        return archive.AddFile(*input, length, "entry", level, ready);
    }

    // The entry the catalog received.
    const CFileDescriptorBase& Entry() const { return archive.Inserted.back(); }

    Bytes ArchiveBytes()
    {
        archive.File.Close();
        return test::ReadFile(dir / "arc");
    }

    // No temporary file outlives the call.
    void ExpectNoTemporaryFiles()
    {
        EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "a temporary file was left behind";
    }

    // Reads the whole entry from the input and writes it with `grow` bytes more (or fewer).
    static PackFunction ResizingPack(long grow)
    {
        return [grow](CArchive& in, uint32_t length, CPackedOutput& temp) {
            Bytes buf(length);
            if (in.Read(buf.data(), length) < length)
                return false;
            buf.resize(static_cast<size_t>(static_cast<long>(length) + grow), 0xEE);
            temp.Write(buf.data(), buf.size());
            return true;
        };
    }

    // Keeps every second byte: half the size.
    static PackFunction HalvingPack()
    {
        return [](CArchive& in, uint32_t length, CPackedOutput& temp) {
            Bytes buf(length), half;
            if (in.Read(buf.data(), length) < length)
                return false;
            for (size_t i = 0; i < buf.size(); i += 2)
                half.push_back(buf[i]);
            temp.Write(half.data(), half.size());
            return true;
        };
    }

    static Bytes Halve(const Bytes& data)
    {
        Bytes half;
        for (size_t i = 0; i < data.size(); i += 2)
            half.push_back(data[i]);
        return half;
    }

    ScratchDir dir;
    test::ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").c_str()};
    Bytes prefix, content;
    AddingArchive archive;
    CFile source;
    std::unique_ptr<CArchive> input;
};

} // namespace

TEST_F(AddFileFixture, LevelZeroStoresWithoutPacking)
{
    Prepare(150000);
    ASSERT_TRUE(Append(150000, 0, nullptr));
    EXPECT_EQ(archive.PackCalls, 0) << "level 0 never packs";
    ASSERT_EQ(archive.Inserted.size(), 1u);
    EXPECT_EQ(Entry().Name, "entry");
    EXPECT_EQ(Entry().Offset, ArchiveStart);
    EXPECT_EQ(Entry().RealSize, 150000u);
    EXPECT_EQ(Entry().PackedSize, 150000u);
    EXPECT_EQ(Entry().Packed, 0);
    EXPECT_EQ(archive.Modified, 1);
    EXPECT_EQ(ArchiveBytes(), Concat(prefix, content));
}

// When the packed form is not smaller the entry is stored, and the input has to deliver the
// entry's bytes a second time, from where they begin.
TEST_F(AddFileFixture, StoredWhenPackingSavesNothing)
{
    for (long grow : {1L, 0L, 5000L}) {
        SCOPED_TRACE("packed size = size + " + std::to_string(grow));
        Prepare(10000);
        archive.Inserted.clear();
        ASSERT_TRUE(Append(10000, 9, ResizingPack(grow)));
        ASSERT_EQ(archive.Inserted.size(), 1u);
        EXPECT_EQ(Entry().Packed, 0);
        EXPECT_EQ(Entry().PackedSize, 10000u);
        EXPECT_EQ(Entry().RealSize, 10000u);
        EXPECT_EQ(Entry().Offset, ArchiveStart);
        EXPECT_EQ(ArchiveBytes(), Concat(prefix, content));
        ExpectNoTemporaryFiles();
        source.Close();
    }
}

TEST_F(AddFileFixture, PackedWhenPackingSaves)
{
    for (long grow : {-1L, -5000L}) {
        SCOPED_TRACE("packed size = size + " + std::to_string(grow));
        Prepare(10000);
        ASSERT_TRUE(Append(10000, 1, ResizingPack(grow)));
        EXPECT_EQ(Entry().Packed, 1);
        EXPECT_EQ(Entry().PackedSize, static_cast<uint32_t>(10000 + grow));
        EXPECT_EQ(Entry().RealSize, 10000u);
        EXPECT_EQ(Entry().Offset, ArchiveStart);
        EXPECT_EQ(ArchiveBytes(), Concat(prefix, Slice(content, 0, 10000 + grow)));
        ExpectNoTemporaryFiles();
        source.Close();
    }

    Prepare(150001);
    ASSERT_TRUE(Append(150001, 9, HalvingPack()));
    EXPECT_EQ(Entry().Packed, 1);
    EXPECT_EQ(Entry().PackedSize, 75001u);
    EXPECT_EQ(ArchiveBytes(), Concat(prefix, Halve(content)));
    ExpectNoTemporaryFiles();
}

TEST_F(AddFileFixture, ShortInputGivesFalseAndLeavesTheFileAlone)
{
    struct Case {
        const char* What;
        int Level;
        PackFunction Pack;
    };
    const std::vector<Case> cases = {
        {"stored", 0, nullptr},
        {"packing finds the input short", 9, ResizingPack(-1)},
    };
    for (const Case& c : cases) {
        Prepare(70000);
        // 4 more bytes ("TAIL") are there; 5 more are asked for.
        EXPECT_FALSE(Append(70005, c.Level, c.Pack)) << c.What;
        EXPECT_TRUE(archive.Inserted.empty()) << c.What;
        EXPECT_EQ(archive.Modified, 0) << c.What;
        EXPECT_EQ(archive.File.GetLength(), ArchiveStart) << c.What;
        EXPECT_EQ(ArchiveBytes(), prefix) << c.What;
        ExpectNoTemporaryFiles();
        source.Close();
    }
}

// The format is asked for the flushed file's length with the end of the entry's data and the
// catalog grown by the name: refused, nothing is written.
TEST_F(AddFileFixture, RefusedFitWritesNothing)
{
    struct Case {
        const char* What;
        int Level;
        uint64_t AskedEnd;
    };
    const std::vector<Case> cases = {
        {"stored", 0, ArchiveStart + 10000},
        {"packed", 9, ArchiveStart + 5000},
    };
    for (const Case& c : cases) {
        Prepare(10000);
        archive.Refuse = true;
        archive.Growth = 30;
        archive.Asked.clear();
        EXPECT_FALSE(Append(10000, c.Level, HalvingPack())) << c.What;
        ASSERT_EQ(archive.Asked.size(), 1u) << c.What;
        EXPECT_EQ(archive.Asked[0].first, c.AskedEnd) << c.What << ": the end of the entry's data is asked for";
        EXPECT_EQ(archive.Asked[0].second, 30u) << c.What << ": with the catalog grown by the name";
        EXPECT_TRUE(archive.Inserted.empty()) << c.What;
        EXPECT_EQ(archive.Bound(), 0u) << c.What;
        EXPECT_EQ(ArchiveBytes(), prefix) << c.What;
        ExpectNoTemporaryFiles();
        source.Close();
    }
}

// A name the catalog cannot store is refused before anything happens to the file or the input.
TEST_F(AddFileFixture, NameTheCatalogCannotStoreIsRefusedFirst)
{
    Prepare(1000);
    archive.NameFits = false;
    EXPECT_FALSE(Append(1000, 9, HalvingPack()));
    EXPECT_EQ(archive.PackCalls, 0);
    EXPECT_EQ(archive.Cuts, 0) << "the catalog behind the data stays";
    EXPECT_TRUE(archive.Asked.empty());
    EXPECT_TRUE(archive.Inserted.empty());
    EXPECT_EQ(archive.Modified, 0);
    EXPECT_EQ(ArchiveBytes(), prefix);
}

// Each add counts its name's growth on top of the bound the adds before it left; the catalog
// behind the data comes off before the entry is appended.
TEST_F(AddFileFixture, CatalogBoundGrowsByEveryAddedName)
{
    Prepare(300);
    archive.Growth = 20;
    for (int i = 0; i < 3; ++i) {
        CArchive in(content.data() + 100 * i, 100);
        ASSERT_TRUE(archive.AddFile(in, 100, "e" + std::to_string(i), 0)) << i;
    }
    EXPECT_EQ(archive.Cuts, 3);
    ASSERT_EQ(archive.Asked.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(archive.Asked[i].first, ArchiveStart + 100 * (i + 1)) << i;
        EXPECT_EQ(archive.Asked[i].second, 20 * (i + 1)) << i;
        EXPECT_EQ(archive.Inserted[i].Offset, ArchiveStart + 100 * i) << i;
    }
    EXPECT_EQ(archive.Bound(), 60u);
    EXPECT_EQ(ArchiveBytes(), Concat(prefix, content));
}

// A packed form made ahead (from the input file's first byte) stands for the entry unless its
// packing depends on the state before it; then the entry is packed here, from its own first
// byte. Taken, the state the worker left becomes the archive's; when packing saves nothing, the
// bytes kept beside the packed form are stored without a second read.
TEST_F(AddFileFixture, PackedAheadIsTakenUnlessItDependsOnTheState)
{
    enum class Written { Ahead, Kept, ReadAgain, PackedHere };
    struct Case {
        const char* What;
        bool DependsOnState;
        long Grow;       // the packed form made ahead: the entry's size plus this
        bool KeepSource; // the entry's bytes kept beside it
        Written Bytes;   // what the archive receives
    };
    const std::vector<Case> cases = {
        {"taken, packed", false, -100, false, Written::Ahead},
        {"taken, stored from the kept bytes", false, 10, true, Written::Kept},
        {"taken, stored from the input read again", false, 10, false, Written::ReadAgain},
        {"packed here instead", true, -100, false, Written::PackedHere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Prepare(1000);
        archive.DependsOnState = c.DependsOnState;
        archive.PackCalls = 0;
        archive.Inserted.clear();
        // The worker's packed form: the first bytes of the entry, 0xAA to its length.
        CPackedOutput ready;
        Bytes made = Slice(content, 0, 900);
        made.resize(static_cast<size_t>(1000 + c.Grow), 0xAA);
        ready.Write(made.data(), made.size());
        ready.EndState.Bytes = {'W'};
        if (c.KeepSource)
            ready.KeepSource(content);
        ASSERT_TRUE(Append(1000, 9, ResizingPack(-200), &ready));
        const bool here = c.Bytes == Written::PackedHere;
        EXPECT_EQ(archive.PackCalls, here ? 1 : 0);
        EXPECT_EQ(archive.State().Bytes, Bytes{static_cast<unsigned char>(here ? 'P' : 'W')});
        ASSERT_EQ(archive.Inserted.size(), 1u);
        // Read again or packed here, the input is the source file from its first byte, where a
        // packed form made ahead starts: here the header's, which the input has delivered.
        const Bytes file = Concat(Bytes(Header, 'H'), content);
        const Bytes expected = c.Bytes == Written::Ahead       ? made
                               : c.Bytes == Written::Kept      ? content
                               : c.Bytes == Written::ReadAgain ? Slice(file, 0, 1000)
                                                               : Slice(file, 0, 800);
        EXPECT_EQ(Entry().Packed, c.Bytes == Written::Ahead || here ? 1 : 0);
        EXPECT_EQ(Entry().PackedSize, expected.size());
        EXPECT_EQ(ArchiveBytes(), Concat(prefix, expected));
        source.Close();
    }
}

TEST_F(AddFileFixture, ErrorRaisedByTheCatalogInsertionCutsTheFileBackAndPassesOn)
{
    for (int level : {0, 9}) {
        Prepare(100000);
        archive.InsertFails = true;
        EXPECT_THROW(Append(100000, level, HalvingPack()), CFileException) << "level " << level;
        EXPECT_EQ(archive.File.GetLength(), ArchiveStart) << "level " << level;
        EXPECT_EQ(archive.Modified, 0) << "level " << level;
        EXPECT_EQ(archive.Bound(), 0u) << "level " << level;
        EXPECT_EQ(ArchiveBytes(), prefix) << "level " << level;
        ExpectNoTemporaryFiles();
        source.Close();
    }
}

TEST_F(AddFileFixture, PackFailureGivesFalse)
{
    Prepare(1000);
    EXPECT_FALSE(Append(1000, 5, [](CArchive&, uint32_t, CPackedOutput&) { return false; }));
    EXPECT_TRUE(archive.Inserted.empty());
    EXPECT_EQ(ArchiveBytes(), prefix);
    ExpectNoTemporaryFiles();
}

using AddFileFixtureDeathTest = AddFileFixture;

// Raises a stop request when the file is first about to change: the first piece is written,
// and the request is seen between it and the next.
class StopAtFirstWrite : public CFileChangeObserver {
public:
    size_t BeforeWrite(CFile&, uint64_t, const void*, size_t) override
    {
        Raise();
        return 0;
    }
    void BeforeLength(CFile&, uint64_t, uint64_t) override { Raise(); }
    void BeforeScratch(CFile&) override { Raise(); }

private:
    void Raise()
    {
        if (!m_raised)
            std::raise(SIGINT);
        m_raised = true;
    }

    bool m_raised = false;
};

// A stop request arrives as an exception between pieces; the bytes written so far go again.
TEST_F(AddFileFixtureDeathTest, InterruptCutsTheFileBack)
{
    Prepare(200000);
    EXPECT_EXIT(
        {
            InstallInterruptHandlers();
            StopAtFirstWrite stop;
            archive.File.SetChangeObserver(&stop);
            try {
                Append(200000, 0, nullptr);
            } catch (const CInterruptException&) {
                ::_exit(archive.File.GetLength() == ArchiveStart && archive.Inserted.empty() ? 0 : 2);
            }
            ::_exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}
