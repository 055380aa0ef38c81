// The settings controls bound to the settings store by the settings table: each row names its
// control, and its kind says which widget it is (edit field, check box, spin field, time picker).
#pragma once
#include <functional>
#include <string>

#include <QString>
#include <QWidget>

#include "settings/settings_store.h"

namespace aerolyn::ui {

// Texts are UTF-8; a settings file carried over from a single-byte code page still shows its
// accented letters (as Latin-1) instead of replacement marks.
QString qs(const std::string& s);
std::string ss(const QString& s);

// The row's control under form, if it is the widget its kind needs; null for a row the window does
// not show (or one whose control is missing).
QWidget* settingControl(QWidget* form, const SettingRow& row);

// Shows the values in the controls under form without telling the store (signals blocked).
void showSettings(QWidget* form, const Settings& values);

// Every change of a control under form goes into the store at once, in the store's encoding. A
// text that a single-byte store cannot hold turns the store's texts to UTF-8; becameUtf8 is then
// told the text.
void bindSettings(QWidget* form, SettingsStore& store, std::function<void(const QString&)> becameUtf8 = {});

}  // namespace aerolyn::ui
