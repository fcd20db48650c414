#pragma once
// A screen's live list as the list screens start it: the rows logged as they come, and a first
// delivery that fails reported in one way everywhere.

#include "live_list_model.h"
#include "postgrest/stream_query.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// Writes one delivery to the console.
void logDelivery(const QList<QJsonObject> &rows);

// A live list whose every delivery is written to the console as it comes.
template <typename Record> class LoggedLiveList : public LiveList<Record>
{
public:
    using LiveList<Record>::LiveList;

protected:
    bool convert(const QList<QJsonObject> &rows) override
    {
        logDelivery(rows);
        return LiveList<Record>::convert(rows);
    }
};

// Subscribes `list` to `query` and returns after the first delivery. The database's refusal goes to
// the error bar after `refusedPrefix`; anything else only to the console after `notYetPrefix`,
// since the stream keeps trying and delivers when it can. Nothing is reported once `screen` is gone.
QCoro::Task<> subscribeForScreen(QObject *screen, LiveListModel *list, Supabase::StreamQuery query,
                                 QString refusedPrefix, QString notYetPrefix);
