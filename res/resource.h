/*
 * Resource identifiers, shared by wipeguard.rc and the code.  Grouped by the
 * resource they belong to; the numbers are fixed because other programs send
 * the command identifiers to the main window.
 */
#ifndef WIPEGUARD_RESOURCE_H
#define WIPEGUARD_RESOURCE_H

/* WG_VERSION_TEXT and the version block's numbers, made by the build. */
#include "version.h"

/* The icon that the shell shows and both window classes use. */
#define IDI_WIPEGUARD           5000

/* The splash picture drawn on every monitor. */
#define IDB_SPLASH              6000

/* Menu template (kept in the file, never loaded) and its commands. */
#define IDM_MAIN                100
#define IDM_DEFAULT_SETUP       201
#define IDM_SAVE_SETUP          202
#define IDM_EXIT                203
#define IDM_SET_TIMEOUT         210
#define IDM_ABOUT               220

/* Timer Setup dialog. */
#define IDD_TIMER_SETUP         401
#define IDC_TIMER_SETUP_LABEL   402
#define IDC_TIMER_SETUP_UNIT    403
#define IDC_TIMER_SETUP_SECONDS 404
/* Made by the program, not the template: a line under the buttons, there
 * only when the dialog has something to say (the administrator sets the
 * period, or a value was refused in the setup mode). */
#define IDC_TIMER_SETUP_NOTE    405

/* About dialog. */
#define IDD_ABOUT               1300
#define IDC_ABOUT_PRODUCT       1302
#define IDC_ABOUT_RIGHTS        1303
#define IDC_ABOUT_MAKER         1304
#define IDC_ABOUT_COMPANY       1305
#define IDC_ABOUT_STREET        1306
#define IDC_ABOUT_CITY          1307
#define IDC_ABOUT_WEB           1308

/* The product's particulars, used by the version blocks (the trace
 * reader's too), the About dialog and the version option.  The maker's
 * address is a placeholder of ours. */
#define WG_PRODUCT_NAME         "wipeguard"
#define WG_COMPANY_NAME         "Talvero, Inc."
#define WG_MAKER_TEXT           "Talvero"
#define WG_RIGHTS_TEXT          "Copyright (C) 2026 Talvero, Inc."
#define WG_STREET_TEXT          "100 Harbor Street, Suite 4"
#define WG_CITY_TEXT            "Salem, OR 97301"
#define WG_WEB_TEXT             "www.talvero.example"

#endif
