// Extracting every entry of an archive made of arbitrary bytes into a scratch file.
#include "FuzzSupport.h"

#include "platform/Archive.h"
#include "platform/File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = WriteScratch(data, size, "extract");
    std::string sinkPath = path + ".out";
    if (auto archive = OpenAsDriverDoes(path)) {
        for (int i = archive->FindFirst("*"); i != -1; i = archive->FindFile()) {
            CFile out;
            if (!out.Open(sinkPath, OpenMode::ExtractWrite))
                std::abort();
            CArchive stream(&out, CArchive::store);
            archive->ExtractFile(stream);
            stream.Close();
            // What an extraction writes is bounded by the entry's real size.
            if (out.GetLength() > archive->GetFileDescriptor(i).RealSize)
                std::abort();
        }
    }
    return 0;
}
