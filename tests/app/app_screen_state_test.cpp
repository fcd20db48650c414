// A content screen's busy flag: one rule for every screen, whatever order its loads end in.

#include "screen_state.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <optional>

class Screen : public ScreenState
{
public:
    Screen() : ScreenState(ProfileGate::ConsoleOnly) {}
};

class AppScreenStateTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void busyUntilEveryPieceOfWorkHasEnded_data();
    void busyUntilEveryPieceOfWorkHasEnded();
    void workOutlivingItsScreenChangesNothing();
};

void AppScreenStateTest::busyUntilEveryPieceOfWorkHasEnded_data()
{
    QTest::addColumn<bool>("firstStartedEndsFirst");
    QTest::newRow("in the order they started") << true;
    QTest::newRow("the later one first") << false;
}

void AppScreenStateTest::busyUntilEveryPieceOfWorkHasEnded()
{
    QFETCH(bool, firstStartedEndsFirst);
    Screen screen;
    QSignalSpy changes(&screen, &ScreenState::isLoadingChanged);
    QVERIFY(!screen.isLoading());

    std::optional<ScreenState::Work> first(&screen), second(&screen);
    QVERIFY(screen.isLoading());
    (firstStartedEndsFirst ? first : second).reset();
    QVERIFY2(screen.isLoading(), "the first load to end must not clear the flag");
    (firstStartedEndsFirst ? second : first).reset();
    QVERIFY(!screen.isLoading());
    QCOMPARE(changes.count(), 2); // on once, off once
}

void AppScreenStateTest::workOutlivingItsScreenChangesNothing()
{
    auto screen = std::make_unique<Screen>();
    ScreenState::Work work(screen.get());
    screen.reset();
    work.end(); // a coroutine whose screen closed meanwhile ends its work: nothing to touch
    work.end();
}

QTEST_GUILESS_MAIN(AppScreenStateTest)
#include "app_screen_state_test.moc"
