// The settings tab's rooms editor: the rooms of the settings file listed, those that are off with
// their reasons, rooms added and removed, and the changes written into the file at the close. A
// room added or removed takes effect at the next start.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "core/engine.h"
#include "settings/room_settings.h"
#include "ui/form1_layout.h"

namespace aerolyn::ui {

class RoomsEditor {
public:
    using Notice = std::function<void(const QString& text, bool trouble)>;
    // notice: where a refused addition and an added room are told.
    RoomsEditor(Form1Layout& ui, Engine& engine, Notice notice);
    RoomsEditor(const RoomsEditor&) = delete;
    RoomsEditor& operator=(const RoomsEditor&) = delete;

    // The rooms from the file, those that are off last with their reasons; the box is disabled
    // when the file cannot be read.
    void fill();
    // The name and device id typed in, as a room to add: refused with a notice when the name has
    // no letter or digit, or holds [ or ], when the id is missing, or when either is taken.
    void add();
    // The room picked in the list; a room that is off goes too.
    void removePicked();
    // The rooms added and removed, into the file; the other sections stay.
    void save();

private:
    Form1Layout& m_ui;
    Engine& m_engine;
    Notice m_notice;
    std::vector<RoomSetting> m_roomList, m_addedRooms;  // the list's, and its additions
    std::vector<std::string> m_removedRooms;            // names whose sections the save takes out
    std::vector<RoomProblem> m_offRooms;                // listed after m_roomList, with their reasons
};

}  // namespace aerolyn::ui
