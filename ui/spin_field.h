// An integer entry with up and down buttons whose value is its text: the strict whole-number
// conversion, the minimum when the text is no whole number. Unlike QSpinBox it keeps whatever
// the user types, and brings an out-of-range value into range only when it loses the focus.
#pragma once
#include <cstdint>

#include <QAbstractSpinBox>

#include "settings/settings_store.h"

namespace aerolyn::ui {

class SpinField : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit SpinField(SpinRange range, QWidget* parent = nullptr);

    QString fieldText() const;
    // Shows the text as it is (a stored or typed text).
    void setFieldText(const QString& text);
    std::int32_t value() const;
    // A value set by the program: brought into range first.
    void setValue(std::int64_t v);
    const SpinRange& range() const { return m_range; }

    void stepBy(int steps) override;

signals:
    void fieldTextChanged(const QString& text);

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    SpinRange m_range;
};

}  // namespace aerolyn::ui
