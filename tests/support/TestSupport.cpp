/*
 * Gives tests scratch folders, whole-file reads and writes, hex and generated bytes, a SHA-256
 * digest and a way to run a program and collect what it prints. ReadFile and WriteFile report
 * failure as std::runtime_error, while removal of a scratch folder ignores errors. Run builds on
 * Spawn and Reap: the child writes to two temporary files, which are read back only after it has
 * ended. Generated bytes depend on size and seed alone, so a test gets the same input on every
 * run.
 */
#include "support/TestSupport.h"

#include "support/Process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace test {

ScratchDir::ScratchDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so it needs this
    // writable string, and m_path is copied only afterwards.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vdat-test-XXXXXX";
    if (!::mkdtemp(&tmpl[0]))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

ScratchDir::~ScratchDir()
{
    // The error_code overloads report failures here instead of throwing, which matters in a
    // destructor.
    std::error_code ec;
    // Make everything writable again so that removal cannot fail on a test's chmod.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

Bytes ReadFile(const std::string& path)
{
    // Opened at the end so that tellg gives the size; the read then starts again from 0. An empty
    // file gives empty Bytes.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    Bytes data(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return data;
}

std::string ReadText(const std::string& path)
{
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

void WriteFile(const std::string& path, const Bytes& data)
{
    fs::path p(path);
    // A bare file name has no parent path, so there is no folder to create.
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) { WriteFile(path, ToBytes(text)); }

bool Exists(const std::string& path)
{
    std::error_code ec;
    // Looks at the link itself and not at its target, so a dangling symbolic link exists.
    return fs::exists(fs::symlink_status(path, ec));
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Hex(const std::string& hex)
{
    Bytes out;
    // The high half of a byte waiting for its low half, or -1 when none waits. Skipped characters
    // leave it alone: "41" and "4 1" both give 0x41.
    int nibble = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (nibble < 0)
            nibble = v;
        else {
            out.push_back(static_cast<unsigned char>(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

std::string ToHex(const Bytes& data)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < data.size(); ++i) {
        // Spaces go between bytes only: 01 and ee give "01 ee", which Hex turns back into the same
        // bytes.
        if (i)
            s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

Bytes RandomBytes(size_t n, uint32_t seed)
{
    Bytes out(n);
    // A xorshift state of 0 would stay 0 for good; the + 1 makes seed 0 start from 1.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<unsigned char>(x >> 24);
    }
    return out;
}

Bytes TextBytes(size_t n, uint32_t seed)
{
    static const char* words[] = {"unit ", "walker ", "armor ", "speed=", "12 ",
                                  "fire ", "\n",      "range ", "0.5 ",   "tank "};
    Bytes r = RandomBytes(n, seed);
    Bytes out;
    out.reserve(n);
    // With n 0 the loop is not entered, so the remainder by r.size() never divides by zero. The
    // inner loop cuts the last word so that exactly n bytes come out.
    for (size_t i = 0; out.size() < n; ++i) {
        const char* w = words[r[i % r.size()] % 10];
        for (const char* p = w; *p && out.size() < n; ++p)
            out.push_back(static_cast<unsigned char>(*p));
    }
    return out;
}

namespace {

// The round constants of SHA-256, one for each of the 64 rounds.
const uint32_t K[64] = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
                        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
                        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
                        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
                        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
                        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
                        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
                        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, since a shift by 32 is undefined; the calls below use 2 to 25.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

} // namespace

std::string Sha256Hex(const Bytes& data)
{
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    Bytes msg = data;
    uint64_t bits = uint64_t(data.size()) * 8;
    msg.push_back(0x80);
    // Leaves 8 bytes of the last block for the bit length. 3 bytes of data grow to 4 with the
    // 0x80, then to 56, and fill one block; 56 bytes grow to 57, then to 120, and need two.
    while (msg.size() % 64 != 56)
        msg.push_back(0);
    for (int i = 7; i >= 0; --i)
        msg.push_back(static_cast<unsigned char>(bits >> (i * 8)));
    for (size_t off = 0; off < msg.size(); off += 64) {
        uint32_t w[64];
        // SHA-256 reads its words most significant byte first, whatever the byte order of the
        // machine.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(msg[off + 4 * i]) << 24 | uint32_t(msg[off + 4 * i + 1]) << 16 |
                   uint32_t(msg[off + 4 * i + 2]) << 8 | msg[off + 4 * i + 3];
        // Stretches the block's 16 words to 64, each made from four earlier ones; sums wrap modulo
        // 2^32, as the algorithm requires.
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = hh + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
            uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The shift runs from the last variable to the first so that each value is copied
            // before it is overwritten.
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding to the earlier state chains the blocks: the digest depends on all of them in
        // order.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
    char out[65];
    // Each call writes 8 digits and a terminator, which the next call overwrites; the last
    // terminator lands at out[64].
    for (int i = 0; i < 8; ++i)
        std::snprintf(out + i * 8, 9, "%08x", h[i]);
    return out;
}

namespace {

std::string Drain(int fd)
{
    std::string s;
    char buf[65536];
    for (;;) {
        // An interrupted read is tried again; the end of the file or another error ends the loop
        // with what has been read so far.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

} // namespace

RunResult Run(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
              void (*extraSetup)())
{
    // Both names are unlinked right after creation; the files live on through their descriptors
    // and vanish once these are closed.
    char outName[] = "/tmp/vdat-out-XXXXXX";
    char errName[] = "/tmp/vdat-err-XXXXXX";
    int outFd = ::mkstemp(outName);
    int errFd = ::mkstemp(errName);
    ::unlink(outName);
    ::unlink(errName);
    // A null extraSetup becomes an empty function, which Spawn skips.
    const pid_t pid = Spawn(binary, args, cwd, outFd, errFd, extraSetup ? std::function<void()>(extraSetup) : nullptr);
    RunResult r;
    // Waiting before reading cannot block on a full pipe, as the output goes to files. The child
    // shares the file offsets through dup2, so both must be rewound before Drain.
    r.Status = Reap(pid);
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
    r.Output = Drain(outFd);
    r.Errors = Drain(errFd);
    ::close(outFd);
    ::close(errFd);
    return r;
}

std::string Banner()
{
    return "Vextral DAT file packer/unpacker, version 2.33a\n"
           "Copyright (C) 2026 The vdat developers\n"
           "Contact: vdat developers <vdat@example.org>\n"
           "\n";
}

} // namespace test
