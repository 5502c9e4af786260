// Resource ids of Quillet's dialogs, controls and strings.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// The program's icon, the big icon of every dialog with a caption of its own.
#define IDI_QUILLET 128

// Dialogs. Each exists in a German (1031) and an English (1033) copy.
#define IDD_PAGE_ATTACHMENTS 118
#define IDD_PAGE_CONFIRMATION 119
#define IDD_PAGE_SYNCHRONISE 121
#define IDD_PAGE_CONFLICT 131
#define IDD_EDIT_SERVER 139
#define IDD_SELECT 147
#define IDD_JOB_CONFIG 157

// Start selection dialog
#define IDC_SELECT_SYNC 1047
#define IDC_SELECT_CONFIG 1048
#define IDC_SELECT_SYNC_TEXT 1049
#define IDC_SELECT_CONFIG_TEXT 1050

// Settings page "General"
#define IDC_SYNC_LIST 1054
#define IDC_SYNC_PROPERTIES 1017

// Settings page "Conflicts"
#define IDC_CONFLICT_SERVER_WINS 116
#define IDC_CONFLICT_DEVICE_WINS 115
#define IDC_CONFLICT_USER_DECIDES 117

// Settings page "Confirmation"
#define IDC_CONFIRM_TEXT 113
#define IDC_CONFIRM_DELETE 124
#define IDC_CONFIRM_EDIT 125

// Settings page "Advanced"
#define IDC_ATTACHMENTS 109
#define IDC_SERVER_COMBO 112
#define IDC_ATTACHMENT_MAX_SIZE 114

// Server name dialog
#define IDC_EDIT_SERVER_COMBO 1016
#define IDC_EDIT_SERVER_TEXT 1051
#define IDC_EDIT_SERVER_LABEL 1052

// Outbox options dialog
#define IDC_JOB_USER_HOLD 1068
#define IDC_JOB_GROUP 1069

// Strings. The German and the English table hold the same ids.
#define IDS_NO_CONNECTION 102
#define IDS_SOCKETS_FAILED 103
// Exchange with the device program.
#define IDS_CONNECTION_INTERRUPTED 105
#define IDS_DEVICE_SAVE_FAILED 106
#define IDS_COMMUNICATION_FAILED 259
#define IDS_CHECKED_MAIL_ONE 111
#define IDS_CHECKED_MAIL_MANY 112
#define IDS_CHECKED_ADDR_ONE 113
#define IDS_CHECKED_ADDR_MANY 114
#define IDS_CHECKED_TASK_ONE 115
#define IDS_CHECKED_TASK_MANY 116
#define IDS_CHECKED_DATE_ONE 117
#define IDS_CHECKED_DATE_MANY 118
#define IDS_SENT_MAIL_ONE 120
#define IDS_SENT_MAIL_MANY 121
#define IDS_SENT_ADDR_ONE 122
#define IDS_SENT_ADDR_MANY 123
#define IDS_SENT_TASK_ONE 124
#define IDS_SENT_TASK_MANY 125
#define IDS_SENT_DATE_ONE 126
#define IDS_SENT_DATE_MANY 127
#define IDS_COMPARING_MAIL 138
#define IDS_COPY_MAIL 139
#define IDS_COMPARING_ADDR 140
#define IDS_COPY_ADDR 141
#define IDS_COMPARING_TASK 142
#define IDS_COPY_TASK 143
#define IDS_COMPARING_DATE 144
#define IDS_COPY_DATE 145
#define IDS_SERVER_UNREACHABLE 109
#define IDS_MAKE_SELECTION 152
#define IDS_TASKS 157
#define IDS_CONFIRM_EXPLANATION 238
#define IDS_SELECT_SYNC 239
#define IDS_SELECT_CONFIG 240
#define IDS_SELECT_SYNC_TEXT 241
#define IDS_SELECT_CONFIG_TEXT 242
#define IDS_SERVER_MISSING 243
#define IDS_SERVER_PROMPT 244
#define IDS_SERVER_NAME 245
#define IDS_OUTBOX 256
#define IDS_INBOX 272
#define IDS_SENT_ITEMS 273
#define IDS_DELETED_ITEMS 274
#define IDS_CALENDAR 275
#define IDS_CONTACTS 276
#define IDS_JOBS 277
#define IDS_JOBS_USER_HOLD 278
// The settings sheet's own buttons, which the common controls would label in the system's language.
#define IDS_SHEET_OK 61001
#define IDS_SHEET_CANCEL 61002
