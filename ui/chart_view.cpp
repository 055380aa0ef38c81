// ChartView: the page's loading, the program's menu over the view and the panel's picture. The
// view draws into child widgets that it makes with its pages, so it watches each one once it is
// polished, and the children of those.
#include "ui/chart_view.h"

#include <QAction>
#include <QChildEvent>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QUrl>

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/file_io.h"

namespace aerolyn::ui {

ChartView::ChartView(QWidget* parent) : QWebEngineView(parent) {
    // Requests that reach the page anyway (the keyboard's menu key) open nothing.
    setContextMenuPolicy(Qt::NoContextMenu);
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("PopupMenu1"));
    m_copy = m_menu->addAction(QStringLiteral("Copy"));
    m_copy->setObjectName(QStringLiteral("Copy1"));
    connect(m_copy, &QAction::triggered, this, &ChartView::copyRequested);
    // Without an answer the view drops a download: the page's CSV would go nowhere.
    connect(page()->profile(), &QWebEngineProfile::downloadRequested, this, &ChartView::saveDownload);
}

QString ChartView::downloadFolder() const {
    if (!m_downloadFolder.isEmpty()) return m_downloadFolder;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::HomeLocation) : folder;
}

void ChartView::saveDownload(QWebEngineDownloadRequest* download) {
    // The profile is shared; another view's downloads are its own business.
    if (download->page() != page()) return;
    download->setDownloadDirectory(downloadFolder());
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download] {
        const QString path = download->downloadDirectory() + QLatin1Char('/') + download->downloadFileName();
        if (download->state() == QWebEngineDownloadRequest::DownloadCompleted)
            emit downloadSaved(path);
        else
            emit downloadFailed(path, download->interruptReasonString());
    });
    download->accept();
}

void ChartView::showWaiting(const QString& text) {
    m_waiting = text;
    setHtml(QStringLiteral("<!DOCTYPE html><html><body style=\"font: 15px sans-serif; color: #555; margin: 40px;\">"
                           "<p style=\"overflow-wrap: anywhere\">") +
            text.toHtmlEscaped() + QStringLiteral("</p></body></html>"));
}

void ChartView::showChart(const QString& path, const QString& scriptsBase) {
    m_waiting.clear();
    // A page given as content is limited to 2 MB; a larger one is loaded from its place.
    constexpr qint64 ContentLimit = 2 * 1024 * 1024 - 64 * 1024;
    const std::filesystem::path file = path.toStdString();
    const auto size = aerolyn::file_size(file);
    std::string page;
    if (!scriptsBase.isEmpty() && size && *size <= static_cast<std::uint64_t>(ContentLimit)) {
        try {
            page = aerolyn::read_file(file);
        } catch (const aerolyn::IoError&) {
            page.clear();
        }
    }
    if (page.empty() || page.size() > static_cast<std::size_t>(ContentLimit)) {
        load(QUrl::fromLocalFile(path));
        return;
    }
    setContent(QByteArray(page.data(), static_cast<qsizetype>(page.size())), QStringLiteral("text/html"),
               QUrl::fromLocalFile(scriptsBase));
}

QImage ChartView::picture() {
    QWidget* shown = parentWidget() != nullptr ? parentWidget() : this;
    return shown->grab().toImage();
}

void ChartView::watch(QObject* child) {
    // Polished, so whole: the menu and other windows of our own are no part of the view.
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget == nullptr || widget->isWindow()) return;
    widget->installEventFilter(this);  // once: a second install replaces the first
}

bool ChartView::takeMenuRequest(QEvent* event) {
    switch (event->type()) {
    case QEvent::ContextMenu:
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::RightButton) return false;
        // Where the cursor is now, not where the event says it was.
        m_menu->popup(QCursor::pos());
        return true;
    default:
        return false;
    }
}

bool ChartView::event(QEvent* event) {
    if (event->type() == QEvent::ChildPolished) watch(static_cast<QChildEvent*>(event)->child());
    if (takeMenuRequest(event)) return true;
    return QWebEngineView::event(event);
}

bool ChartView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildPolished) watch(static_cast<QChildEvent*>(event)->child());
    if (takeMenuRequest(event)) return true;
    return QWebEngineView::eventFilter(watched, event);
}

}  // namespace aerolyn::ui
