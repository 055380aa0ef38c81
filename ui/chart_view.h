// The chart view WebBrowser1: the browser view that shows the chart page, with the program's own
// context menu ("Copy") in place of the view's, the picture that "Copy" stands for, and the page's
// downloads (its "Download CSV") saved into the user's download folder.
#pragma once
#include <QImage>
#include <QWebEngineView>

class QAction;
class QMenu;

namespace aerolyn::ui {

class ChartView : public QWebEngineView {
    Q_OBJECT
public:
    explicit ChartView(QWidget* parent = nullptr);

    // Loads the chart page from its path. scriptsBase: where the page's relative addresses (its
    // js/ scripts) are found instead, for a room's page, whose scripts the server serves from the
    // program folder's js/; empty: beside the page.
    void showChart(const QString& path, const QString& scriptsBase = {});

    // In place of a chart page that is not there yet: what the program waits for, as plain text.
    void showWaiting(const QString& text);
    QString waitingText() const { return m_waiting; }

    // PopupMenu1 and its one item Copy1.
    QMenu* menu() const { return m_menu; }
    QAction* copyAction() const { return m_copy; }

    // The chart as it shows on screen: the panel that holds the view, with its bevel.
    QImage picture();

    // Where the page's downloads go; the user's download folder unless set.
    void setDownloadFolder(const QString& folder) { m_downloadFolder = folder; }
    QString downloadFolder() const;

signals:
    // "Copy" was chosen in the menu.
    void copyRequested();
    // A download of the page ended: saved at path, or failed with its reason.
    void downloadSaved(const QString& path);
    void downloadFailed(const QString& path, const QString& reason);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* child);
    // A right press or double-click opens the menu at the cursor; it and every context-menu
    // request are taken, so the page never sees them and the view shows no menu of its own.
    bool takeMenuRequest(QEvent* event);

    void saveDownload(class QWebEngineDownloadRequest* download);

    QMenu* m_menu = nullptr;
    QAction* m_copy = nullptr;
    QString m_downloadFolder;
    QString m_waiting;  // the text shown while there is no page; empty once a page is shown
};

}  // namespace aerolyn::ui
