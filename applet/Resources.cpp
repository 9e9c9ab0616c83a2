#include "applet/Resources.h"
#include "applet/resource.h"
#include "applet/toolkit/DialogTemplate.h"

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

namespace
{

constexpr std::array kStrings = {
    StringResource{IDS_APPLET_NAME, "EMWIN"},
    StringResource{IDS_APPLET_INFO, "Configures EMWIN Data Source and Demodulator Parameters"},
    StringResource{IDS_DATASOURCE_SERVICE, "EMWINDataSource"},
    StringResource{IDS_DEMOD_SERVICE, "EMWINDemodulator"},
    StringResource{IDS_VERSION, "1.1.002"},
    StringResource{IDS_ABOUTBOX, "&About EMWINDemodulator..."},
};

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
    QWidget& w = d.Window();
    auto* text = new QVBoxLayout;
    text->addWidget(d.Static(QStringLiteral("EMWIN Demodulator Version 1.0")));
    text->addWidget(d.Static(QString(), IDC_VERSION));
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
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(&w);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void BuildDataSourcePage(CDialogTemplate& d)
{
    QFormLayout* input = CDialogTemplate::Form();
    QComboBox* deviceType = d.DropList(IDC_DEVICE_TYPE);
    deviceType->setEnabled(false);
    CDialogTemplate::Row(input, QStringLiteral("Device Type"), deviceType);
    CDialogTemplate::Row(input, QStringLiteral("Input Device"), d.DropList(IDC_INPUT_DEVICE));
    CDialogTemplate::Row(input, QStringLiteral("Input Gain"), d.Edit(IDC_INPUT_GAIN));
    CDialogTemplate::Row(input, QStringLiteral("Sample Rate"), d.Edit(IDC_SAMPLE_RATE));
    CDialogTemplate::Row(input, QStringLiteral("Sample Size (bits)"), d.Edit(IDC_SAMPLE_SIZE));
    CDialogTemplate::Row(input, QStringLiteral("Channel Count"), d.Edit(IDC_CHANNEL_COUNT));
    CDialogTemplate::Row(input, QStringLiteral("Buffer Size"), d.Edit(IDC_BUFFER_SIZE));
    QLineEdit* fileName = d.Edit(IDC_INPUT_FILE_NAME);
    fileName->setEnabled(false);
    fileName->setMinimumWidth(fileName->fontMetrics().averageCharWidth() * 32);
    CDialogTemplate::Row(input, QStringLiteral("Input File Name"), fileName);

    QFormLayout* comms = CDialogTemplate::Form();
    CDialogTemplate::Row(comms, QStringLiteral("TCP Port Number"), d.Edit(IDC_DS_TCP_PORT));

    auto* service = new QGridLayout;
    service->addWidget(d.Anchor(IDC_ICON_ANCHOR, QSize(32, 32)), 0, 0, 2, 1, Qt::AlignCenter);
    service->addWidget(d.Button(IDC_DS_START_SERVICE, QStringLiteral("Start Service")), 0, 1);
    service->addWidget(d.Button(IDC_DS_STOP_SERVICE, QStringLiteral("Stop Service")), 1, 1);
    service->setColumnStretch(2, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(d.Group(QStringLiteral("Communications Options"), comms));
    right->addWidget(d.Group(QStringLiteral("Data Source Service"), service));
    right->addStretch(1);
    auto* layout = new QHBoxLayout(&d.Window());
    layout->addWidget(d.Group(QStringLiteral("Input Device Configuration"), input), 3, Qt::AlignTop);
    layout->addLayout(right, 2);
}

// The pages whose settings are edited here in a later version.
void BuildPlaceholderPage(CDialogTemplate& d)
{
    auto* layout = new QVBoxLayout(&d.Window());
    QLabel* note = d.Static(QStringLiteral("These settings cannot be edited in this version."));
    note->setAlignment(Qt::AlignCenter);
    note->setEnabled(false);
    layout->addWidget(note, 1);
}

constexpr std::array kDialogs = {
    DialogResource{IDD_ABOUTBOX, "About EMWINDemodulator", BuildAboutBox},
    DialogResource{IDD_DATASOURCE, "Data Source Service", BuildDataSourcePage},
    DialogResource{IDD_DEMOD_SERVICE, "Demodulator Service", BuildPlaceholderPage},
    DialogResource{IDD_FSK_DEMOD, "FSK Demodulator Configuration", BuildPlaceholderPage},
    DialogResource{IDD_OQPSK_DEMOD, "OQPSK Demodulator Configuration", BuildPlaceholderPage},
    DialogResource{IDD_SYMBOL_TRACK, "Symbol Track Configuration", BuildPlaceholderPage},
};

} // namespace

const ResourceTable& TessaryResources()
{
    static const ResourceTable table{kStrings, kIcons, kDialogs};
    return table;
}
