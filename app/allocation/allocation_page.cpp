#include "allocation_page.h"

#include "backend_client.h"
#include "client.h"
#include "errors.h"

#include <QDebug>
#include <QPointer>

using namespace Qt::StringLiterals;

AllocationPageState::AllocationPageState(QObject *parent)
    : ScreenState(ProfileGate::DatabaseAuthOrUnexpected, parent), m_allocations(new AllocationList(this))
{
}

void AllocationPageState::open()
{
    profile()->load();
    getAllocations();
}

QCoro::Task<> AllocationPageState::getAllocations()
{
    QPointer self(this);
    try {
        // No order: the list arranges the rows itself.
        Supabase::StreamQuery query = client().from(u"allocations"_s).stream({u"id"_s});
        QCoro::Task<> opened = m_allocations->open(query);
        co_await std::move(opened);
    } catch (const Supabase::Cancelled &) {
    } catch (const Supabase::Error &e) {
        if (self)
            setOpenError(e.message());
    } catch (const std::exception &e) {
        if (self)
            setOpenError(QString::fromUtf8(e.what()));
    }
}

void AllocationPageState::setOpenError(const QString &error)
{
    if (error == m_openError)
        return;
    m_openError = error;
    Q_EMIT openErrorChanged();
}
