/* The stress programs' random numbers: xorshift32, so that the same seed
 * gives the same cases again. */
#ifndef WIPEGUARD_STRESS_RANDOM_H
#define WIPEGUARD_STRESS_RANDOM_H

static unsigned rng_state;

static inline unsigned next_random(void)
{
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 17;
    rng_state ^= rng_state << 5;
    return rng_state;
}

#endif
