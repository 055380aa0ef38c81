// The entry point of each window test: the same Qt set-up as the program, then Qt Test.
#pragma once
#include <QApplication>
#include <QTest>

#include "ui/qt_environment.h"

#define AEROLYN_UI_TEST_MAIN(TestClass)                  \
    int main(int argc, char** argv) {                    \
        aerolyn::ui::prepareQtEnvironment();             \
        QApplication app(argc, argv);                    \
        TestClass test;                                  \
        return QTest::qExec(&test, argc, argv);          \
    }
