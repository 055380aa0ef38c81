// Modal message boxes, or the test sink in their place.
#include "ui/message_box.h"

namespace aerolyn::ui {

namespace {
// Shows modal boxes, or hands their contents to a stored callback instead; the callback and the
// canned answer are function-local statics, created on first use and shared by all callers.
MessageSink& sink() {
    static MessageSink s;
    return s;
}
bool& answer() {
    static bool yes = false;
    return yes;
}
}  // namespace

void setQuestionAnswer(bool yes) { answer() = yes; }

bool askQuestion(QWidget* parent, const QString& title, const QString& text) {
    if (sink()) {
        // The sink runs before the answer is read, so it can call setQuestionAnswer to reply to
        // this very question.
        sink()({title, text, QMessageBox::Question});
        return answer();
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.setTextFormat(Qt::PlainText);
    // Escape counts as No, the only button with a rejecting role.
    return box.exec() == QMessageBox::Yes;
}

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
