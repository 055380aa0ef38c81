// The room picker: whose chart the view shows and whose values the labels give, the rooms' entries
// made once the rooms are loaded, and the link to the overview of every room.
#include "ui/form1.h"

#include <QUrl>

#include "base/file_io.h"
#include "ui/settings_bindings.h"

namespace aerolyn::ui {

void TForm1::setUpRooms() {
    if (m_engine.sensors.size() == 1 || m_tray.size() > 1) return;
    // Each sensor goes by the name the rooms overview gives it; the first one's is shown already.
    m_tray.setName(0, qs(m_engine.sensor_name(*m_engine.sensors.front())));
    m_ui.RoomPicker->addItem(m_tray.name(0));
    for (std::size_t i = m_tray.size(); i < m_engine.sensors.size(); ++i) {
        const Room& room = *m_engine.sensors[i];
        m_tray.add(qs(m_engine.sensor_name(room)), room.site().DataFile);
        m_captions.emplace_back();
        m_ui.RoomPicker->addItem(m_tray.name(i));
    }
    m_ui.RoomPicker->show();
    m_ui.RoomsLink->show();
    connect(m_ui.RoomPicker, &QComboBox::currentIndexChanged, this, &TForm1::RoomPickerChange);
    connect(m_ui.RoomsLink, &QLabel::linkActivated, this, &TForm1::showRoomsOverview);
    m_tray.refresh();
}

// The overview is the server's page: it follows the rooms' readings as a browser does.
void TForm1::showRoomsOverview() {
    if (!m_engine.server.active()) {
        notice(QStringLiteral("All rooms are shown once the server listens: start it first"), false);
        return;
    }
    m_ui.WebBrowser1->load(QUrl(QStringLiteral("http://127.0.0.1:%1/Rooms.htm").arg(m_engine.server.bound_port())));
}

const fs::path& TForm1::pickedChartFile() const {
    return m_engine.sensors[m_picked]->site().ChartFile;
}

const fs::path& TForm1::pickedDataFile() const {
    return m_engine.sensors[m_picked]->site().DataFile;
}

void TForm1::buildPickedRoomChart() {
    if (m_picked == 0) return;  // its callers build the first sensor's page already
    Room& room = *m_engine.sensors[m_picked];
    try {
        room.chart.lock_and_build();
    } catch (const std::exception& e) {
        notice(qs(room.setting().name + ": " + e.what()), true);
    }
}

void TForm1::RoomPickerChange(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_tray.size()) return;
    m_picked = static_cast<std::size_t>(index);
    showPickedLabels();
    if (aerolyn::file_exists(pickedChartFile()))
        loadChart(qs(pickedChartFile().string()));
    else
        notice(m_tray.name(m_picked) + QStringLiteral(" has no chart yet: no readings"), false);
}

std::optional<std::size_t> TForm1::sensorOf(const QString& room) const {
    for (std::size_t i = 0; i < m_tray.size(); ++i)
        if (qs(m_engine.sensors[i]->setting().name) == room) return i;
    return std::nullopt;
}

void TForm1::showPickedLabels() {
    const Captions& captions = m_captions[m_picked];
    // Before its first request a sensor shows the labels' start texts, as the first one does.
    m_ui.Label3->setText(captions.left.isEmpty() ? QStringLiteral("Left Axis Value") : captions.left);
    m_ui.Label3->adjustSize();
    m_ui.Label10->setText(captions.right.isEmpty() ? QStringLiteral("Right Axis Value") : captions.right);
    m_ui.Label10->adjustSize();
}

void TForm1::readingArrived(const ArrivedReading& reading) {
    const std::optional<std::size_t> sensor = sensorOf(reading.room);
    if (!sensor) return;
    m_captions[*sensor] = {reading.leftCaption, reading.rightCaption};
    if (*sensor == m_picked) showPickedLabels();
}

}  // namespace aerolyn::ui
