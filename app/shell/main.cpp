// Start-up: the window appears once the backend client has loaded any stored session.

#include "my_app.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

using namespace Qt::StringLiterals;

namespace {

// For timing start-up from outside: the app quits once a frame with the first screen in it has
// been painted.
void quitAfterFirstScreenIsPainted(QQmlApplicationEngine &engine)
{
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window] {
        const auto *stack = window->findChild<QQuickItem *>(u"stack"_s);
        if (stack && stack->property("currentItem").value<QQuickItem *>())
            QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"Vellmoor Parish App"_s);
    QGuiApplication::setOrganizationName(u"Vellmoor"_s);
    QGuiApplication::setDesktopFileName(u"org.vellmoor.Parish"_s);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(u"Material"_s);

    MyApp::instance()->start();

    QQmlApplicationEngine engine;
    MyApp::setUpEngine(engine);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(u"qrc:/Vellmoor/Main.qml"_s));
    if (qEnvironmentVariableIsSet("VELLMOOR_QUIT_AFTER_FIRST_SCREEN"))
        quitAfterFirstScreenIsPainted(engine);
    return QGuiApplication::exec();
}
