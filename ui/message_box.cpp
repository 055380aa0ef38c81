// Modal message boxes, or the test sink in their place.
#include "ui/message_box.h"

namespace aerolyn::ui {

namespace {
MessageSink& sink() {
    static MessageSink s;
    return s;
}
}  // namespace

void setMessageSink(MessageSink s) { sink() = std::move(s); }

void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    if (sink()) {
        sink()({title, text, icon});
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace aerolyn::ui
