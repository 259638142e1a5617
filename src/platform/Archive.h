// The buffered stream over a file, in load (read) or store (write) mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFile;

class CArchive {
public:
    enum Mode { load, store };
    static constexpr size_t DefaultBufferSize = 4096; // the size every caller of the program uses

    CArchive(CFile* file, Mode mode, size_t bufferSize = DefaultBufferSize);
    // A store-mode stream that appends what is written to memory instead of a file (the bytes
    // that a step must record before it writes them).
    explicit CArchive(std::vector<unsigned char>& memory);
    // A load-mode stream that delivers size bytes from memory the caller keeps (a small file
    // read whole, so that packing it and storing it need one read of the file).
    CArchive(const unsigned char* data, size_t size);
    // A stream that was neither closed nor aborted is abandoned: nothing more is written.
    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsStoring() const { return m_mode == store; }
    CFile* GetFile() const { return m_file; }

    // Returns the count obtained; fewer than n only at the end of the file.
    size_t Read(void* buffer, size_t n);
    // Buffered; reaches the file at Flush or Close.
    void Write(const void* buffer, size_t n);
    // Store mode: writes the buffer out. Load mode: gives back the bytes read ahead, so that
    // the file stands at the stream's logical position.
    void Flush();
    // Store mode: flushes first. The stream is unusable afterwards.
    void Close();
    // Ends the stream without writing anything. One of the stream's named operations, kept with
    // them although the program lets the destructor abandon its streams.
    void Abort();
    // Reads one line of text: it ends at a line feed, and a carriage return before the line
    // feed is not part of it. False at the end of the file when nothing was read. A line of more
    // than maxLength bytes raises CFileException ("read", the file's path) before more than a
    // buffer beyond maxLength + 1 of its bytes is read; the stream is unusable afterwards.
    bool ReadString(std::string& line, size_t maxLength = SIZE_MAX - 2);
    // A load-mode stream over memory starts again from its first byte; false for a file.
    bool Rewind();

private:
    bool Fill();
    // The buffer, made on first use: a stream that never buffers a byte (an empty extracted
    // file, a read that bypasses the buffer) costs no allocation.
    unsigned char* Buffer();

    CFile* m_file;
    std::vector<unsigned char>* m_memory = nullptr;
    const unsigned char* m_source = nullptr; // load mode over memory: the bytes (null when empty)
    bool m_inMemory = false;
    Mode m_mode;
    size_t m_bufferSize;
    std::unique_ptr<unsigned char[]> m_buffer; // never read before it is written
    size_t m_pos = 0;                          // next byte to deliver (load) or the fill level (store)
    size_t m_end = 0;                          // load: bytes valid in the buffer
    bool m_closed = false;
};
