/*
 * Reads the user's name for forms that write under it, and decides whether a form may go ahead
 * with what was read.
 */
#include "form_submit.h"

#include "logging.h"
#include "parish_data.h"

#include <QDebug>
#include <QJsonObject>

using namespace Qt::StringLiterals;

bool knowsFullName(const QString &name, bool nameRead)
{
    if (!name.isEmpty())
        return true;
    // Without this test, a press while the name is still loading would wrongly ask for a name to
    // be added.
    if (nameRead)
        showErrorSnackBar(u"Add your full name on your profile page first."_s);
    return false;
}

QCoro::Task<> readOwnFullName(QObject *screen, std::function<void(const QJsonValue &)> use,
                              QString failurePrefix)
{
    QPointer self(screen);
    try {
        QCoro::Task<QJsonObject> read = ParishData::ownProfile(screen, Column::fullName);
        const QJsonObject row = co_await std::move(read);
        // The screen can close during the read, and `use` may well refer to it.
        if (!self)
            co_return;
        use(row.value(Column::fullName));
    } catch (const Supabase::Cancelled &) {
    } catch (const std::exception &e) {
        if (self)
            qCWarning(lcProfile).noquote() << failurePrefix + QString::fromUtf8(e.what());
    }
}
