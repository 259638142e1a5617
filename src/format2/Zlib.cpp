#include "format2/Zlib.h"

#include "archive/EntryData.h"
#include "archive/PackedOutput.h"
#include "archive/Progress.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Interrupt.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>
#include <zlib.h>

namespace {

// A zlib stream and its buffers, reset between entries instead of set up anew: a reset stream
// makes the same bytes as a new one with the same settings. Each entry in progress, on the
// writer or on a worker packing ahead, has one of its own.
struct DeflateState {
    z_stream Stream = {};
    int Level = -1;
    std::vector<unsigned char> In = std::vector<unsigned char>(CopyPieceSize);
    std::vector<unsigned char> Out = std::vector<unsigned char>(CopyPieceSize);
    ~DeflateState()
    {
        if (Level >= 0)
            deflateEnd(&Stream);
    }
    // A stream at the level with no input: false when zlib cannot set one up.
    bool Start(int level)
    {
        if (Level == level) {
            // A reset keeps whatever input an abandoned entry left unread.
            Stream.next_in = nullptr;
            Stream.avail_in = 0;
            return deflateReset(&Stream) == Z_OK;
        }
        if (Level >= 0)
            deflateEnd(&Stream);
        Level = -1;
        Stream = {};
        if (deflateInit(&Stream, level) != Z_OK)
            return false;
        Level = level;
        return true;
    }
};

struct InflateState {
    z_stream Stream = {};
    bool Ready = false;
    std::vector<unsigned char> In = std::vector<unsigned char>(CopyPieceSize);
    std::vector<unsigned char> Out = std::vector<unsigned char>(CopyPieceSize);
    ~InflateState()
    {
        if (Ready)
            inflateEnd(&Stream);
    }
    bool Start()
    {
        if (Ready) {
            // A reset keeps whatever input an abandoned entry left unread.
            Stream.next_in = nullptr;
            Stream.avail_in = 0;
            return inflateReset(&Stream) == Z_OK;
        }
        Stream = {};
        Ready = inflateInit(&Stream) == Z_OK;
        return Ready;
    }
};

// States not in use, kept for the next entry; a thread takes one for the length of an entry.
// (A pool rather than thread_local objects, whose destructors some thread libraries mishandle.)
template <typename State>
class StatePool {
public:
    std::unique_ptr<State> Acquire()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty())
            return std::make_unique<State>();
        std::unique_ptr<State> state = std::move(m_free.back());
        m_free.pop_back();
        return state;
    }
    void Release(std::unique_ptr<State> state)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(std::move(state));
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<State>> m_free;
};

// A state taken from its pool for one entry and given back after it.
template <typename State>
class Lease {
public:
    explicit Lease(StatePool<State>& pool) : m_pool(pool), m_state(pool.Acquire()) {}
    ~Lease() { m_pool.Release(std::move(m_state)); }
    State& operator*() { return *m_state; }

private:
    StatePool<State>& m_pool;
    std::unique_ptr<State> m_state;
};

StatePool<DeflateState> g_deflaters;
StatePool<InflateState> g_inflaters;

} // namespace

bool DeflateEntry(CArchive& input, uint32_t length, int level, CPackedOutput& out)
{
    if (level < 0 || level > 9)
        level = 9;
    Lease<DeflateState> lease(g_deflaters);
    DeflateState& state = *lease;
    if (!state.Start(level))
        return false;
    z_stream& zs = state.Stream;
    std::vector<unsigned char>& in = state.In;
    std::vector<unsigned char>& outBuf = state.Out;
    zs.next_out = outBuf.data();
    zs.avail_out = static_cast<uInt>(outBuf.size());
    uint32_t left = length;
    bool needInput = true, done = false, ok = true;
    int flush = Z_SYNC_FLUSH;
    for (;;) {
        if (needInput) {
            ThrowIfInterrupted();
            ReportProgress(length - left, length);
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
    return ok;
}

bool InflateEntry(CFile& file, uint32_t packedSize, CExtractSink& sink)
{
    Lease<InflateState> lease(g_inflaters);
    InflateState& state = *lease;
    if (!state.Start())
        return false;
    z_stream& zs = state.Stream;
    std::vector<unsigned char>& in = state.In;
    std::vector<unsigned char>& out = state.Out;
    uint32_t left = packedSize;
    for (;;) {
        ThrowIfInterrupted();
        if (zs.avail_in == 0 && left > 0) {
            size_t piece = std::min<size_t>(left, in.size());
            if (file.Read(in.data(), piece) < piece)
                return false; // the entry runs past the end of the file
            left -= static_cast<uint32_t>(piece);
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(piece);
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        int rc = inflate(&zs, Z_SYNC_FLUSH);
        size_t produced = out.size() - zs.avail_out;
        if (produced > 0 && !sink.Write(out.data(), produced))
            return false; // more bytes than the entry's real size
        if (rc == Z_STREAM_END)
            return sink.Complete();
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0)
            return false; // every packed byte given and the stream has not ended: cut short
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return false; // corrupt data
    }
}
