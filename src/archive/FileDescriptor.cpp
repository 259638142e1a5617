/*
 * Holds the one out-of-line piece of CFileDescriptorBase, pairing its header's VDAT_DECLARE_CLASS.
 */
#include "archive/FileDescriptor.h"

VDAT_IMPLEMENT_CLASS(CFileDescriptorBase, CObject)
