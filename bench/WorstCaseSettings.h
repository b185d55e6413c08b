#pragma once

#include "dsp/ParameterSnapshot.h"

namespace bench
{
// The most expensive settings of the chain: the Tube model with a 12 dB/oct band-pass split,
// nimbra and derez at full, in the given stage order.
inline void applyWorstCase (nimbravesk::ParameterSnapshot& p, int& charOrder, int order)
{
    p = {};
    p.driveTube = true;
    p.drive = 1.0f;
    p.driveBand = 2;
    p.driveSlope = 1;
    p.driveFreq = 1000.0f;
    p.nimbra = 1.0f;
    p.derez = 1.0f;
    charOrder = order;
}
} // namespace bench
