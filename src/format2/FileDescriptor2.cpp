/*
 * Turns one catalog entry into its little-endian record and back. Serialize picks the direction
 * from the stream's mode, and Store and Load share one layout of a 4-byte head, the name and a
 * 13-byte tail, so a change to one needs the same change in the other.
 */
#include "format2/FileDescriptor2.h"

#include "archive/ByteOrder.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"

VDAT_IMPLEMENT_CLASS(CFileDescriptor2, CFileDescriptorBase)

void CFileDescriptor2::Serialize(CArchive& ar)
{
    uint32_t used;
    if (ar.IsStoring())
        Store(ar);
    else if (!Load(ar, UINT32_MAX, used))
        throw CUserException();
}

void CFileDescriptor2::Store(CArchive& ar) const
{
    unsigned char head[4];
    writeLe32(head, static_cast<uint32_t>(Name.size()));
    ar.Write(head, 4);
    ar.Write(Name.data(), Name.size());
    unsigned char tail[13];
    tail[0] = Packed;
    writeLe32(tail + 1, RealSize);
    writeLe32(tail + 5, PackedSize);
    writeLe32(tail + 9, Offset);
    ar.Write(tail, 13);
}

bool CFileDescriptor2::Load(CArchive& ar, uint32_t budget, uint32_t& used)
{
    unsigned char head[4];
    if (budget < RecordFixedSize || ar.Read(head, 4) != 4)
        return false;
    uint32_t n = readLe32(head);
    // The budget is at least 17 here, so the subtraction cannot wrap. With a budget of 30, a name
    // of up to 13 bytes passes, and the length is bounded before memory is taken for it.
    if (n > budget - RecordFixedSize)
        return false;
    std::string name(n, '\0');
    if (ar.Read(&name[0], n) != n)
        return false;
    unsigned char tail[13];
    if (ar.Read(tail, 13) != 13)
        return false;
    // The members change only after every read has succeeded, so a failed load leaves the entry as
    // it was.
    Name = std::move(name);
    Packed = tail[0];
    RealSize = readLe32(tail + 1);
    PackedSize = readLe32(tail + 5);
    Offset = readLe32(tail + 9);
    used = RecordFixedSize + n;
    return true;
}
