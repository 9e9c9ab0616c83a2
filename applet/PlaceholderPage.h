#pragma once
// A page whose settings this version does not edit yet: its tab stands in
// the sheet with its title and a note, and it saves nothing.
#include "applet/toolkit/PropertyPage.h"

class CPlaceholderPage : public CPropertyPage
{
public:
    explicit CPlaceholderPage(int templateId) : CPropertyPage(templateId) {}
};
