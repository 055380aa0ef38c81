// What a page's script gives back, for the tests of the window's web views.
#pragma once
#include <memory>
#include <optional>

#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace aerolyn::testing {

// What the page's script gives back, once it has run; invalid when it never answers.
inline QVariant pageValue(QWebEngineView* view, const QString& script) {
    auto answer = std::make_shared<std::optional<QVariant>>();
    view->page()->runJavaScript(script, [answer](const QVariant& v) { *answer = v; });
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, 10000)) return {};
    return **answer;
}

}  // namespace aerolyn::testing
