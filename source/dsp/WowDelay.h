#pragma once

// The Nimbra stage's modulated delay. (Placeholder until the stage lands.)
struct WowDelay
{
    void prepare (double) {}
    void reset() {}
};
