// Questions about the run-time class information of the program's objects.
#pragma once

#include "platform/Object.h"

namespace test {

// True when the object's class is cls or derives from it, by the chain of base classes that
// its class information names.
inline bool IsKindOf(const CObject& object, const CRuntimeClass* cls)
{
    for (const CRuntimeClass* c = object.GetRuntimeClass(); c != nullptr; c = c->BaseClass)
        if (c == cls)
            return true;
    return false;
}

} // namespace test
