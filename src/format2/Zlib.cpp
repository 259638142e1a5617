#include "format2/Zlib.h"

#include "archive/EntryData.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Interrupt.h"

#include <algorithm>
#include <vector>
#include <zlib.h>

bool DeflateEntry(CArchive& input, uint32_t length, int level, CFile& out)
{
    if (level < 0 || level > 9)
        level = 9;
    z_stream zs = {};
    if (deflateInit(&zs, level) != Z_OK)
        return false;
    std::vector<unsigned char> in(CopyPieceSize), outBuf(CopyPieceSize);
    zs.next_out = outBuf.data();
    zs.avail_out = static_cast<uInt>(outBuf.size());
    uint32_t left = length;
    bool needInput = true, done = false, ok = true;
    int flush = Z_SYNC_FLUSH;
    try {
        for (;;) {
            if (needInput) {
                ThrowIfInterrupted();
                size_t piece = std::min<size_t>(left, CopyPieceSize);
                if (input.Read(in.data(), piece) < piece) {
                    ok = false;
                    break;
                }
                left -= static_cast<uint32_t>(piece);
                zs.next_in = in.data();
                zs.avail_in = static_cast<uInt>(piece);
                needInput = false;
                flush = left == 0 ? Z_FINISH : Z_SYNC_FLUSH;
            }
            int rc = deflate(&zs, flush);
            if (rc == Z_OK) {
                // The next piece is taken as soon as zlib holds none of this one, even when its
                // flush has not been written out yet; output is written only when the buffer is full.
                if (zs.avail_in == 0)
                    needInput = true;
                if (zs.avail_out != 0)
                    continue;
            } else if (rc == Z_STREAM_END) {
                done = true;
            } else {
                ok = false;
                break;
            }
            out.Write(outBuf.data(), outBuf.size() - zs.avail_out);
            zs.next_out = outBuf.data();
            zs.avail_out = static_cast<uInt>(outBuf.size());
            if (done)
                break;
        }
    } catch (...) {
        deflateEnd(&zs);
        throw;
    }
    deflateEnd(&zs);
    return ok;
}

bool InflateEntry(CFile& file, uint32_t packedSize, CExtractSink& sink)
{
    z_stream zs = {};
    if (inflateInit(&zs) != Z_OK)
        return false;
    std::vector<unsigned char> in(std::min<size_t>(std::max<uint32_t>(packedSize, 1), CopyPieceSize)), out(CopyPieceSize);
    uint32_t left = packedSize;
    bool result = false;
    try {
        for (;;) {
            ThrowIfInterrupted();
            if (zs.avail_in == 0 && left > 0) {
                size_t piece = std::min<size_t>(left, in.size());
                if (file.Read(in.data(), piece) < piece)
                    break; // the entry runs past the end of the file
                left -= static_cast<uint32_t>(piece);
                zs.next_in = in.data();
                zs.avail_in = static_cast<uInt>(piece);
            }
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            int rc = inflate(&zs, Z_SYNC_FLUSH);
            size_t produced = out.size() - zs.avail_out;
            if (produced > 0 && !sink.Write(out.data(), produced))
                break; // more bytes than the entry's real size
            if (rc == Z_STREAM_END) {
                result = sink.Complete();
                break;
            }
            if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0)
                break; // every packed byte given and the stream has not ended: cut short
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                break; // corrupt data
        }
    } catch (...) {
        inflateEnd(&zs);
        throw;
    }
    inflateEnd(&zs);
    return result;
}
