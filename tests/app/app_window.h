#pragma once
// The real app window, offscreen, for tests and screenshots: started as main() starts it,
// against the backend the test fixture runs, and driven the way a user drives it.

#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <functional>
#include <memory>

class ProfileGate;
class QNetworkReply;

// Who a new account is: what its profile's access columns say.
enum class Role {
    Member,        // neither column set
    Staff,         // `permission` = "granted"
    Administrator, // `admin` = "admin" (and no `permission`: a test adds it where it wants both)
};

struct NewAccount {
    Role role = Role::Member;
    // Further profile columns (a full name, ...), set with the role's; they win over the role's.
    QJsonObject columns;
    // Opened once signed in, after the stack is cleared; the call waits for its screen to settle.
    QString route;
};

struct SignedIn {
    QString userId;
    QString email;
};

// The profile columns of a JSON text, for tables that keep them as text.
QJsonObject profileColumns(const QByteArray &json);

class AppWindow
{
public:
    // Points the app at the fixture's backend (or at `url` when given), keeps sessions in a
    // temporary folder, starts it and waits for the first screen.
    explicit AppWindow(const QString &url = {});
    // Starts the app as on a computer where no server is set up: no environment variable, nothing
    // saved (the test's saved server is removed first).
    struct NoServer {
    };
    explicit AppWindow(NoServer);
    ~AppWindow();

    QQuickWindow *window() const { return m_window; }
    QQuickItem *stack() const;
    QQuickItem *currentPage() const;
    QString currentScreen() const; // the current page's objectName, e.g. "LoginPage"
    int depth() const;

    // An item (or popup) by objectName in the current page, drawers included.
    QObject *findObject(const QString &objectName) const;
    QQuickItem *find(const QString &objectName) const;
    // The current page's profile gate (content screens only).
    ProfileGate *profile() const;

    void click(QQuickItem *item);
    void click(const QString &objectName) { click(find(objectName)); }
    // Focuses a text field and types into it as keystrokes.
    void type(const QString &fieldObjectName, const QString &text);
    void pressEnter();

    // Spins the event loop until `done` or the timeout; says which.
    static bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000);
    bool waitForScreen(const QString &screen, int timeoutMs = 10000);
    // Waits until the current page's transition has ended and the profile gate (if any) loaded.
    bool waitForSettled(int timeoutMs = 10000);

    // Opens `route` on a cleared stack and waits until its screen is current and settled; says
    // whether it was in time.
    bool openRoute(const QString &route, int timeoutMs = 10000);

    // Signs a fresh account up on the app's client and leaves it signed in there, its profile
    // columns set as the service role, then opens the account's route if it has one (a late screen
    // fails the running test, as a QVERIFY would, and the account is returned all the same).
    SignedIn signInNew(const NewAccount &account = {});

    // Every message the bar has shown since the window started, in order.
    QStringList shownMessages() const { return *m_messages; }

private:
    void start();

    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    std::shared_ptr<QStringList> m_messages;
};

// The requests the app's client sends with `method` to an address containing `address` (a path,
// with its query where that tells them apart: "/auth/v1/token?grant_type=password"), counted from
// the moment this is made. A request counts once answered; until then it is pending.
class SentRequests
{
public:
    SentRequests(QByteArray method, QString address);
    ~SentRequests();
    SentRequests(const SentRequests &) = delete;
    SentRequests &operator=(const SentRequests &) = delete;

    int answered() const { return m_answered; }
    bool pending() const;
    // Waits until `atLeast` have been answered and none is pending, and gives how many were sent;
    // -1 when that did not happen in time.
    int settled(int atLeast = 1, int timeoutMs = 10000) const;

private:
    bool matches(const QNetworkReply *reply) const;

    QByteArray m_method;
    QString m_address;
    int m_answered = 0;
    QMetaObject::Connection m_connection;
};

// Writes to the fixture's database as the service role, past row-level security and the
// profile guard: for setting up accounts as an administrator's tools would.
void serviceRequest(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {});
void setProfileColumns(const QString &userId, const QByteArray &columnsJson);
