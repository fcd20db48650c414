#include "form_submit.h"

#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "logging.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>

using namespace Qt::StringLiterals;

QString localTimestamp()
{
    return QDateTime::currentDateTime().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
}

QCoro::Task<> readOwnFullName(QObject *screen, std::function<void(const QJsonValue &)> use,
                              QString failurePrefix)
{
    QPointer self(screen);
    try {
        const QString userId = client().auth().currentUserId();
        auto query =
            client().from(u"profiles"_s).select(u"full_name"_s).eq(u"id"_s, userId).cancelWith(screen);
        const QJsonObject row = co_await query.single();
        if (!self)
            co_return;
        use(row.value(u"full_name"_s));
    } catch (const Supabase::Cancelled &) {
    } catch (const std::exception &e) {
        if (self)
            qCWarning(lcProfile).noquote() << failurePrefix + QString::fromUtf8(e.what());
    }
}
