#pragma once

#include <atomic>

// Which instruction set the per-sample loops of the signal chain run on. Each hot stage is
// compiled twice: for the build's baseline (any x86-64 processor) and for AVX2 with FMA, and
// run() picks one per call. The choice is made once, when the library loads, from what the
// processor offers; tests may pin either path to compare the two. Picking costs one relaxed
// atomic load: nothing waits, nothing allocates.
namespace nimbravesk::cpuPath
{
enum class Path
{
    baseline, // what the build's compiler flags allow on every x86-64 processor
    avx2Fma   // AVX2 and fused multiply-add: the same arithmetic, with some products and sums fused
};

// True when this build has the AVX2/FMA variants and the processor (and the OS) can run them.
bool avx2FmaSupported() noexcept;

// The path the stages take now.
Path active() noexcept;

// Makes every stage take `path` from its next call on. Returns false, changing nothing, for a
// path this processor cannot run. For tests: the plug-in itself never pins.
bool pin (Path path) noexcept;

// Back to the processor's best path.
void unpin() noexcept;

namespace detail
{
extern std::atomic<Path> chosen;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NIMBRA_CPU_PATH_AVX2_FMA 1
// The body and everything it calls in its own translation unit, inlined and compiled for AVX2
// and FMA. The instruction set is named by features, not by an architecture level: a changed
// architecture would keep the compilers from inlining the body's callees.
template <typename Body>
__attribute__ ((target ("avx2,fma"), flatten)) void runAvx2Fma (Body& body) noexcept
{
    body();
}
#else
#define NIMBRA_CPU_PATH_AVX2_FMA 0
#endif
} // namespace detail

// Runs body() on the active path. Every function body() calls should be defined in the
// caller's translation unit (or inline in a header), so that the AVX2/FMA variant reaches it;
// the functions that hold the per-sample loops are declared [[gnu::always_inline]] as well:
// GCC's flatten inlines the whole call tree, Clang's only the calls made by the runner itself.
template <typename Body>
inline void run (Body&& body) noexcept
{
#if NIMBRA_CPU_PATH_AVX2_FMA
    if (detail::chosen.load (std::memory_order_relaxed) == Path::avx2Fma)
    {
        detail::runAvx2Fma (body);
        return;
    }
#endif
    body();
}
} // namespace nimbravesk::cpuPath
