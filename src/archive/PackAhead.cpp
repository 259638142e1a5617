/*
 * Keeps one provider pointer of each kind for all threads, null until set; the setters replace it
 * without deleting the old provider or taking a lock.
 */
#include "archive/PackAhead.h"
#include "archive/UnpackAhead.h"

namespace {

CPackAheadProvider* g_provider = nullptr;
CUnpackAheadProvider* g_unpackProvider = nullptr;

} // namespace

CPackAheadProvider* GetPackAheadProvider() { return g_provider; }

void SetPackAheadProvider(CPackAheadProvider* provider) { g_provider = provider; }

CUnpackAheadProvider* GetUnpackAheadProvider() { return g_unpackProvider; }

void SetUnpackAheadProvider(CUnpackAheadProvider* provider) { g_unpackProvider = provider; }
