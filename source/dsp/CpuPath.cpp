#include "dsp/CpuPath.h"

namespace nimbravesk::cpuPath
{
namespace
{
Path best() noexcept { return avx2FmaSupported() ? Path::avx2Fma : Path::baseline; }
} // namespace

// Zero-initialised (baseline) before the dynamic initialisation, so a stage that ran even
// earlier would take the path every processor has.
std::atomic<Path> detail::chosen{ best() };

bool avx2FmaSupported() noexcept
{
#if NIMBRA_CPU_PATH_AVX2_FMA
    // The run-time library reports AVX2 and FMA only when the OS also saves the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

Path active() noexcept { return detail::chosen.load (std::memory_order_relaxed); }

bool pin (Path path) noexcept
{
    if (path == Path::avx2Fma && !avx2FmaSupported())
        return false;
    detail::chosen.store (path, std::memory_order_relaxed);
    return true;
}

void unpin() noexcept { detail::chosen.store (best(), std::memory_order_relaxed); }
} // namespace nimbravesk::cpuPath
