// The yardstick for the app's start-up: the least a Qt Quick app with the same style does before
// its first frame (an ApplicationWindow with the Material style, loaded by QQmlApplicationEngine),
// then it quits.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(u"Material"_s);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        ApplicationWindow { width: 1280; height: 800; visible: true; Label { text: "Hello" } }
    )");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [] { QCoreApplication::quit(); });
    return QGuiApplication::exec();
}
