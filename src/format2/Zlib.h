// The zlib streams of packed format-2 entries.
#pragma once

#include <cstdint>

class CArchive;
class CExtractSink;
class CFile;
class CPackedOutput;

// Packs length bytes of the input into one zlib stream written to out, fed in 65536-byte
// pieces: every piece but the last with a sync flush, the last with finish. The stream's bytes
// depend on exactly how input and output room are handed to zlib, so the loop is kept as
// archives made by other tools expect it. False when the input comes short or zlib fails.
bool DeflateEntry(CArchive& input, uint32_t length, int level, CPackedOutput& out);

// Unpacks the zlib stream held in the next packedSize bytes of the file into the sink. True
// only when the stream ends (its check value verified) and the sink holds the real size.
bool InflateEntry(CFile& file, uint32_t packedSize, CExtractSink& sink);
