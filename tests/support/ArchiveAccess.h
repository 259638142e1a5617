// Going through an archive as the commands do, for the tests of both formats.
#pragma once

#include "archive/DatFileBase.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// Writes data to the file source and adds it as the entry name through a load stream over that
// file, the way the add command does. length defaults to the data's size; skip bytes are read
// off the stream first, so that the add starts in the middle of the file.
inline bool AddThroughFile(CDatFileBase& archive, const std::string& source, const std::string& name, const Bytes& data,
                           int level, int64_t length = -1, size_t skip = 0)
{
    WriteFile(source, data);
    CFile file;
    if (!file.Open(source, OpenMode::SourceRead)) {
        ADD_FAILURE() << "cannot open " << source;
        return false;
    }
    CArchive input(&file, CArchive::load);
    if (skip > 0) {
        Bytes head(skip);
        EXPECT_EQ(input.Read(head.data(), skip), skip);
    }
    const uint32_t n = length < 0 ? static_cast<uint32_t>(data.size() - skip) : static_cast<uint32_t>(length);
    const bool ok = archive.AddFile(input, n, name, level);
    input.Close();
    file.Close();
    return ok;
}

// The entries' names in catalog order.
inline std::vector<std::string> EntryNames(CDatFileBase& archive)
{
    std::vector<std::string> names;
    for (int i = 0; i < archive.GetFileCount(); ++i)
        names.push_back(archive.GetFileDescriptor(i).Name);
    return names;
}

} // namespace test
