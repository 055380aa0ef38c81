// The program's message boxes (the failure handler's error box, the server's plain box), with a
// seam that lets tests capture them instead of waiting for a click.
#pragma once
#include <functional>

#include <QMessageBox>
#include <QString>

namespace aerolyn::ui {

struct MessageRecord {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// When a sink is set, boxes go to it and nothing is shown; an empty sink restores real boxes.
using MessageSink = std::function<void(const MessageRecord&)>;
void setMessageSink(MessageSink sink);

// A modal box with an OK button; returns when it is closed (or at once into the sink).
void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

// A modal box with Yes and No, Yes the default; true for Yes. Into a sink it goes with the icon
// Question, and the answer is the one setQuestionAnswer gave (No until then).
bool askQuestion(QWidget* parent, const QString& title, const QString& text);
void setQuestionAnswer(bool yes);

}  // namespace aerolyn::ui
