/*
 * The stored timeout setting: one per-user registry value, read once at
 * start-up and written back at every close of the main window and on the
 * save command.
 */
#ifndef WIPEGUARD_REGISTRY_H
#define WIPEGUARD_REGISTRY_H

typedef struct SetupItem {
    const char *value_name;  /* registry value that holds the setting */
    int default_setting;     /* the factory value, for "Default Setup" */
    int cur_setting;         /* stored and restored as its four bytes */
} SetupItem;

/* The timeout setting, in seconds. */
extern SetupItem si_timeout;

/* Below HKEY_CURRENT_USER; the final backslash is part of the path. */
extern const char reg_key_path[];

/* The timeout of this run in milliseconds, the period of the timeout timer.
 * Every change of cur_setting sets it to cur_setting * 1000; the command
 * line sets it alone, for one run. */
extern int timeout_msec;

int get_setup(void);
int save_setup(void);

/*
 * Whether a period of secs seconds is one the multimedia timer runs, whose
 * maximum delay is max_period_ms.  Cleaning mode can be ended only by its
 * timeout, so no setting, option or dialog value outside this range is
 * ever taken; the bound also keeps secs * 1000 within 32 bits.
 */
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

#endif
