// The catalogs of both formats searched by mask while entries are removed at any index and
// added between: every result must be that of a plain scan, wherever the catalog resumed.
#include "archive/Match.h"
#include "format1/FileList1.h"
#include "format2/FileList2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace {

CFileDescriptorBase Named(const std::string& name)
{
    CFileDescriptorBase e;
    e.Name = name;
    e.RealSize = e.PackedSize = 1;
    return e;
}

template <typename Catalog>
class CatalogSearch : public ::testing::Test {
};

struct CatalogName {
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same<T, CFileList1>::value ? "CFileList1" : "CFileList2";
    }
};

using Catalogs = ::testing::Types<CFileList1, CFileList2>;
TYPED_TEST_SUITE(CatalogSearch, Catalogs, CatalogName);

TYPED_TEST(CatalogSearch, RemovalsAnywhereAndAddsKeepResultsThoseOfAPlainScan)
{
    // In catalog order, the same in both formats: the root's names sort in front of every
    // directory. Slots 2 and 6 have two spellings.
    const std::vector<std::string> pool = {"a.img",    "b.txt",    "C.img",    "c.IMG",    "d\\e.img",
                                           "d\\f.txt", "d\\g.img", "h\\i.txt", "H\\i.TXT", "h\\j.img"};
    const std::vector<int> slotOf = {0, 1, 2, 2, 3, 4, 5, 6, 6, 7};
    const std::vector<std::string> masks = {"*.img", "*.txt", "h\\*", "none"};
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TypeParam catalog;
        std::vector<std::string> held(8); // the spelling in each slot, "" when absent
        auto present = [&] {
            std::vector<std::string> names;
            for (const std::string& n : held)
                if (!n.empty())
                    names.push_back(n);
            return names;
        };
        uint32_t state = seed;
        auto next = [&state](uint32_t n) {
            state = state * 1103515245u + 12345u;
            return (state >> 16) % n;
        };
        std::string mask = masks[0];
        std::string log; // the latest calls, for the failure message
        for (int step = 0; step < 400; ++step) {
            if (log.size() > 200)
                log.erase(0, log.size() - 200);
            const std::vector<std::string> names = present();
            const int count = static_cast<int>(names.size());
            const uint32_t op = next(20);
            if (op < 2) {
                mask = masks[next(uint32_t(masks.size()))];
                log += " mask(" + mask + ")";
            } else if (op < 12) {
                // Mostly from the first entry, as a delete loop searches; sometimes from within.
                const int after = op < 8 || count == 0 ? -1 : static_cast<int>(next(uint32_t(count))) - 1;
                int expected = -1;
                for (int i = after + 1; i < count && expected == -1; ++i)
                    if (MatchMask(names[i], mask, false))
                        expected = i;
                log += " find(" + std::to_string(after) + ")";
                ASSERT_EQ(catalog.FindNext(after, mask), expected) << log;
            } else if (op < 17) {
                if (count == 0)
                    continue;
                const int at = static_cast<int>(next(uint32_t(count)));
                log += " remove(" + std::to_string(at) + ")";
                catalog.RemoveAt(at);
                for (std::string& n : held)
                    if (n == names[at])
                        n.clear();
            } else {
                const size_t pick = next(uint32_t(pool.size()));
                log += " add(" + pool[pick] + ")";
                catalog.AddEntry(Named(pool[pick]));
                held[slotOf[pick]] = pool[pick];
            }
            const std::vector<std::string> now = present();
            ASSERT_EQ(catalog.GetCount(), static_cast<int>(now.size())) << log;
            for (int i = 0; i < catalog.GetCount(); ++i)
                ASSERT_EQ(catalog.GetAt(i).Name, now[i]) << log;
        }
    }
}

} // namespace
