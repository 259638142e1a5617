// Unpacking ahead: an extract command may unpack entries on worker threads before the thread
// that writes the files reaches them. The writer asks here for an entry's contents; when none
// are ready it unpacks the entry itself, so nothing it writes depends on what was ready.
#pragma once

#include <vector>

// The contents of one entry as its extraction produced them.
struct UnpackedEntry {
    std::vector<unsigned char> Bytes; // everything the extraction wrote, also when it failed
    bool Ok = false;                  // the extraction's result
};

class CUnpackAheadProvider {
public:
    virtual ~CUnpackAheadProvider() = default;
    // The contents of the entry at the catalog index, when they were unpacked ahead. Waits
    // while a worker is unpacking it; false when nobody has started it.
    virtual bool Take(int index, UnpackedEntry& entry) = 0;
};

// The provider ExtractFile consults, or null (the default).
CUnpackAheadProvider* GetUnpackAheadProvider();
void SetUnpackAheadProvider(CUnpackAheadProvider* provider);
