// The listing table: exact columns, catalog order, the total that wraps at 32 bits.
#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

using namespace e2e;
using test::ScratchDir;
using test::ToBytes;

namespace {

TEST(E2eList, TableOfAnArchiveBuiltByAdd)
{
    ScratchDir dir;
    test::WriteText(dir / "readme.txt", "hello");
    test::WriteFile(dir / "gfx/x.img", test::TextBytes(4000, 2));
    test::WriteFile(dir / "gfx/Units/Tank Big.img", test::RandomBytes(777, 2));
    test::WriteFile(dir / "empty.txt", {});
    ASSERT_EQ(Vdat({"a", "-r", "game.dat", "readme.txt", "gfx/*", "empty.txt"}, dir.Path()).Status, 0);

    const std::string packed = std::to_string(Deflate(test::TextBytes(4000, 2), 9).size());
    const std::string pad(11 - packed.size(), ' ');
    ExpectRun(Vdat({"l", "game.dat"}, dir.Path()), 0,
              Framed("   Length      Packed     Type   Name\n"
                     " ---------- ----------- -------- ---------------\n"
                     "          0           0  Stored  empty.txt\n"
                     "        777         777  Stored  gfx\\Units\\Tank Big.img\n"
                     "       4000 " +
                     pad + packed +
                     "  Packed  gfx\\x.img\n"
                     "          5           5  Stored  readme.txt\n"
                     " ----------                      ---------------\n"
                     "       4782                        4 file(s)\n"));
}

TEST(E2eList, WideNumbersAndTheWrappingTotal)
{
    // Listing reads only the catalog, so the entries may claim sizes their data does not have.
    ScratchDir dir;
    const std::vector<Entry> catalog = {
        {"a.img", true, 4294967295u, 1234567890u, 0},
        {"b\\c.img", false, 2, 2, 0},
        {"d.img", true, 1000000000u, 99, 0},
    };
    test::WriteFile(dir / "big.dat", Format2File({}, catalog));
    ExpectRun(Vdat({"l", "big.dat"}, dir.Path()), 0,
              Framed("   Length      Packed     Type   Name\n"
                     " ---------- ----------- -------- ---------------\n"
                     " 4294967295  1234567890  Packed  a.img\n"
                     "          2           2  Stored  b\\c.img\n"
                     " 1000000000          99  Packed  d.img\n"
                     " ----------                      ---------------\n"
                     " 1000000001                        3 file(s)\n"));
}

TEST(E2eList, CatalogOrderOfTheFileIsKept)
{
    // The catalog is shown as the file holds it, in letter case as stored, any packed flag
    // other than 0 counting as packed.
    ScratchDir dir;
    test::Bytes file = Format2File(ToBytes("xyz"), {{"Zeta.TXT", false, 1, 1, 0}, {"alpha", true, 5, 2, 1}});
    file[3 + 4 + 4 + 8] = 7; // packed flag of Zeta.TXT: data, count, name length, name
    test::WriteFile(dir / "odd.dat", file);
    ExpectRun(Vdat({"l", "odd.dat"}, dir.Path()), 0,
              Framed(Listing({{"Zeta.TXT", true, 1, 1, 0}, {"alpha", true, 5, 2, 1}})));
}

} // namespace
