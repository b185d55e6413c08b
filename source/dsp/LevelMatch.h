#pragma once

// The Nimbra stage's level matching. (Placeholder until the stage lands.)
struct LevelMatch
{
    void prepare (double) {}
    void reset() {}
};
