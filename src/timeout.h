/*
 * The timeout rule: which periods a run may have, and the period of this
 * run.  Cleaning mode can be ended only by its timeout, so no setting,
 * option or dialog value outside the range is ever taken.
 */
#ifndef WIPEGUARD_TIMEOUT_H
#define WIPEGUARD_TIMEOUT_H

/* The timeout of this run in milliseconds, the period of the timeout timer.
 * Every change of the setting sets it to the setting * 1000 (through
 * set_timeout_setting, registry.h); the command line sets it alone, for one
 * run. */
extern int timeout_msec;

/* The administrator's period in seconds, 0 when none is in force.  Set once
 * at start-up, after the stored setting has been read and before the
 * command line, whose -t still sets one run. */
extern int policy_timeout_secs;

/* Puts the administrator's period (0: none) in force for this run: it
 * replaces the stored setting's period, and the setting is left as read. */
void apply_timeout_policy(int secs);

/* Whether a period of secs seconds is one the multimedia timer runs, whose
 * maximum delay is max_period_ms.  The bound also keeps secs * 1000 within
 * 32 bits. */
int timeout_secs_valid(int secs, unsigned max_period_ms);

/* The longest period taken, in milliseconds, given what the multimedia
 * timer reports as its maximum delay (0 when it cannot say): the report
 * itself, but never more than TIMEOUT_PERIOD_CEILING_MS, which is also the
 * bound when there is no report.  Every period within it ends, by the
 * multimedia timer or else by the window timer backstop. */
#define TIMEOUT_PERIOD_CEILING_MS 1000000u
unsigned timeout_period_bound(unsigned reported_max_ms);

/* The same as timeout_secs_valid, against the running system's timer. */
int timeout_secs_runnable(int secs);

/* The longest period in seconds that timeout_secs_runnable takes. */
int timeout_secs_max(void);

#endif
