// SpinField: text-valued integer entry, clamped by the program and on focus loss only.
#include "ui/spin_field.h"

#include <QLineEdit>

namespace aerolyn::ui {

SpinField::SpinField(SpinRange range, QWidget* parent) : QAbstractSpinBox(parent), m_range(range) {
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    connect(lineEdit(), &QLineEdit::textChanged, this, &SpinField::fieldTextChanged);
    setFieldText(QString::number(range.min));
}

QString SpinField::fieldText() const { return lineEdit()->text(); }

void SpinField::setFieldText(const QString& text) {
    if (lineEdit()->text() != text) lineEdit()->setText(text);
}

std::int32_t SpinField::value() const { return spin_value(fieldText().toStdString(), m_range); }

void SpinField::setValue(std::int64_t v) { setFieldText(QString::number(m_range.clamp(v))); }

void SpinField::stepBy(int steps) {
    setValue(static_cast<std::int64_t>(value()) + steps);
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled SpinField::stepEnabled() const {
    const std::int32_t v = value();
    StepEnabled e = StepNone;
    if (v < m_range.max) e |= StepUpEnabled;
    if (v > m_range.min) e |= StepDownEnabled;
    return e;
}

// Any text may stand in the field; value() reads it as a whole number or the minimum.
QValidator::State SpinField::validate(QString&, int&) const { return QValidator::Acceptable; }

void SpinField::fixup(QString&) const {}

void SpinField::focusOutEvent(QFocusEvent* event) {
    const QString before = fieldText();
    QAbstractSpinBox::focusOutEvent(event);
    setFieldText(before);  // the base class may redraw from its own (unused) value
    const std::int32_t v = value();
    if (m_range.clamp(v) != v) setValue(v);
}

}  // namespace aerolyn::ui
