// The CO2 bands and the alert's rise and fall.
#include "ui/co2_alert.h"

namespace aerolyn::ui {

Co2Band co2Band(float ppm) { return static_cast<Co2Band>(chart::co2_band(ppm)); }

Co2Alert::Change Co2Alert::update(float ppm, int alertPpm) {
    if (!m_high && ppm >= static_cast<float>(alertPpm)) {
        m_high = true;
        return Change::rose;
    }
    if (m_high && ppm <= static_cast<float>(alertPpm - HysteresisPpm)) {
        m_high = false;
        return Change::fell;
    }
    return Change::none;
}

}  // namespace aerolyn::ui
