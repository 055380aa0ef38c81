// The settings tab's rooms editor: the rooms of the settings file listed, those that are off with
// their reasons, rooms added and removed, and the changes written into the file at the close.
#include "ui/rooms_editor.h"

#include <algorithm>
#include <utility>

#include "ui/settings_bindings.h"

namespace aerolyn::ui {

RoomsEditor::RoomsEditor(Form1Layout& ui, Engine& engine, Notice notice)
    : m_ui(ui), m_engine(engine), m_notice(std::move(notice)) {}

void RoomsEditor::fill() {
    RoomsRead read;
    try {
        read = load_rooms(*m_engine.ini, m_engine.state.settings.device_id());
    } catch (const std::exception& e) {
        // Mended in the file, not here: an edit on top of an unread file could pick the wrong section.
        m_ui.RoomsBox->setEnabled(false);
        m_ui.RoomsBox->setToolTip(qs(e.what()));
        return;
    }
    m_roomList = std::move(read.rooms);
    for (const RoomSetting& room : m_roomList) m_ui.cbRooms->addItem(qs(room.name + ": " + room.device_id));
    // A room that is off is listed with the reason, so that it can be mended in the file or removed.
    QStringList problems;
    for (RoomProblem& problem : read.problems) {
        problems.push_back(qs(problem.text));
        if (problem.room.empty()) continue;
        m_ui.cbRooms->addItem(qs(problem.room + ": off"));
        m_ui.cbRooms->setItemData(m_ui.cbRooms->count() - 1, qs(problem.text), Qt::ToolTipRole);
        m_offRooms.push_back(std::move(problem));
    }
    m_ui.RoomsBox->setToolTip(problems.join(QLatin1Char('\n')));
}

void RoomsEditor::add() {
    const std::string name = m_ui.edRoomName->text().trimmed().toStdString();
    const std::string id = m_ui.edRoomDeviceID->text().trimmed().toStdString();
    std::string problem;
    if (room_folder(name).empty() || name.find_first_of("[]") != std::string::npos)
        problem = "A room's name needs a letter or a digit, and no [ or ]";
    else if (id.empty())
        problem = "A room needs the device id of its sensor";
    else if (id == m_engine.state.settings.device_id())
        problem = "That device id is the first sensor's: each sensor needs its own";
    for (const RoomSetting& room : m_roomList) {
        if (!problem.empty()) break;
        if (room_folder(room.name) == room_folder(name)) problem = "There is a room " + room.name + " already";
        else if (room.device_id == id) problem = "That device id is " + room.name + "'s: each sensor needs its own";
    }
    if (!problem.empty()) {
        m_notice(qs(problem), true);
        return;
    }
    RoomSetting room{name, room_folder(name), id};
    m_roomList.push_back(room);
    m_addedRooms.push_back(room);
    // Before the rooms that are off, which the list keeps last.
    const int at = static_cast<int>(m_roomList.size()) - 1;
    m_ui.cbRooms->insertItem(at, qs(name + ": " + id));
    m_ui.cbRooms->setCurrentIndex(at);
    m_ui.edRoomName->clear();
    m_ui.edRoomDeviceID->clear();
    m_notice(qs(name + " is added: it takes readings from the next start"), false);
}

void RoomsEditor::removePicked() {
    const int index = m_ui.cbRooms->currentIndex();
    if (index < 0) return;
    const auto at = static_cast<std::size_t>(index);
    if (at >= m_roomList.size()) {
        // A room that is off: its section goes at the close.
        if (at - m_roomList.size() >= m_offRooms.size()) return;
        m_removedRooms.push_back(m_offRooms[at - m_roomList.size()].room);
        m_offRooms.erase(m_offRooms.begin() + static_cast<std::ptrdiff_t>(at - m_roomList.size()));
        m_ui.cbRooms->removeItem(index);
        return;
    }
    const std::string name = m_roomList[at].name;
    m_roomList.erase(m_roomList.begin() + index);
    m_ui.cbRooms->removeItem(index);
    const auto added = std::find_if(m_addedRooms.begin(), m_addedRooms.end(), [&](const RoomSetting& r) { return r.name == name; });
    if (added != m_addedRooms.end())
        m_addedRooms.erase(added);
    else
        m_removedRooms.push_back(name);
}

void RoomsEditor::save() {
    for (const std::string& name : m_removedRooms) m_engine.ini->remove_section("Room " + name);
    m_removedRooms.clear();
    for (const RoomSetting& room : m_addedRooms) m_engine.ini->write_string("Room " + room.name, "DeviceID", room.device_id);
    m_addedRooms.clear();
}

}  // namespace aerolyn::ui
