// Start-up: the window appears once the backend client has loaded any stored session.

#include "my_app.h"
#include "server_settings.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTextStream>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// For timing start-up from outside: the app quits once a frame with the first screen in it has
// been painted.
void quitAfterFirstScreenIsPainted(QQmlApplicationEngine &engine)
{
    // value(0) gives null when loading produced no root object, and the cast passes that null on
    // to the check.
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return;
    // The signal can come from the render thread; naming the window as context runs the lambda in
    // the window's own thread. Frames painted before the stack has a current item are let pass.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window] {
        const auto *stack = window->findChild<QQuickItem *>(u"stack"_s);
        if (stack && stack->property("currentItem").value<QQuickItem *>())
            QCoreApplication::quit();
    });
}

// For tests from outside (the installed package's): prints each screen that becomes current, and
// quits once the screen named `screen` has been painted.
void quitOnScreen(QQmlApplicationEngine &engine, const QString &screen)
{
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    auto *stack = window ? window->findChild<QQuickItem *>(u"stack"_s) : nullptr;
    if (!stack)
        return;
    // Shared so that the lambda can remember the last printed screen from frame to frame. The
    // QPointer clears itself when that screen is destroyed, so a new one at the same address is
    // still printed.
    auto printed = std::make_shared<QPointer<QQuickItem>>();
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [stack, screen, printed] {
        auto *current = stack->property("currentItem").value<QQuickItem *>();
        if (!current || current == *printed)
            return;
        *printed = current;
        // Qt::endl flushes, so a process reading the output sees the line at once and not only at
        // exit.
        QTextStream(stdout) << "screen: " << current->objectName() << Qt::endl;
        if (current->objectName() == screen)
            QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // QSettings finds its storage by the application and organization names, so both must be set
    // before the saved server is first read. Changing either one would leave existing settings
    // behind.
    QGuiApplication::setApplicationName(u"Vellmoor Parish App"_s);
    QGuiApplication::setOrganizationName(u"Vellmoor"_s);
    QGuiApplication::setDesktopFileName(u"org.vellmoor.Parish"_s);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The style has to be chosen before any QML that imports Qt Quick Controls is loaded.
    QQuickStyle::setStyle(u"Material"_s);

    QCommandLineParser options;
    options.setApplicationDescription(u"The Vellmoor Parish app."_s);
    options.addHelpOption();
    const QCommandLineOption connect(
        u"connect"_s,
        u"Offers to connect to the parish server of a connection code from the parish office."_s, u"code"_s);
    options.addOption(connect);
    // Ends the process itself after --help or an unknown option, so nothing below runs then.
    options.process(app);
    // Stored before any QML is loaded, so that a screen can ask for the code as soon as it is
    // made.
    if (options.isSet(connect))
        ServerSettings::instance()->offerCode(options.value(connect));

    MyApp::instance()->start();

    QQmlApplicationEngine engine;
    MyApp::setUpEngine(engine);
    // Connected before load(), which can already emit the failure. The call is queued because
    // exit() has no effect until the event loop runs: it is delivered once exec() starts, and the
    // process then ends with code 1.
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(u"qrc:/Vellmoor/Main.qml"_s));
    // A qrc address loads synchronously, so the root window is already there for both helpers to
    // find. This variable only has to be set, while the next one must also name a screen.
    if (qEnvironmentVariableIsSet("VELLMOOR_QUIT_AFTER_FIRST_SCREEN"))
        quitAfterFirstScreenIsPainted(engine);
    if (const QString screen = qEnvironmentVariable("VELLMOOR_QUIT_ON_SCREEN"); !screen.isEmpty())
        quitOnScreen(engine, screen);
    return QGuiApplication::exec();
}
