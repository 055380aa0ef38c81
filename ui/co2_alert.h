// The CO2 bands the chart page draws (good, fair, poor) and the alert that tells the user once
// when the air has got poor and once when it is better again.
#pragma once

#include "chart/co2_bands.h"

namespace aerolyn::ui {

// The bands of chart::Co2Bands, in their order.
enum class Co2Band { good, fair, poor };
static_assert(chart::Co2Bands.size() == 3 && chart::Co2Bands[0].name == "good" && chart::Co2Bands[1].name == "fair" &&
              chart::Co2Bands[2].name == "poor");

Co2Band co2Band(float ppm);

class Co2Alert {
public:
    // How far below the alert level CO2 must fall to count as back down, so that a value
    // wavering around the level does not notify at every reading.
    static constexpr int HysteresisPpm = 100;

    enum class Change { none, rose, fell };

    // rose: the first value at or above alertPpm since the start or since the last fall; fell:
    // the first value at or below alertPpm - HysteresisPpm after a rise.
    Change update(float ppm, int alertPpm);
    bool high() const { return m_high; }

private:
    bool m_high = false;
};

}  // namespace aerolyn::ui
