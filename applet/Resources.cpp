/*
 * Holds the applet's texts, icon paths and dialog layouts and hands them out as one table keyed by
 * resource id. Each dialog has a builder that creates its controls through the CDialogTemplate it
 * is given, arranges them in nested Qt layouts and installs the outermost on the dialog's window.
 * Small helpers build the parts that recur, such as number fields, lag and lead grids, and service
 * buttons. The control ids are the link to the page classes, whose exchanges find the controls by
 * them, so an id changed here has to change there too.
 */
#include "applet/Resources.h"
#include "applet/resource.h"
#include "applet/toolkit/DialogTemplate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <initializer_list>

namespace
{

// The element type and the length are deduced, so every entry has to be a StringResource and a new
// text needs no count. The ampersand in the last text marks the access key of the menu entry.
constexpr std::array kStrings = {
    StringResource{IDS_APPLET_NAME, "EMWIN"},
    StringResource{IDS_APPLET_INFO, "Configures EMWIN Data Source and Demodulator Parameters"},
    StringResource{IDS_DATASOURCE_SERVICE, "EMWINDataSource"},
    StringResource{IDS_DEMOD_SERVICE, "EMWINDemodulator"},
    StringResource{IDS_VERSION, "1.1.002"},
    StringResource{IDS_ABOUTBOX, "&About EMWINDemodulator..."},
};

// The leading ":/" makes these paths of Qt's resource system: the files have to be registered
// there under the same names, or the icons come out empty. Two ids may share one file, as the
// first two do.
constexpr std::array kIcons = {
    IconResource{IDI_APPLET, ":/tessary/icons/emwin.svg"},
    IconResource{IDI_SHEET, ":/tessary/icons/emwin.svg"},
    IconResource{IDI_SERVICE_RUNNING, ":/tessary/icons/running.svg"},
    IconResource{IDI_SERVICE_STOPPED, ":/tessary/icons/stopped.svg"},
    IconResource{IDI_SERVICE_PENDING, ":/tessary/icons/pending.svg"},
    IconResource{IDI_SERVICE_UNKNOWN, ":/tessary/icons/unknown.svg"},
};

void BuildAboutBox(CDialogTemplate& d)
{
    // A layout made without a parent, like those below, gets its owner when it is added to
    // another; only the outermost one is constructed on the window itself.
    QWidget& w = d.Window();
    auto* text = new QVBoxLayout;
    text->addWidget(d.Static(QStringLiteral("EMWIN Demodulator Version 1.0")));
    // Starts empty and carries an id, so that the text can be filled in once the dialog exists.
    text->addWidget(d.Static(QString(), IDC_VERSION));
    // Spacing is taken from the font, here half a line, so the proportions hold at other font
    // sizes.
    text->addSpacing(w.fontMetrics().height() / 2);
    text->addWidget(d.Static(QStringLiteral("Tarvel Systems")));
    text->addWidget(d.Static(QStringLiteral("Receiver for the EMWIN weather broadcast")));
    auto* top = new QHBoxLayout;
    top->addWidget(d.Picture(IDI_SHEET, 64), 0, Qt::AlignTop);
    top->addSpacing(w.fontMetrics().averageCharWidth() * 2);
    top->addLayout(text, 1);
    QPushButton* ok = d.Button(IDOK, QStringLiteral("OK"));
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    // The stretch before the button takes the spare width and pushes OK to the right edge.
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(&w);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // Ties the dialog to its layout's preferred size: the user cannot resize it, and it grows by
    // itself when the version text is set.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The status icon and the two buttons of a service page.
QGridLayout* ServiceButtons(CDialogTemplate& d, int startId, int stopId)
{
    // Returned without a parent; the caller has to put it into a group, which takes it over.
    auto* service = new QGridLayout;
    // The anchor spans both button rows, so the icon is centred beside the pair. It reserves 32 by
    // 32 pixels for the status picture.
    service->addWidget(d.Anchor(IDC_ICON_ANCHOR, QSize(32, 32)), 0, 0, 2, 1, Qt::AlignCenter);
    service->addWidget(d.Button(startId, QStringLiteral("Start Service")), 0, 1);
    service->addWidget(d.Button(stopId, QStringLiteral("Stop Service")), 1, 1);
    // Column 2 holds nothing and takes all the spare width, which keeps the icon and the buttons
    // together at the left.
    service->setColumnStretch(2, 1);
    return service;
}

void BuildDataSourcePage(CDialogTemplate& d)
{
    QFormLayout* input = CDialogTemplate::Form();
    QComboBox* deviceType = d.DropList(IDC_DEVICE_TYPE);
    // Shown for information only: the user cannot choose another type through this list.
    deviceType->setEnabled(false);
    CDialogTemplate::Row(input, QStringLiteral("Device Type"), deviceType);
    CDialogTemplate::Row(input, QStringLiteral("Input Device"), d.DropList(IDC_INPUT_DEVICE));
    CDialogTemplate::Row(input, QStringLiteral("Input Gain"), d.Edit(IDC_INPUT_GAIN));
    CDialogTemplate::Row(input, QStringLiteral("Sample Rate"), d.Edit(IDC_SAMPLE_RATE));
    CDialogTemplate::Row(input, QStringLiteral("Sample Size (bits)"), d.Edit(IDC_SAMPLE_SIZE));
    CDialogTemplate::Row(input, QStringLiteral("Channel Count"), d.Edit(IDC_CHANNEL_COUNT));
    CDialogTemplate::Row(input, QStringLiteral("Buffer Size"), d.Edit(IDC_BUFFER_SIZE));
    QLineEdit* fileName = d.Edit(IDC_INPUT_FILE_NAME);
    // Disabled when built, so the field takes no typing unless other code enables it.
    fileName->setEnabled(false);
    // Room for about 32 average characters of a path. It is a minimum, so the field still widens
    // with the page.
    fileName->setMinimumWidth(fileName->fontMetrics().averageCharWidth() * 32);
    CDialogTemplate::Row(input, QStringLiteral("Input File Name"), fileName);

    QFormLayout* comms = CDialogTemplate::Form();
    CDialogTemplate::Row(comms, QStringLiteral("TCP Port Number"), d.Edit(IDC_DS_TCP_PORT));

    QGridLayout* service = ServiceButtons(d, IDC_DS_START_SERVICE, IDC_DS_STOP_SERVICE);

    auto* right = new QVBoxLayout;
    right->addWidget(d.Group(QStringLiteral("Communications Options"), comms));
    right->addWidget(d.Group(QStringLiteral("Data Source Service"), service));
    // Takes the spare height below the groups, which would otherwise be stretched to fill the
    // column.
    right->addStretch(1);
    auto* layout = new QHBoxLayout(&d.Window());
    // The factors 3 here and 2 below share out the width in that ratio. The top alignment keeps
    // the group at its natural height when the right column is taller.
    layout->addWidget(d.Group(QStringLiteral("Input Device Configuration"), input), 3, Qt::AlignTop);
    layout->addLayout(right, 2);
}

// An edit as narrow as a number of about eight digits needs.
QLineEdit* NumberEdit(CDialogTemplate& d, int id)
{
    QLineEdit* edit = d.Edit(id);
    // Ten average character widths leave a margin for a sign, a decimal point and the frame. Only
    // the minimum is set, so a form can still widen the edit, and longer numbers can be typed.
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 10);
    return edit;
}

// Rows of edits below two column heads, "Lag" and "Lead", as the gain
// settings of the tracking loops are laid out.
struct GainRow
{
    // Read as UTF-8 when the label is made. The pointer is used only while the grid is being
    // built, and the callers here pass literals.
    const char* label;
    int lagId;
    int leadId;
};

QGridLayout* LagLeadGrid(CDialogTemplate& d, std::initializer_list<GainRow> rows)
{
    auto* grid = new QGridLayout;
    grid->addWidget(d.Static(QStringLiteral("Lag")), 0, 1, Qt::AlignCenter);
    grid->addWidget(d.Static(QStringLiteral("Lead")), 0, 2, Qt::AlignCenter);
    // Row 0 holds the column heads, so the settings start at 1. Column 0 has no head because it
    // carries the labels.
    int row = 1;
    for (const GainRow& r : rows)
    {
        grid->addWidget(d.Static(QString::fromUtf8(r.label)), row, 0);
        grid->addWidget(NumberEdit(d, r.lagId), row, 1);
        grid->addWidget(NumberEdit(d, r.leadId), row, 2);
        ++row;
    }
    // Handed back without a parent so that the caller can append rows with GridRow before placing
    // it in a page.
    return grid;
}

// A row below the lag / lead rows: its edit spans both columns.
void GridRow(CDialogTemplate& d, QGridLayout* grid, const QString& label, int id)
{
    // Has to be read before the label is added, which itself makes the grid grow. After a
    // LagLeadGrid of two settings the rows 0 to 2 are in use, so the first call gets row 3 and the
    // next one row 4.
    const int row = grid->rowCount();
    grid->addWidget(d.Static(label), row, 0);
    // The last two arguments are the spans: one row high and two columns wide, from the Lag column
    // through the Lead column.
    grid->addWidget(NumberEdit(d, id), row, 1, 1, 2);
}

// A form row of a check box, aligned with the fields above it.
void CheckRow(CDialogTemplate& d, QFormLayout* form, int id, const QString& text)
{
    // The empty label keeps the box in the field column; the box carries its own text.
    CDialogTemplate::Row(form, QString(), d.CheckBox(id, text));
}

void BuildDemodServicePage(CDialogTemplate& d)
{
    QFormLayout* input = CDialogTemplate::Form();
    QLineEdit* host = d.Edit(IDC_DATA_SOURCE_HOST);
    host->setMinimumWidth(host->fontMetrics().averageCharWidth() * 24);
    CDialogTemplate::Row(input, QStringLiteral("Data Source Host"), host);
    // This label appears again under the output options. The two ports differ in their ids alone,
    // so swapping the ids would exchange the settings without any visible sign.
    CDialogTemplate::Row(input, QStringLiteral("TCP Port Number"), NumberEdit(d, IDC_INPUT_TCP_PORT));
    CDialogTemplate::Row(input, QStringLiteral("Signal Format"), NumberEdit(d, IDC_SIGNAL_FORMAT));
    CheckRow(d, input, IDC_IQ_INPUT, QStringLiteral("IQ Input"));

    QFormLayout* output = CDialogTemplate::Form();
    CDialogTemplate::Row(output, QStringLiteral("Server IP Bind"), d.Edit(IDC_SERVER_IP_BIND));
    CDialogTemplate::Row(output, QStringLiteral("COM Port Number"), NumberEdit(d, IDC_COM_PORT));
    CDialogTemplate::Row(output, QStringLiteral("TCP Port Number"), NumberEdit(d, IDC_OUTPUT_TCP_PORT));
    CDialogTemplate::Row(output, QStringLiteral("Packet Size"), NumberEdit(d, IDC_PACKET_SIZE));
    CDialogTemplate::Row(output, QStringLiteral("Test Point"), NumberEdit(d, IDC_TEST_POINT));
    CheckRow(d, output, IDC_DEBUG_DUMP, QStringLiteral("DebugDump"));

    QFormLayout* raw = CDialogTemplate::Form();
    CDialogTemplate::Row(raw, QStringLiteral("RAW Source Host"), d.Edit(IDC_RAW_SOURCE_HOST));
    CDialogTemplate::Row(raw, QStringLiteral("RAW TCP Port"), NumberEdit(d, IDC_RAW_TCP_PORT));
    CDialogTemplate::Row(raw, QStringLiteral("Bits Per Symbol"), NumberEdit(d, IDC_BITS_PER_SYMBOL));
    CheckRow(d, raw, IDC_HARD_DECISIONS, QStringLiteral("Hard Decisions"));
    CheckRow(d, raw, IDC_RAW_ENABLE, QStringLiteral("Enable"));

    QFormLayout* sync = CDialogTemplate::Form();
    CDialogTemplate::Row(sync, QStringLiteral("Search Thresh"), NumberEdit(d, IDC_SEARCH_THRESH));
    CDialogTemplate::Row(sync, QStringLiteral("Check Thresh"), NumberEdit(d, IDC_CHECK_THRESH));
    CDialogTemplate::Row(sync, QStringLiteral("Check Frames"), NumberEdit(d, IDC_CHECK_FRAMES));
    CDialogTemplate::Row(sync, QStringLiteral("Flywheel Frames"), NumberEdit(d, IDC_FLYWHEEL_FRAMES));

    auto* left = new QVBoxLayout;
    left->addWidget(d.Group(QStringLiteral("Input Options"), input));
    left->addWidget(d.Group(QStringLiteral("Output Options"), output));
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(d.Group(QStringLiteral("Raw Symbol Output"), raw));
    right->addWidget(d.Group(QStringLiteral("Frame Sync Settings"), sync));
    // The same icon and button block as on the data source page, with this service's own button
    // ids. The icon anchor's id is the same on both pages, so it has to be looked up within one
    // dialog.
    right->addWidget(d.Group(QStringLiteral("Demodulator Service"),
                             ServiceButtons(d, IDC_DEMOD_START_SERVICE, IDC_DEMOD_STOP_SERVICE)));
    right->addStretch(1);
    auto* layout = new QHBoxLayout(&d.Window());
    // Equal factors give both columns the same share of the width, whatever their contents.
    layout->addLayout(left, 1);
    layout->addLayout(right, 1);
}

// The front end's rows both demodulator pages share, Sample Rate first.
QFormLayout* FrontEndForm(CDialogTemplate& d, QLineEdit*& decimation)
{
    QFormLayout* form = CDialogTemplate::Form();
    CDialogTemplate::Row(form, QStringLiteral("Sample Rate"), NumberEdit(d, IDC_FE_SAMPLE_RATE));
    // Handed out through the reference because the OQPSK page disables this edit, while the FSK
    // page leaves it open.
    decimation = NumberEdit(d, IDC_FE_DECIMATION);
    CDialogTemplate::Row(form, QStringLiteral("Decimation Ratio"), decimation);
    CDialogTemplate::Row(form, QStringLiteral("Tuner Frequency"), NumberEdit(d, IDC_FE_TUNER_FREQUENCY));
    CDialogTemplate::Row(form, QStringLiteral("AGC Gain"), NumberEdit(d, IDC_FE_AGC_GAIN));
    CDialogTemplate::Row(form, QStringLiteral("Side Lobe Ratio"), NumberEdit(d, IDC_FE_SIDE_LOBE));
    CDialogTemplate::Row(form, QStringLiteral("Signal Present Threshold"),
                         NumberEdit(d, IDC_FE_SIGNAL_PRESENT));
    // The caller may append rows of its own, as the OQPSK page does; they come below the shared
    // ones.
    return form;
}

QFormLayout* FrequencyForm(CDialogTemplate& d, int minId, int maxId, int rateId)
{
    QFormLayout* form = CDialogTemplate::Form();
    // The three ids are plain integers, so a call that mixes up their order still compiles and
    // binds the fields to the wrong settings. Every caller has to pass minimum, maximum and rate
    // in that order.
    CDialogTemplate::Row(form, QStringLiteral("Minimum"), NumberEdit(d, minId));
    CDialogTemplate::Row(form, QStringLiteral("Maximum"), NumberEdit(d, maxId));
    CDialogTemplate::Row(form, QStringLiteral("Rate"), NumberEdit(d, rateId));
    return form;
}

void BuildFskDemodPage(CDialogTemplate& d)
{
    // Required by FrontEndForm but not used any further here, since the ratio can be edited on
    // this page.
    QLineEdit* decimation = nullptr;
    QFormLayout* frontEnd = FrontEndForm(d, decimation);

    QFormLayout* conditioning = CDialogTemplate::Form();
    // Both this group and the symbol settings have an "Enable LPF" box and high and low filter
    // banks. The ids tell them apart: IDC_CT_ here, IDC_FSK_ there.
    CheckRow(d, conditioning, IDC_CT_LPF_ENABLE, QStringLiteral("Enable LPF"));
    CheckRow(d, conditioning, IDC_CT_INPUT_SELECT, QStringLiteral("Input Select Enable"));
    CDialogTemplate::Row(conditioning, QStringLiteral("Decimation Ratio"), NumberEdit(d, IDC_CT_DECIMATION));
    CDialogTemplate::Row(conditioning, QStringLiteral("High Filter Bank"),
                         NumberEdit(d, IDC_CT_HIGH_FILTER_BANK));
    CDialogTemplate::Row(conditioning, QStringLiteral("Low Filter Bank"),
                         NumberEdit(d, IDC_CT_LOW_FILTER_BANK));
    CDialogTemplate::Row(conditioning, QStringLiteral("Signal Present Threshold"),
                         NumberEdit(d, IDC_CT_SIGNAL_PRESENT));

    auto* carrier = new QVBoxLayout;
    carrier->addWidget(d.CheckBox(IDC_FSK_ENABLE_CT, QStringLiteral("Enable Carrier Tracker")));
    // In each entry the lag id comes before the lead id, matching the order of the columns.
    carrier->addWidget(d.Group(QStringLiteral("Gain Settings"),
                               LagLeadGrid(d, {{"Acq", IDC_FSK_ACQ_LAG, IDC_FSK_ACQ_LEAD},
                                               {"Track", IDC_FSK_TRK_LAG, IDC_FSK_TRK_LEAD}})));
    carrier->addWidget(d.Group(QStringLiteral("Frequency Settings"),
                               FrequencyForm(d, IDC_FSK_MIN_FREQ, IDC_FSK_MAX_FREQ, IDC_FSK_SWEEP_RATE)));

    QFormLayout* symbol = CDialogTemplate::Form();
    CheckRow(d, symbol, IDC_FSK_LPF_ENABLE, QStringLiteral("Enable LPF"));
    CDialogTemplate::Row(symbol, QStringLiteral("FSK Delta F"), NumberEdit(d, IDC_FSK_DELTA_F));
    CDialogTemplate::Row(symbol, QStringLiteral("High Filter Bank"), NumberEdit(d, IDC_FSK_HIGH_FILTER_BANK));
    CDialogTemplate::Row(symbol, QStringLiteral("Low Filter Bank"), NumberEdit(d, IDC_FSK_LOW_FILTER_BANK));

    auto* left = new QVBoxLayout;
    left->addWidget(d.Group(QStringLiteral("Front End Control"), frontEnd));
    left->addWidget(d.Group(QStringLiteral("Signal Conditioning"), conditioning));
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(d.Group(QStringLiteral("Carrier Track Settings"), carrier));
    right->addWidget(d.Group(QStringLiteral("FSK Symbol Settings"), symbol));
    right->addStretch(1);
    auto* layout = new QHBoxLayout(&d.Window());
    layout->addLayout(left, 1);
    layout->addLayout(right, 1);
}

void BuildOqpskDemodPage(CDialogTemplate& d)
{
    QLineEdit* decimation = nullptr;
    QFormLayout* frontEnd = FrontEndForm(d, decimation);
    // The front end decimates by 1 whatever is stored: not for editing.
    decimation->setEnabled(false);
    // Appended to the shared form, so the two settings that only this page has stand below the
    // common front end rows.
    CDialogTemplate::Row(frontEnd, QStringLiteral("A/D BW (Hz)"), NumberEdit(d, IDC_OQPSK_NOISE_BANDWIDTH));
    CheckRow(d, frontEnd, IDC_OQPSK_AUTO_THRESHOLD, QStringLiteral("Auto Adjust Thresholds"));

    QFormLayout* conditioning = CDialogTemplate::Form();
    CheckRow(d, conditioning, IDC_CT_LPF_ENABLE, QStringLiteral("Enable LPF"));
    CDialogTemplate::Row(conditioning, QStringLiteral("Filter Bank"), NumberEdit(d, IDC_CT_LPF_SELECTION));
    CDialogTemplate::Row(conditioning, QStringLiteral("Decimation Ratio"), NumberEdit(d, IDC_CT_DECIMATION));

    auto* pll = new QVBoxLayout;
    pll->addWidget(d.CheckBox(IDC_OQPSK_ENABLE_CT, QStringLiteral("Enable Carrier Tracker")));
    // Kept in a variable, unlike on the FSK page, because two more rows are added before the grid
    // is placed.
    QGridLayout* gains = LagLeadGrid(d, {{"Acquisition", IDC_OQPSK_ACQ_LAG, IDC_OQPSK_ACQ_LEAD},
                                         {"Track", IDC_OQPSK_TRK_LAG, IDC_OQPSK_TRK_LEAD}});
    GridRow(d, gains, QStringLiteral("Search Holdoff"), IDC_OQPSK_SEARCH_HOLDOFF);
    GridRow(d, gains, QStringLiteral("Verify Interval"), IDC_OQPSK_VERIFY_INTERVAL);
    // Added as a bare layout, without a group box of its own: the gains stand directly below the
    // check box in the carrier group.
    pll->addLayout(gains);

    QFormLayout* error = CDialogTemplate::Form();
    CDialogTemplate::Row(error, QStringLiteral("Integration Time"), NumberEdit(d, IDC_OQPSK_ERROR_TIME));
    CDialogTemplate::Row(error, QStringLiteral("Threshold"), NumberEdit(d, IDC_OQPSK_ERROR_THRESHOLD));
    // Has the same two labels as the form above. Only the group title tells the user which is
    // which, so each form has to end up under its own title.
    QFormLayout* falseLock = CDialogTemplate::Form();
    CDialogTemplate::Row(falseLock, QStringLiteral("Integration Time"),
                         NumberEdit(d, IDC_OQPSK_FALSE_LOCK_TIME));
    CDialogTemplate::Row(falseLock, QStringLiteral("Threshold"),
                         NumberEdit(d, IDC_OQPSK_FALSE_LOCK_THRESHOLD));

    auto* left = new QVBoxLayout;
    left->addWidget(d.Group(QStringLiteral("Front End Control"), frontEnd));
    left->addWidget(d.Group(QStringLiteral("Signal Conditioning"), conditioning));
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(d.Group(QStringLiteral("Frequency Settings"),
                             FrequencyForm(d, IDC_OQPSK_MIN_FREQ, IDC_OQPSK_MAX_FREQ,
                                           IDC_OQPSK_SWEEP_RATE)));
    right->addWidget(d.Group(QStringLiteral("Carrier PLL Settings"), pll));
    // Puts the two short groups side by side, so that together they take the height of one.
    auto* errors = new QHBoxLayout;
    errors->addWidget(d.Group(QStringLiteral("Error Settings"), error));
    errors->addWidget(d.Group(QStringLiteral("False Lock Settings"), falseLock));
    right->addLayout(errors);
    right->addStretch(1);
    auto* layout = new QHBoxLayout(&d.Window());
    layout->addLayout(left, 1);
    layout->addLayout(right, 1);
}

void BuildSymbolTrackPage(CDialogTemplate& d)
{
    // One builder serves both symbol tracker pages, so nothing here may depend on the format. The
    // pages differ only in the group that each of them loads.
    QGridLayout* gains = LagLeadGrid(d, {{"Acquisition", IDC_ST_ACQ_LAG, IDC_ST_ACQ_LEAD},
                                         {"Track", IDC_ST_TRK_LAG, IDC_ST_TRK_LEAD}});
    GridRow(d, gains, QStringLiteral("Error Threshold"), IDC_ST_ERROR_THRESHOLD);
    GridRow(d, gains, QStringLiteral("Error Integration Time"), IDC_ST_ERROR_TIME);

    QFormLayout* filter = CDialogTemplate::Form();
    CheckRow(d, filter, IDC_ST_LPF_ENABLE, QStringLiteral("Enable LPF"));
    CDialogTemplate::Row(filter, QStringLiteral("Filter Bank"), NumberEdit(d, IDC_ST_FILTER_BANK));
    // A fraction of the sample rate, not a frequency in Hz like the rates in the other column.
    // That is why a new sample rate changes this field while the rates keep their values.
    CDialogTemplate::Row(filter, QStringLiteral("Resampler Cutoff"), NumberEdit(d, IDC_ST_RESAMPLER_CUTOFF));
    CDialogTemplate::Row(filter, QStringLiteral("Cutoff Transition"), NumberEdit(d, IDC_ST_CUTOFF_TRANSITION));

    QFormLayout* rates = CDialogTemplate::Form();
    CheckRow(d, rates, IDC_ST_ENABLE, QStringLiteral("Enable Symbol Tracker"));
    // The nominal rate stands first for the user, although the page exchanges it after the minimum
    // and maximum. The order of the rows has no effect on the order of the exchange.
    CDialogTemplate::Row(rates, QStringLiteral("Symbol Rate"), NumberEdit(d, IDC_ST_NOMINAL_RATE));
    CDialogTemplate::Row(rates, QStringLiteral("Minimum"), NumberEdit(d, IDC_ST_MIN_RATE));
    CDialogTemplate::Row(rates, QStringLiteral("Maximum"), NumberEdit(d, IDC_ST_MAX_RATE));
    CDialogTemplate::Row(rates, QStringLiteral("Sweep Rate"), NumberEdit(d, IDC_ST_SWEEP_RATE));

    auto* left = new QVBoxLayout;
    left->addWidget(d.Group(QStringLiteral("Symbol Track Gain Settings"), gains));
    left->addWidget(d.Group(QStringLiteral("Matched Filter Settings"), filter));
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(d.Group(QStringLiteral("Symbol Rate Settings"), rates));
    right->addStretch(1);
    auto* layout = new QHBoxLayout(&d.Window());
    layout->addLayout(left, 1);
    layout->addLayout(right, 1);
}

// Stands after the builders because it takes their addresses. Each entry joins a dialog's id with
// its title and the function that fills it, so a new dialog needs a builder above and a line here.
constexpr std::array kDialogs = {
    DialogResource{IDD_ABOUTBOX, "About EMWINDemodulator", BuildAboutBox},
    DialogResource{IDD_DATASOURCE, "Data Source Service", BuildDataSourcePage},
    DialogResource{IDD_DEMOD_SERVICE, "Demodulator Service", BuildDemodServicePage},
    DialogResource{IDD_FSK_DEMOD, "FSK Demodulator Configuration", BuildFskDemodPage},
    DialogResource{IDD_OQPSK_DEMOD, "OQPSK Demodulator Configuration", BuildOqpskDemodPage},
    DialogResource{IDD_SYMBOL_TRACK, "Symbol Track Configuration", BuildSymbolTrackPage},
};

} // namespace

const ResourceTable& TessaryResources()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. The arrays it is made from have static storage and last just as long.
    static const ResourceTable table{kStrings, kIcons, kDialogs};
    return table;
}
