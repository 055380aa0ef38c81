// SIGTERM, SIGINT and SIGHUP as close requests of the window: the handler only writes a byte to a
// pipe, and a socket notifier turns it into a signal on the UI thread.
#pragma once
#include <QObject>

class QSocketNotifier;

namespace aerolyn::ui {

class CloseSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance per process. Throws Error when the pipe cannot be made.
    explicit CloseSignals(QObject* parent = nullptr);
    ~CloseSignals() override;  // restores the default handlers
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;

signals:
    void closeRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace aerolyn::ui
