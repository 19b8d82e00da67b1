#pragma once

// The one QApplication of a view benchmark, on Qt's offscreen platform, kept to the end.

#include <QApplication>

#include <cstdlib>

namespace bench {

inline QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *application;
}

}  // namespace bench
