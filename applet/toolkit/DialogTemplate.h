#pragma once
// What a dialog template's build function is handed: the window to fill and
// makers for the controls the templates use, each registered under its
// resource id. The function arranges them with Qt's layouts (group boxes,
// form rows), so a dialog grows with the font instead of using fixed dialog
// units. Styles of a template (a control disabled or hidden in the
// template) are set by the build function on the control it made.
#include "applet/toolkit/Afx.h"

#include <QSize>
#include <QString>

class CWnd;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QWidget;

class CDialogTemplate
{
public:
    CDialogTemplate(CWnd& owner, QWidget& window) : m_owner(owner), m_window(window) {}

    QWidget& Window() { return m_window; }

    // A single-line edit.
    QLineEdit* Edit(int id);
    // A drop-down list: choices only, no typing.
    QComboBox* DropList(int id);
    QCheckBox* CheckBox(int id, const QString& text);
    QPushButton* Button(int id, const QString& text);
    QLabel* Static(const QString& text, int id = IDC_STATIC);
    // A static picture: icon iconId drawn at size x size.
    QLabel* Picture(int iconId, int size, int id = IDC_STATIC);
    // A hidden control that marks a place: it takes its size in the layout
    // but draws nothing and takes no input.
    QWidget* Anchor(int id, QSize size);
    // A group box with the layout inside it.
    QGroupBox* Group(const QString& title, QLayout* inside);
    // A form of label / control rows, the labels aligned as the style wants.
    static QFormLayout* Form();
    static void Row(QFormLayout* form, const QString& label, QWidget* control);

private:
    template <typename Control> Control* Register(int id, Control* control);

    CWnd& m_owner;
    QWidget& m_window;
};
