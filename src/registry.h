/*
 * The stored timeout setting: one per-user registry value, read once at
 * start-up and written back at every close of the main window and on the
 * save command, and the setting and the period of the run moved together.
 * Which values it takes is the timeout rule's (timeout.h).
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

/* Reads the stored setting.  While the administrator sets the period
 * (timeout.h), save_setup writes nothing: the user's value is kept as it
 * is for the day the policy goes. */
int get_setup(void);
int save_setup(void);

/* Makes secs the setting and the period of this run (timeout_msec)
 * together, so that no change of the setting can leave the run timed by an
 * older value.  While the administrator sets the period (timeout.h) it
 * changes nothing: no command or dialog overrides the policy. */
void set_timeout_setting(int secs);

/* The administrator's period: a Timeout value (a REG_DWORD of seconds)
 * under this path, below HKEY_LOCAL_MACHINE for the machine or
 * HKEY_CURRENT_USER for one user, as Group Policy writes it.  The program
 * only reads it. */
extern const char policy_key_path[];

/* The administrator's period in seconds, the machine's winning over the
 * user's, or 0 when none is in force.  Keys and values that are absent add
 * no trace line; one present but unusable (not a REG_DWORD, or a period the
 * timer cannot run) adds one and is passed over, as a stored value is. */
int get_policy_timeout(void);

#endif
