// Helpers shared by the tests: scratch folders, whole files, running the binary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

using Bytes = std::vector<unsigned char>;

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return m_path; }
    // Path of a name inside the folder.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

Bytes ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
// Writes the file, creating its parent folders.
void WriteFile(const std::string& path, const Bytes& data);
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
Bytes ToBytes(const std::string& s);
// Bytes from a text of hex pairs, spaces ignored ("01 41 ee f0").
Bytes Hex(const std::string& hex);
std::string ToHex(const Bytes& data);

// Deterministic pseudo-random bytes.
Bytes RandomBytes(size_t n, uint32_t seed);
// Text-like bytes that compress well.
Bytes TextBytes(size_t n, uint32_t seed);

std::string Sha256Hex(const Bytes& data);

struct RunResult {
    int Status = -1;    // exit status, or 128 + signal
    std::string Output; // everything written to standard output
    std::string Errors; // everything written to standard error
};

// Runs the program with the arguments in the given working folder.
// extraSetup may adjust the child before exec (limits, signals); it runs in the child.
RunResult Run(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
              void (*extraSetup)() = nullptr);

// The text the program prints before anything else.
std::string Banner();

} // namespace test
