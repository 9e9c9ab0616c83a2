#pragma once
// Resource ids of the configuration applet: strings, icons, dialog templates
// and the controls inside them. Code and tests find every text, icon, page
// and control by these numbers (Resources.cpp holds the tables).

// Strings.
constexpr int IDS_APPLET_NAME = 1;        // "EMWIN": the control-panel entry
constexpr int IDS_APPLET_INFO = 2;        // its description
constexpr int IDS_DATASOURCE_SERVICE = 3; // "EMWINDataSource"
constexpr int IDS_DEMOD_SERVICE = 4;      // "EMWINDemodulator"
constexpr int IDS_VERSION = 5;            // "1.1.002": the version key and the About box
constexpr int IDS_ABOUTBOX = 101;         // the system-menu item

// Icons.
constexpr int IDI_APPLET = 1000; // the control-panel entry
constexpr int IDI_SHEET = 110;   // the sheet (loaded at 64 x 64) and the About box
constexpr int IDI_SERVICE_RUNNING = 1001;
constexpr int IDI_SERVICE_STOPPED = 1002;
constexpr int IDI_SERVICE_PENDING = 1004;
constexpr int IDI_SERVICE_UNKNOWN = 1005; // not installed, or a state that cannot be told

// Dialog templates.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_DATASOURCE = 106;
constexpr int IDD_DEMOD_SERVICE = 109;
constexpr int IDD_FSK_DEMOD = 139;
constexpr int IDD_OQPSK_DEMOD = 136;
constexpr int IDD_SYMBOL_TRACK = 138;

// System-menu command of the About item.
constexpr unsigned IDM_ABOUTBOX = 0x0010;

// About box.
constexpr int IDC_VERSION = 1084;

// Both service pages: where the status icon is drawn (a hidden control).
constexpr int IDC_ICON_ANCHOR = 1006;

// Data Source Service page.
constexpr int IDC_DS_START_SERVICE = 1003;
constexpr int IDC_DS_STOP_SERVICE = 1005;
constexpr int IDC_INPUT_GAIN = 1007;
constexpr int IDC_SAMPLE_RATE = 1008;
constexpr int IDC_SAMPLE_SIZE = 1009;
constexpr int IDC_CHANNEL_COUNT = 1010;
constexpr int IDC_BUFFER_SIZE = 1011;
constexpr int IDC_DEVICE_TYPE = 1017;
constexpr int IDC_INPUT_DEVICE = 1018;
constexpr int IDC_DS_TCP_PORT = 1044;
constexpr int IDC_INPUT_FILE_NAME = 1045;

// Demodulator Service page.
constexpr int IDC_DEMOD_START_SERVICE = 1033;
constexpr int IDC_DEMOD_STOP_SERVICE = 1034;
