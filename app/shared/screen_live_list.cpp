/*
 * Logs delivered rows, and starts a list's subscription, sorting a failure by its type into the
 * error bar, silence or the console.
 */
#include "screen_live_list.h"

#include "errors.h"
#include "logging.h"
#include "message_bar.h"

#include <QDebug>
#include <QPointer>

using namespace Qt::StringLiterals;

void logDelivery(const QList<QJsonObject> &rows)
{
    qCDebug(lcRows).noquote() << u"Received data from Supabase: "_s << rows;
}

// The query and prefixes are taken by value so that the coroutine still has them after its caller
// has returned.
QCoro::Task<> subscribeForScreen(QObject *screen, LiveListModel *list, Supabase::StreamQuery query,
                                 QString refusedPrefix, QString notYetPrefix)
{
    // Used only to see whether the screen still exists once the wait is over.
    QPointer self(screen);
    try {
        QCoro::Task<> subscribed = list->subscribe(query);
        co_await std::move(subscribed);
    } catch (const Supabase::DatabaseError &e) {
        if (self)
            showErrorSnackBar(refusedPrefix + e.message());
    } catch (const Supabase::Cancelled &) {
        // Closed, or replaced by a newer subscription, before the first list came.
    } catch (const std::exception &e) {
        if (self)
            qCWarning(lcLists).noquote() << notYetPrefix + QString::fromUtf8(e.what());
    }
}
