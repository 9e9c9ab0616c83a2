/*
 * Creates the controls that a dialog template's build function asks for. Each control starts as a
 * child of m_window, so Qt deletes it with its parent, and those made with an id go through
 * Register, which files them with m_owner. Groups and forms take no id and just arrange what was
 * created.
 */
#include "applet/toolkit/DialogTemplate.h"
#include "applet/toolkit/Wnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

template <typename Control> Control* CDialogTemplate::Register(int id, Control* control)
{
    // Many labels can share IDC_STATIC, so it cannot identify a control and is not registered.
    if (id != IDC_STATIC)
    {
        m_owner.RegisterControl(id, control);
    }
    return control;
}

QLineEdit* CDialogTemplate::Edit(int id)
{
    return Register(id, new QLineEdit(&m_window));
}

QComboBox* CDialogTemplate::DropList(int id)
{
    auto* list = new QComboBox(&m_window);
    list->setEditable(false);
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return Register(id, list);
}

QCheckBox* CDialogTemplate::CheckBox(int id, const QString& text)
{
    return Register(id, new QCheckBox(text, &m_window));
}

QPushButton* CDialogTemplate::Button(int id, const QString& text)
{
    auto* button = new QPushButton(text, &m_window);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in an edit could
    // then press one.
    button->setAutoDefault(false);
    return Register(id, button);
}

QLabel* CDialogTemplate::Static(const QString& text, int id)
{
    return Register(id, new QLabel(text, &m_window));
}

QLabel* CDialogTemplate::Picture(int iconId, int size, int id)
{
    auto* label = new QLabel(&m_window);
    label->setPixmap(AfxLoadIconPixmap(iconId, size));
    label->setFixedSize(size, size);
    return Register(id, label);
}

QWidget* CDialogTemplate::Anchor(int id, QSize size)
{
    auto* anchor = new QWidget(&m_window);
    anchor->setFixedSize(size);
    anchor->setAttribute(Qt::WA_TransparentForMouseEvents);
    anchor->setFocusPolicy(Qt::NoFocus);
    return Register(id, anchor);
}

QGroupBox* CDialogTemplate::Group(const QString& title, QLayout* inside)
{
    auto* group = new QGroupBox(title, &m_window);
    // The group takes over the layout, and the widgets in it become the group's children instead
    // of m_window's.
    group->setLayout(inside);
    return group;
}

QFormLayout* CDialogTemplate::Form()
{
    // Created without a parent; the caller has to install it, for example through Group, to give
    // it an owner.
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

void CDialogTemplate::Row(QFormLayout* form, const QString& label, QWidget* control)
{
    form->addRow(label, control);
}
