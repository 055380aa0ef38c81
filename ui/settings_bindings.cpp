// Walks the settings table and finds each row's control by its object name.
#include "ui/settings_bindings.h"

#include <algorithm>
#include <memory>

#include <QCheckBox>
#include <QLineEdit>
#include <QStringDecoder>
#include <QTimeEdit>

#include "ui/spin_field.h"

namespace aerolyn::ui {

// Moves values between the settings controls and the store, with the settings table deciding which
// widget and which Settings member belong together. showSettings writes values into the controls
// with signals blocked; bindSettings connects the controls' change signals to the store. Stored
// bytes become display text here: they are read as UTF-8, and if the decoder reports an error the
// whole text is reread as Latin-1, so a byte E4 followed by "l" shows as "äl". In the other
// direction, storedText picks the encoding.
QString qs(const std::string& s) {
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
    if (utf8.hasError()) return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
    return text;
}

std::string ss(const QString& s) { return s.toStdString(); }

namespace {

// Tests UTF-16 units, so a character outside the basic plane fails through its surrogates, which
// lie above 0xFF. Empty text fits.
bool fitsLatin1(const QString& t) {
    return std::all_of(t.begin(), t.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

// Encodes text for the store and may switch the store's encoding on the way. In a Latin-1 store
// "é" becomes the single byte E9, while "€" (U+20AC) does not fit, so the store turns to UTF-8 and
// the result is E2 82 AC. Later calls then skip the branch, so the callback is not repeated for
// each keystroke.
std::string storedText(SettingsStore& store, const QString& t, const std::function<void(const QString&)>& becameUtf8) {
    if (store.text_encoding() == TextEncoding::latin1) {
        if (fitsLatin1(t)) return t.toLatin1().toStdString();
        store.set_text_encoding(TextEncoding::utf8);
        if (becameUtf8) becameUtf8(t);
    }
    return ss(t);
}

TimeOfDay toTimeOfDay(const QTime& t) { return {t.hour(), t.minute(), t.second(), t.msec()}; }
// Parts out of range give an invalid QTime, which QTimeEdit::setTime ignores, leaving the
// displayed time as it was.
QTime toQTime(const TimeOfDay& t) { return QTime(t.hour, t.minute, t.second, t.millisecond); }

template <class W>
W* control(QWidget* form, const SettingRow& row) {
    // An empty name marks a row without a control, which is legitimate. A name that finds no
    // widget of type W stops a debug build at the assertion and yields null otherwise, so callers
    // test for null.
    if (row.control.empty()) return nullptr;
    auto* w = form->findChild<W*>(QString::fromLatin1(row.control.data(), static_cast<qsizetype>(row.control.size())));
    Q_ASSERT_X(w != nullptr, "settings table", row.control.data());
    return w;
}

}  // namespace

QWidget* settingControl(QWidget* form, const SettingRow& row) {
    switch (row.kind) {
        case SettingKind::text: return control<QLineEdit>(form, row);
        case SettingKind::boolean: return control<QCheckBox>(form, row);
        case SettingKind::integer: return control<SpinField>(form, row);
        case SettingKind::time: return control<QTimeEdit>(form, row);
    }
    return nullptr;
}

void showSettings(QWidget* form, const Settings& values) {
    for (const SettingRow& row : settings_table()) {
        switch (row.kind) {
            case SettingKind::text:
                if (auto* e = control<QLineEdit>(form, row)) {
                    // Without the blocker, a bound control would write the value it is being shown
                    // straight back into the store. It lasts until the end of this block.
                    const QSignalBlocker blocker(e);
                    e->setText(qs(values.*row.text));
                    // setText leaves the cursor at the end, which would scroll a long text out of
                    // view at its start.
                    e->setCursorPosition(0);
                }
                break;
            case SettingKind::boolean:
                if (auto* c = control<QCheckBox>(form, row)) {
                    const QSignalBlocker blocker(c);
                    c->setChecked(values.*row.flag);
                }
                break;
            case SettingKind::integer:
                // The store keeps the field's own bytes until the user edits it.
                if (auto* f = control<SpinField>(form, row)) {
                    const QSignalBlocker blocker(f);
                    f->setFieldText(qs(values.*row.text));
                }
                break;
            case SettingKind::time:
                if (auto* t = control<QTimeEdit>(form, row)) {
                    const QSignalBlocker blocker(t);
                    t->setTime(toQTime(values.*row.time));
                }
                break;
        }
    }
}

// Connects on every call, so a second call for the same form would store each change twice. The
// handlers keep a pointer to the store, which must therefore outlive the controls.
void bindSettings(QWidget* form, SettingsStore& store, std::function<void(const QString&)> becameUtf8) {
    SettingsStore* s = &store;
    // All text handlers share this one callback. The pointer is never null, but the function
    // inside may be empty, which storedText checks.
    const auto note = std::make_shared<std::function<void(const QString&)>>(std::move(becameUtf8));
    for (const SettingRow& row : settings_table()) {
        switch (row.kind) {
            case SettingKind::text:
                // textChanged also fires for changes made by code, so a setText outside
                // showSettings reaches the store too. The handler copies the member pointer and
                // does not refer back to the row.
                if (auto* e = control<QLineEdit>(form, row))
                    QObject::connect(e, &QLineEdit::textChanged, e,
                                     [s, note, m = row.text](const QString& t) { s->set(m, storedText(*s, t, *note)); });
                break;
            case SettingKind::boolean:
                if (auto* c = control<QCheckBox>(form, row))
                    QObject::connect(c, &QCheckBox::toggled, c, [s, m = row.flag](bool on) { s->set(m, on); });
                break;
            case SettingKind::integer:
                // Integer rows are stored as the field's text, so they take the same encoding path
                // as text rows.
                if (auto* f = control<SpinField>(form, row))
                    QObject::connect(f, &SpinField::fieldTextChanged, f,
                                     [s, note, m = row.text](const QString& t) { s->set(m, storedText(*s, t, *note)); });
                break;
            case SettingKind::time:
                if (auto* t = control<QTimeEdit>(form, row))
                    QObject::connect(t, &QTimeEdit::timeChanged, t, [s, m = row.time](const QTime& v) { s->set(m, toTimeOfDay(v)); });
                break;
        }
    }
}

}  // namespace aerolyn::ui
