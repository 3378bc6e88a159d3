/*
 * Combines one remembered SSE3 probe with an atomic off switch that is read again on each query.
 */
#include "core/ktCpuFeatures.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace
{
std::atomic<bool> gSse3Disabled{false};
}

bool ktProbeSse3()
{
#if defined(__x86_64__) || defined(__i386__)
    // cpuid leaf 1 always exists on x86-64 and never faults; ECX bit 0 is SSE3.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (ecx & bit_SSE3) != 0;
#else
    return false;
#endif
}

int ktCpuHasSse3()
{
    // Static initialisation is thread-safe, so concurrent first callers still probe once.
    static const bool hasSse3 = ktProbeSse3();
    return hasSse3 && !gSse3Disabled.load(std::memory_order_relaxed) ? 1 : 0;
}

void ktCpuDisableSse3(bool disable)
{
    // Relaxed order is enough because the flag guards no other data.
    gSse3Disabled.store(disable, std::memory_order_relaxed);
}
