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

int get_setup(void);
int save_setup(void);

/* Makes secs the setting and the period of this run (timeout_msec)
 * together, so that no change of the setting can leave the run timed by an
 * older value. */
void set_timeout_setting(int secs);

#endif
