#pragma once

#include <cstdint>

namespace nimbravesk
{
// A pair of doubles, left and right, that the same operations process at once (SSE2 on x86-64,
// NEON on ARM64), through the GCC/Clang vector extension. Arithmetic on lanes is lane-wise IEEE
// arithmetic: each lane gets exactly what the same scalar expression gives, so a stereo pass
// through lanes matches two mono passes bit for bit. Branches become selects: both sides are
// computed and each lane keeps the one its condition picks.
using Lanes = double __attribute__ ((vector_size (16)));
using LaneMask = std::int64_t __attribute__ ((vector_size (16))); // all ones (true) or all zeros per lane

namespace lanes
{
inline Lanes both (double value) noexcept { return Lanes{ value, value }; }

// Per lane: condition ? a : b.
inline Lanes select (LaneMask condition, Lanes a, Lanes b) noexcept { return condition ? a : b; }

// Per lane std::min (a, b) and std::max (a, b), with their exact semantics.
inline Lanes min (Lanes a, Lanes b) noexcept { return b < a ? b : a; }
inline Lanes max (Lanes a, Lanes b) noexcept { return a < b ? b : a; }

// Per lane std::abs: clears the sign bit.
inline Lanes abs (Lanes a) noexcept
{
    constexpr std::int64_t magnitudeBits = 0x7fffffffffffffff;
    return reinterpret_cast<Lanes> (reinterpret_cast<LaneMask> (a) & magnitudeBits);
}
} // namespace lanes
} // namespace nimbravesk
