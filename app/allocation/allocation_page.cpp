/*
 * Starts the allocation screen's profile load and live list side by side. A failure to open the
 * list becomes the text of openError, while a cancelled subscription leaves it as it was.
 */
#include "allocation_page.h"

#include "errors.h"
#include "parish_data.h"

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
    // The page can be closed during the wait, so its members are touched afterwards only if it
    // still exists.
    QPointer self(this);
    try {
        QCoro::Task<> opened = m_allocations->subscribe(ParishData::allocations());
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
