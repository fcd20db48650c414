#include "funds_total.h"

#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "message_bar.h"
#include "money.h"

#include <QPointer>
#include <stdexcept>

using namespace Qt::StringLiterals;

std::optional<qint64> totalFundsOf(const QJsonObject &row)
{
    if (row.value(u"total_funds"_s).isNull())
        return std::nullopt;
    const std::optional<qint64> total = jsonWholeNumber(row, u"total_funds"_s);
    if (!total)
        throw std::runtime_error("total_funds is not a whole number");
    return total;
}

QCoro::Task<bool> readFundsRow(QObject *screen, std::function<void(const QJsonObject &)> useRow)
{
    QPointer self(screen);
    try {
        auto query = client().from(u"funds"_s).select(u"total_funds"_s).cancelWith(screen);
        const QJsonObject row = co_await query.single();
        if (!self)
            co_return false;
        useRow(row);
    } catch (const Supabase::Cancelled &) {
        co_return false;
    } catch (const Supabase::Error &e) {
        if (self)
            showErrorSnackBar(u"Failed to fetch total funds: "_s + e.message());
    } catch (const std::exception &e) {
        if (self)
            showErrorSnackBar(u"Failed to fetch total funds: "_s + QString::fromUtf8(e.what()));
    }
    co_return true;
}
