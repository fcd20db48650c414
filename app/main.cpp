// Start-up: the window appears once the backend client has loaded any stored session.

#include "my_app.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VellmoorPlugin)

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"Vellmoor Parish App"_s);
    QGuiApplication::setOrganizationName(u"Vellmoor"_s);
    // Set before any QML loads, so text formatted with the default locale does not depend on the
    // device's language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Qt Quick Controls takes its style when first loaded, so this has to precede engine.load.
    QQuickStyle::setStyle(u"Material"_s);

    MyApp::instance()->start();

    QQmlApplicationEngine engine;
    MyApp::setUpEngine(engine);
    // Connected before load, to catch a failure during it. Queued, because exit does nothing until
    // exec has started the event loop.
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(u"qrc:/Vellmoor/Main.qml"_s));
    return QGuiApplication::exec();
}
