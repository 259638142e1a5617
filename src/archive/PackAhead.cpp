#include "archive/PackAhead.h"

namespace {

CPackAheadProvider* g_provider = nullptr;

} // namespace

CPackAheadProvider* GetPackAheadProvider() { return g_provider; }

void SetPackAheadProvider(CPackAheadProvider* provider) { g_provider = provider; }
