#pragma once

#include <cmath>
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

// Helpers that work alike on a plain double (one channel) and on Lanes (two), so that a
// per-sample kernel written once as a template serves a mono and a stereo pass.
namespace lanes
{
// inline: the explicit specialisation is a definition in every file that includes this header.
template <typename V>
inline constexpr int kCount = 1;
template <>
inline constexpr int kCount<Lanes> = 2;

// A value from one double per lane: f (lane) for lane 0 (and 1).
template <typename V, typename F>
inline V perLane (F&& f) noexcept
{
    if constexpr (kCount<V> == 2)
        return V{ f (0), f (1) };
    else
        return f (0);
}

// Calls f (lane) for every lane.
template <typename V, typename F>
inline void forEachLane (F&& f) noexcept
{
    for (int lane = 0; lane < kCount<V>; ++lane)
        f (lane);
}

inline double get (double v, int) noexcept { return v; }
inline double get (Lanes v, int lane) noexcept { return v[lane]; }
inline void set (double& v, int, double value) noexcept { v = value; }
inline void set (Lanes& v, int lane, double value) noexcept { v[lane] = value; }

template <typename V>
inline V both (double value) noexcept
{
    return perLane<V> ([value] (int) { return value; });
}

// Per lane: condition ? a : b.
inline double select (bool condition, double a, double b) noexcept { return condition ? a : b; }
inline Lanes select (LaneMask condition, Lanes a, Lanes b) noexcept { return condition ? a : b; }

// Per lane std::min (a, b) and std::max (a, b), with their exact semantics.
inline double min (double a, double b) noexcept { return b < a ? b : a; }
inline Lanes min (Lanes a, Lanes b) noexcept { return b < a ? b : a; }
inline double max (double a, double b) noexcept { return a < b ? b : a; }
inline Lanes max (Lanes a, Lanes b) noexcept { return a < b ? b : a; }

// Per lane std::abs: clears the sign bit.
inline double abs (double a) noexcept { return std::abs (a); }
inline Lanes abs (Lanes a) noexcept
{
    constexpr std::int64_t magnitudeBits = 0x7fffffffffffffff;
    return reinterpret_cast<Lanes> (reinterpret_cast<LaneMask> (a) & magnitudeBits);
}
} // namespace lanes
} // namespace nimbravesk
