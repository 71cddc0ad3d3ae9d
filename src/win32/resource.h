#pragma once

// Resource and command numbers; the program's own where it has them, else the
// platform's standard ones.
#define IDR_MAINFRAME 128
#define IDD_ABOUTBOX 100
#define IDD_INSTRUMENTS 130
#define IDD_TRANSPORT 131
#define IDD_REPEAT 137

#define ID_FILE_NEW 57600
#define ID_FILE_OPEN 57601
#define ID_FILE_SAVE 57603
#define ID_FILE_SAVE_AS 57604
#define ID_FILE_PRINT 57607
#define ID_FILE_MRU_FILE1 57616
#define ID_APP_ABOUT 57664
#define ID_APP_EXIT 57665
#define ID_EDIT_UNDO 57643
#define ID_EDIT_REDO 57644

// Instrument panel.
#define IDC_SET_DEFAULT 1011
#define IDC_LABEL_INSTRUMENTS_UPPER 1100
#define IDC_LABEL_VOLUME_UPPER 1101
#define IDC_LABEL_INSTRUMENTS_LOWER 1102
#define IDC_LABEL_VOLUME_LOWER 1103

// Transport panel.
#define IDC_PLAY 1003
#define IDC_STOP 1004
#define IDC_PAUSE 1005
#define IDC_CLEAR_ALL 1006
#define IDC_TEMPO_SLIDER 1016
#define IDC_TEMPO_BOX 1017
#define IDC_PERIOD_BOX 1022
#define IDC_BEATS_BOX 1029
#define IDC_MORE_BEATS 1030
#define IDC_FEWER_BEATS 1031

// Repeat dialog.
#define IDC_REPEAT_COUNT 1023
