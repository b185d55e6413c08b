#include "ProgrammeMaterial.h"

#include "processor/NimbraVeskMiniProcessor.h"

// Music-like material through the processor: Nimbra at 0 after a loud passage, drops of 10 to
// 40 dB, phrases after pauses, a loud hit in quiet music, speech-like bursts and plucked notes,
// Wow Rnd moving, and Nimbra leaving 0 in chunks of a few samples. NIMBRA_PROGRAMME_ALL=1 runs
// and prints every row (44.1, 48 and 96 kHz in blocks of 1, 64, 512 and 4096; the tiny chunks at
// 48, 96 and 192 kHz); the default keeps every kind at 48 kHz in the smallest, a middle and the
// largest block, the other rates in blocks of 512, and the drops' extremes.
TEST (ProgrammeMaterial, LevelAndClicksFollowTheMusic)
{
    const auto rows = programme::rowsWhere (
        [] (const programme::Row& r)
        {
            using programme::Kind;
            if (r.kind == Kind::nimbraLeavesZero)
                return r.block == 1 || r.block == 3 || r.block == 8;
            if (r.kind == Kind::drop && !((r.a == 6.0 && r.b == 40.0) || (r.a == -6.0 && r.b == 10.0) || (r.a == 0.0 && r.b == 25.0)))
                return r.rate == 48000.0 && r.block == 512;
            return (r.rate == 48000.0 && (r.block == 1 || r.block == 512 || r.block == 4096)) || r.block == 512;
        });
    for (const auto& row : rows)
        programme::expectWithinLimit (row, programme::measure (row, [] { return std::make_unique<NimbraVeskMiniProcessor>(); }));
}
