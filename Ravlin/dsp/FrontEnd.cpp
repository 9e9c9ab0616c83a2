/*
 * Wires the oscillator to its table and detaches it before either is destroyed.
 */
#include "Ravlin/dsp/FrontEnd.h"

CFrontEnd::CFrontEnd()
{
    m_decimator.SetRatio(4);
    m_nco.Attach(&m_table);
    m_nco.SetFrequency(0.0);
}

CFrontEnd::~CFrontEnd()
{
    m_nco.Detach();
}
