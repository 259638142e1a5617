#include "archive/EntryData.h"

#include "archive/PackAhead.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Interrupt.h"
#include "platform/TempFile.h"

#include <algorithm>
#include <memory>

bool CExtractSink::Write(const void* data, size_t n)
{
    size_t take = n <= m_left ? n : static_cast<size_t>(m_left);
    if (take > 0) {
        if (m_output) {
            m_output->Write(data, take);
        } else {
            const unsigned char* bytes = static_cast<const unsigned char*>(data);
            m_memory->insert(m_memory->end(), bytes, bytes + take);
        }
    }
    m_left -= take;
    return take == n;
}

bool CopyFileToSink(CFile& source, uint32_t n, CExtractSink& sink)
{
    std::vector<unsigned char> buffer(std::min<size_t>(n, CopyPieceSize));
    uint32_t left = n;
    while (left > 0) {
        ThrowIfInterrupted();
        size_t piece = std::min<size_t>(left, CopyPieceSize);
        if (source.Read(buffer.data(), piece) < piece)
            return false;
        if (!sink.Write(buffer.data(), piece))
            return false;
        left -= static_cast<uint32_t>(piece);
    }
    return true;
}

bool MoveWithinFile(CFile& file, uint64_t src, uint64_t dst, uint32_t n, std::vector<unsigned char>& buffer)
{
    if (buffer.size() < CopyPieceSize)
        buffer.resize(CopyPieceSize);
    uint32_t left = n;
    while (left > 0) {
        size_t piece = std::min<size_t>(left, CopyPieceSize);
        file.Seek(static_cast<int64_t>(src), SeekFrom::Begin);
        if (file.Read(buffer.data(), piece) < piece)
            return false;
        file.Seek(static_cast<int64_t>(dst), SeekFrom::Begin);
        file.Write(buffer.data(), piece);
        src += piece;
        dst += piece;
        left -= static_cast<uint32_t>(piece);
    }
    return true;
}

bool AppendEntryData(CFile& file, CArchive& input, uint32_t length, int level, const PackFunction& pack,
                     const FitsFunction& fits, CFileDescriptorBase& entry, const std::function<void()>& commit,
                     const AcceptAheadFunction& acceptAhead)
{
    const uint64_t end = file.SeekToEnd(); // restore point and the new entry's offset
    entry.Offset = static_cast<uint32_t>(end);
    entry.RealSize = length;
    entry.Packed = 0;
    entry.PackedSize = length;

    PackedSource packed;
    std::unique_ptr<CArchive> packedStream;
    CArchive* source = &input;
    if (level != 0) {
        input.Flush(); // give back the read-ahead: the file stands at the next byte to deliver
        CFile* inputFile = input.GetFile();
        const uint64_t start = inputFile->GetPosition();
        CPackAheadProvider* ahead = GetPackAheadProvider();
        if (!ahead || !ahead->Take(inputFile->GetFilePath(), length, level, packed) ||
            (acceptAhead && !acceptAhead(packed))) {
            packed = PackedSource();
            packed.Temp = std::make_unique<CTempFile>();
            if (!packed.Temp->Create())
                return false;
            if (!pack(input, length, packed.Temp->File()))
                return false;
            packed.PackedLength = packed.Temp->File().GetLength();
        }
        CTempFile& temp = *packed.Temp;
        const uint64_t packedLength = packed.PackedLength;
        temp.File().Seek(0, SeekFrom::Begin);
        if (packedLength >= length) {
            // Packing saves nothing: the input delivers the same bytes once more.
            input.Flush();
            inputFile->Seek(static_cast<int64_t>(start), SeekFrom::Begin);
        } else {
            entry.Packed = 1;
            entry.PackedSize = static_cast<uint32_t>(packedLength);
            packedStream = std::make_unique<CArchive>(&temp.File(), CArchive::load);
            source = packedStream.get();
        }
    }
    if (!fits(end + entry.PackedSize))
        return false;

    try {
        std::vector<unsigned char> buffer(std::min<size_t>(entry.PackedSize, CopyPieceSize));
        uint32_t left = entry.PackedSize;
        while (left > 0) {
            ThrowIfInterrupted();
            size_t piece = std::min<size_t>(left, CopyPieceSize);
            if (source->Read(buffer.data(), piece) < piece) {
                file.SetLength(end);
                return false;
            }
            file.Write(buffer.data(), piece);
            left -= static_cast<uint32_t>(piece);
        }
        commit();
    } catch (...) {
        try {
            file.SetLength(end);
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
    return true;
}
