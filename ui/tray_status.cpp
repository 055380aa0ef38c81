// TrayStatus: the picture, the tooltip, and the QSystemTrayIcon that shows them.
#include "ui/tray_status.h"

#include <cmath>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace aerolyn::ui {

namespace {

// Grey stands both for no value yet and for an overdue one; colour() picks it in either case.
const QColor NoValueColour(128, 128, 128);

}  // namespace

QString trayText(std::optional<float> ppm, int size) {
    if (!ppm) return QStringLiteral("\u2013");
    const long rounded = std::lround(*ppm);
    if (size < 32) {
        // Rounded to the nearest hundred, halves upwards: 1449 gives 14, 1450 gives 15. From 9950
        // the result is 100, which would need a third digit, so "99+" takes over.
        const long hundreds = std::lround(*ppm / 100.0f);
        return hundreds > 99 ? QStringLiteral("99+") : QString::number(hundreds);
    }
    // The division drops the rest, so 12999 shows as "12k".
    if (rounded >= 10000) return QString::number(rounded / 1000) + QLatin1Char('k');
    return QString::number(rounded);
}

QColor bandColour(Co2Band band) {
    switch (band) {
        case Co2Band::good: return {46, 160, 67};
        case Co2Band::fair: return {230, 170, 0};
        case Co2Band::poor: return {215, 58, 73};
    }
    return NoValueColour;
}

QImage trayPicture(std::optional<float> ppm, const QColor& colour, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);

    const QString text = trayText(ppm, size);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    // As large as the square allows.
    int pixels = size * 3 / 4;
    // Tries ever smaller fonts until the text leaves a sixteenth of the width free: at 16 px it
    // starts at 12 and needs a text of at most 15 px. It stops at 6 px even when the text is still
    // wider, so the loop ends and the size stays positive.
    for (;; --pixels) {
        font.setPixelSize(pixels);
        if (pixels <= 6 || QFontMetrics(font).horizontalAdvance(text) <= size - size / 16) break;
    }
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, text);
    return image;
}

TrayStatus::TrayStatus(QObject* parent) : QObject(parent), m_toolTip(QStringLiteral("Aerolyn\nNo reading yet")) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_icon = new QSystemTrayIcon(this);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit showWindowRequested();
        });
    }
    // Draws the grey dash first, so the icon already has its picture and tooltip when it is shown.
    apply();
    if (m_icon) m_icon->show();
}

void TrayStatus::show(float ppm, bool stale, const QString& toolTip) {
    // An unchanged status skips the redraw at every size. An empty m_value equals no number, so
    // the first value gets through.
    if (m_value == ppm && stale == m_stale && toolTip == m_toolTip) return;
    m_value = ppm;
    m_stale = stale;
    m_toolTip = toolTip;
    apply();
}

QColor TrayStatus::colour() const { return m_value && !m_stale ? bandColour(co2Band(*m_value)) : NoValueColour; }

void TrayStatus::apply() {
    const QColor c = colour();
    m_picture = trayPicture(m_value, c);
    // Starts from an empty icon, since addPixmap adds to the pixmaps already there and old values
    // would pile up.
    m_iconImage = QIcon();
    for (int size : TrayIconSizes)
        m_iconImage.addPixmap(QPixmap::fromImage(size == 64 ? m_picture : trayPicture(m_value, c, size)));
    if (m_icon) {
        m_icon->setIcon(m_iconImage);
        m_icon->setToolTip(m_toolTip);
    }
}

}  // namespace aerolyn::ui
