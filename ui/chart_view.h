// The chart view WebBrowser1: the browser view that shows the chart page, with the program's own
// context menu ("Copy") in place of the view's, and the picture that "Copy" stands for.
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

    // Loads the chart page from its path.
    void showChart(const QString& path);

    // PopupMenu1 and its one item Copy1.
    QMenu* menu() const { return m_menu; }
    QAction* copyAction() const { return m_copy; }

    // The chart as it shows on screen: the panel that holds the view, with its bevel.
    QImage picture();

signals:
    // "Copy" was chosen in the menu.
    void copyRequested();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* child);
    // A right press or double-click opens the menu at the cursor; it and every context-menu
    // request are taken, so the page never sees them and the view shows no menu of its own.
    bool takeMenuRequest(QEvent* event);

    QMenu* m_menu = nullptr;
    QAction* m_copy = nullptr;
};

}  // namespace aerolyn::ui
