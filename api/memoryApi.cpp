/*
 * Forwards memory accounting and the host's allocator hooks to ktMemoryAllocator, and answers two
 * constant queries, a version number and the byte size of an interface real.
 */
#include "tolvax.h"

#include "core/ktMemoryAllocator.h"

static_assert(sizeof(float) == 4, "the interface's reals are single precision");

TOLVAX_API int TolvaxGetMemoryUsed(void)
{
    return ktMemoryAllocator::GetMemoryUsed();
}

TOLVAX_API void TolvaxSetMemorySystem(TolvaxAllocMemory mallocFunction, TolvaxFreeMemory freeFunction)
{
    ktMemoryAllocator::SetSystemHooks(mallocFunction, freeFunction);
}

TOLVAX_API int TolvaxWorldGetVersion(void)
{
    return 300;
}

TOLVAX_API int TolvaxWorldFloatSize(void)
{
    return int(sizeof(float));
}
