// The one list of settings. Everything that knows the settings walks it: the store's members and
// accessors, the settings file's load and save, the headless program's first-start file and the
// window's bindings. Adding a setting is one row here (and a control in the window, if it shows).
#pragma once

// One row per setting, in the order of the file's keys (read and written in this order):
//   TEXT   (member, key, reload, control, design, missing)
//   BOOLEAN(member, key, reload, control, design, missing)
//   INTEGER(member, key, reload, control, design, missing, range)   a spin field, kept as its text
//   TIME   (member, key, reload, control, design hour, minute, second)   missing: the time of the start
// key: in section "CO2 Sensor". reload: what reading the file again while the program runs does
// with a changed value: at_once takes it; chart takes it and rebuilds every sensor's page; mqtt
// takes it and reconnects the publisher; next_start keeps the value the program started with, and
// the key is named as waiting for a restart (the server listens on one port for its whole run).
// control: the window's control that shows it, "" for none.
// design: the control's content when the window is created, before any load. missing: what a load
// gives when the key is missing or its value does not convert. The two differ on purpose: the
// window is drawn with port "8841" and device "co2_sensor", but the load always replaces them and a
// file without the keys gives "80" and an empty device.
// The first eleven rows are the section's first keys, in the order they are written; the rows
// after them are written after those eleven, so a reader that knows only the eleven reads the
// file as before. MQTT: publishing is off while "MQTT Host" is empty; the password comes from
// "MQTT Password File" when set, else from the service's credential "mqtt-password", else from
// "MQTT Password"; "MQTT TLS" trusts the system's certificates or "MQTT CA File". Home Assistant:
// an empty "MQTT Device Name" is the chart title, an empty "MQTT Page Address" the machine's name
// and the port; "MQTT Install ID" is made when MQTT first starts, and kept in the file. "Room Name"
// names the first sensor where every sensor is listed (the overview, the tray, the picker); while
// it is empty they say "Main room".
#define AEROLYN_SETTINGS(TEXT, BOOLEAN, INTEGER, TIME)                                                  \
    TEXT(port_text, "Port", next_start, "edServerPort", "8841", "80")                                   \
    BOOLEAN(auto_start, "Auto", at_once, "cbServer", false, false)                                      \
    TEXT(device_id, "DeviceID", at_once, "edDeviceID", "co2_sensor", "")                                \
    BOOLEAN(start_minimized, "StartMinimized", at_once, "cbStartMinimized", false, false)               \
    INTEGER(trim_days, "TrimDays", at_once, "spTrimDays", 7, 7, TrimDaysRange)                          \
    TIME(trim_time, "TrimTime", at_once, "DateTimePicker1", 17, 35, 20)                                 \
    BOOLEAN(trim_data, "TrimData", at_once, "cbTrimData", false, false)                                 \
    TEXT(title, "Chart Title", chart, "edTitle", "CO2 Concentration (ppm)", "CO2 Concentration (ppm)")  \
    TEXT(left_title, "Left Axis", chart, "edLeftTitle", "CO2 (ppm)", "CO2 (ppm)")                       \
    TEXT(right_title, "Right Axis", chart, "edRightTitle", "Humidity %", "Humidity %")                  \
    INTEGER(days, "Days", chart, "spDays", 1, 1, DaysRange)                                             \
    INTEGER(alert_ppm, "AlertPPM", at_once, "", 1400, 1400, AlertPpmRange)                              \
    BOOLEAN(alert, "Alert", at_once, "", true, true)                                                    \
    TEXT(room_name, "Room Name", at_once, "", "", "")                                                   \
    TEXT(mqtt_host, "MQTT Host", mqtt, "", "", "")                                                      \
    INTEGER(mqtt_port, "MQTT Port", mqtt, "", 1883, 1883, MqttPortRange)                                \
    TEXT(mqtt_topic, "MQTT Topic", mqtt, "", "aerolyn", "aerolyn")                                      \
    TEXT(mqtt_user, "MQTT User", mqtt, "", "", "")                                                      \
    TEXT(mqtt_password, "MQTT Password", mqtt, "", "", "")                                              \
    TEXT(mqtt_password_file, "MQTT Password File", mqtt, "", "", "")                                    \
    BOOLEAN(mqtt_tls, "MQTT TLS", mqtt, "", false, false)                                               \
    TEXT(mqtt_ca_file, "MQTT CA File", mqtt, "", "", "")                                                \
    TEXT(mqtt_discovery_prefix, "MQTT Discovery Prefix", mqtt, "", "homeassistant", "homeassistant")    \
    TEXT(mqtt_device_name, "MQTT Device Name", mqtt, "", "", "")                                        \
    TEXT(mqtt_page_address, "MQTT Page Address", mqtt, "", "", "")                                      \
    TEXT(mqtt_install_id, "MQTT Install ID", mqtt, "", "", "")
