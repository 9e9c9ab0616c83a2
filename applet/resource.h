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
constexpr int IDC_INPUT_TCP_PORT = 1046;   // "TCPPortNumber" of the data source client
constexpr int IDC_DATA_SOURCE_HOST = 1047; // "DataSourceHostName"
constexpr int IDC_SIGNAL_FORMAT = 1048;
constexpr int IDC_COM_PORT = 1049;
constexpr int IDC_OUTPUT_TCP_PORT = 1050; // "TCP Port" of the decoded-data server
constexpr int IDC_SERVER_IP_BIND = 1051;
constexpr int IDC_SEARCH_THRESH = 1052;
constexpr int IDC_CHECK_THRESH = 1053;
constexpr int IDC_CHECK_FRAMES = 1054;
constexpr int IDC_FLYWHEEL_FRAMES = 1055;
constexpr int IDC_RAW_TCP_PORT = 1056;
constexpr int IDC_RAW_SOURCE_HOST = 1057;
constexpr int IDC_PACKET_SIZE = 1058;
constexpr int IDC_TEST_POINT = 1059;
constexpr int IDC_BITS_PER_SYMBOL = 1060;
constexpr int IDC_HARD_DECISIONS = 1085;
constexpr int IDC_RAW_ENABLE = 1086;
constexpr int IDC_DEBUG_DUMP = 1087;
constexpr int IDC_IQ_INPUT = 1088;

// Both demodulator pages: the front end and signal conditioning.
constexpr int IDC_CT_DECIMATION = 1021;
constexpr int IDC_FE_SAMPLE_RATE = 1067;
constexpr int IDC_FE_SIGNAL_PRESENT = 1068;
constexpr int IDC_FE_SIDE_LOBE = 1069;
constexpr int IDC_FE_AGC_GAIN = 1070;
constexpr int IDC_FE_DECIMATION = 1071;
constexpr int IDC_FE_TUNER_FREQUENCY = 1072;
constexpr int IDC_CT_LPF_ENABLE = 1074;

// FSK Demodulator Configuration page.
constexpr int IDC_CT_SIGNAL_PRESENT = 1098;
constexpr int IDC_FSK_LOW_FILTER_BANK = 1099;
constexpr int IDC_FSK_HIGH_FILTER_BANK = 1100;
constexpr int IDC_CT_LOW_FILTER_BANK = 1101;
constexpr int IDC_CT_HIGH_FILTER_BANK = 1102;
constexpr int IDC_FSK_LPF_ENABLE = 1103;
constexpr int IDC_CT_INPUT_SELECT = 1104;
constexpr int IDC_FSK_ACQ_LEAD = 1106;
constexpr int IDC_FSK_ACQ_LAG = 1107;
constexpr int IDC_FSK_TRK_LEAD = 1108;
constexpr int IDC_FSK_TRK_LAG = 1109;
constexpr int IDC_FSK_MIN_FREQ = 1110;
constexpr int IDC_FSK_MAX_FREQ = 1111;
constexpr int IDC_FSK_SWEEP_RATE = 1112;
constexpr int IDC_FSK_ENABLE_CT = 1113;
constexpr int IDC_FSK_DELTA_F = 1115;

// OQPSK Demodulator Configuration page.
constexpr int IDC_OQPSK_ERROR_THRESHOLD = 1058;
constexpr int IDC_OQPSK_VERIFY_INTERVAL = 1059;
constexpr int IDC_OQPSK_FALSE_LOCK_THRESHOLD = 1061;
constexpr int IDC_OQPSK_ERROR_TIME = 1063;
constexpr int IDC_OQPSK_FALSE_LOCK_TIME = 1065;
constexpr int IDC_OQPSK_SEARCH_HOLDOFF = 1066;
constexpr int IDC_CT_LPF_SELECTION = 1073;
constexpr int IDC_OQPSK_ACQ_LEAD = 1075;
constexpr int IDC_OQPSK_ACQ_LAG = 1076;
constexpr int IDC_OQPSK_TRK_LEAD = 1077;
constexpr int IDC_OQPSK_TRK_LAG = 1078;
constexpr int IDC_OQPSK_MIN_FREQ = 1079;
constexpr int IDC_OQPSK_MAX_FREQ = 1080;
constexpr int IDC_OQPSK_SWEEP_RATE = 1081;
constexpr int IDC_OQPSK_ENABLE_CT = 1082;
constexpr int IDC_OQPSK_AUTO_THRESHOLD = 1083;
constexpr int IDC_OQPSK_NOISE_BANDWIDTH = 1084;

// Symbol Track Configuration page (both formats).
constexpr int IDC_ST_ACQ_LEAD = 1012;
constexpr int IDC_ST_ACQ_LAG = 1014;
constexpr int IDC_ST_ENABLE = 1049;
constexpr int IDC_ST_FILTER_BANK = 1050;
constexpr int IDC_ST_LPF_ENABLE = 1051;
constexpr int IDC_ST_TRK_LEAD = 1052;
constexpr int IDC_ST_TRK_LAG = 1053;
constexpr int IDC_ST_SWEEP_RATE = 1054;
constexpr int IDC_ST_MAX_RATE = 1055;
constexpr int IDC_ST_MIN_RATE = 1056;
constexpr int IDC_ST_NOMINAL_RATE = 1057;
constexpr int IDC_ST_ERROR_THRESHOLD = 1058;
constexpr int IDC_ST_ERROR_TIME = 1060;
constexpr int IDC_ST_RESAMPLER_CUTOFF = 1062;
constexpr int IDC_ST_CUTOFF_TRANSITION = 1064;
