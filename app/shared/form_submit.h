#pragma once
// What the forms that write one new row in the signed-in user's name share: the name read from the
// profile and how the write's outcome reaches the user.

#include "errors.h"
#include "message_bar.h"
#include "request_id.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// Reads the signed-in user's `full_name` (null when the profile has none) and hands it to `use`
// while `screen` lives. A failure is only a console line after `failurePrefix`: the form's button
// simply stays inert, as it does until the name has come.
QCoro::Task<> readOwnFullName(QObject *screen, std::function<void(const QJsonValue &)> use,
                              QString failurePrefix);

// Whether a form may write in the user's name: only once their full name is known. When the
// profile has been read and holds none (`nameRead`), the error bar tells them where to add it;
// before that, and after a failed read, the press does nothing.
bool knowsFullName(const QString &name, bool nameRead);

// Waits for a form's write, then runs `done` while `screen` lives. The database's refusal shows its
// own message in the error bar, a server that never answered says so, and any other failure,
// `done`'s included, shows the unexpected-error text.
template <typename T>
QCoro::Task<> awaitFormWrite(QObject *screen, QCoro::Task<T> write, std::function<void()> done)
{
    QPointer self(screen);
    try {
        co_await std::move(write);
        if (self)
            done();
    } catch (const Supabase::DatabaseError &e) {
        if (self)
            showErrorSnackBar(e.message());
    } catch (const ServerUnreachable &) {
        if (self)
            showErrorSnackBar(kServerUnreachable);
    } catch (const std::exception &) {
        if (self)
            showErrorSnackBar(kUnexpectedError);
    }
}
