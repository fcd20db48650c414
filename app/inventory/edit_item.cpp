#include "edit_item.h"

#include "add_item.h"
#include "errors.h"
#include "logging.h"
#include "message_bar.h"
#include "money.h"
#include "navigator.h"
#include "parish_data.h"
#include "record_json.h"
#include "request_id.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

EditItemState::EditItemState(QObject *parent) : QObject(parent), m_quantity(new TextHolder(this))
{
    // Any other text keeps the old quantity; a number the column cannot hold is refused.
    m_quantity->setValidator([](const QString &text) {
        return isAboveLimit(text, Limit::quantity) ? u"Quantity is too large"_s : QString();
    });
}

void EditItemState::setItem(const QVariantMap &item)
{
    if (item.isEmpty())
        return; // the screen's property before the item is given
    try {
        m_item = Item::fromJson(QJsonObject::fromVariantMap(item));
    } catch (const ParseError &) {
        m_item = {}; // fromJson has told the console; the screen then has nothing to save
    }
    m_quantity->setText(QString::number(m_item.quantityAvailable));
    Q_EMIT itemChanged();
}

void EditItemState::save()
{
    saveChanges();
}

QCoro::Task<> EditItemState::saveChanges()
{
    QPointer self(this);
    if (m_isLoading || !m_quantity->validate()) // one save at a time
        co_return;
    const qint64 before = m_item.quantityAvailable;
    const qint64 after = parseWholeNumber(m_quantity->text()).value_or(before);

    setIsLoading(true);
    bool changedMeanwhile = false;
    try {
        // One request updates the row and writes its history entry.
        QCoro::Task<QJsonValue> saved = ParishData::setItemQuantity(m_item.itemId, after, before);
        co_await std::move(saved);
        if (self)
            Navigator::instance()->popFrom(this);
    } catch (const Supabase::DatabaseError &e) {
        qCWarning(lcInventory).noquote() << u"Error updating item: "_s + e.message();
        if (self && e.hint() == ParishData::Refusal::quantityChanged)
            changedMeanwhile = true;
        else if (self)
            showErrorSnackBar(e.message());
    } catch (const ServerUnreachable &) {
        if (self)
            showErrorSnackBar(kServerUnreachable);
    } catch (const std::exception &e) {
        qCWarning(lcInventory).noquote() << u"Error updating item: "_s + QString::fromUtf8(e.what());
        if (self)
            showErrorSnackBar(kUnexpectedError);
    }
    if (!self)
        co_return;
    if (changedMeanwhile) {
        QCoro::Task<> taken = takeCurrentQuantity();
        co_await std::move(taken);
        if (!self)
            co_return;
    }
    setIsLoading(false);
}

// Another client changed the stock while the screen was open: the screen takes the stock as it
// now is, keeps what was typed, and says so; saving again then overwrites it knowingly.
QCoro::Task<> EditItemState::takeCurrentQuantity()
{
    QPointer self(this);
    try {
        QCoro::Task<QJsonObject> read = ParishData::item(this, m_item.itemId);
        const QJsonObject row = co_await std::move(read);
        if (!self)
            co_return;
        m_item = Item::fromJson(row);
        Q_EMIT itemChanged();
        showErrorSnackBar(u"Quantity changed to %1 while you were editing."_s.arg(m_item.quantityAvailable));
    } catch (const Supabase::DatabaseError &e) {
        if (self)
            showErrorSnackBar(e.message());
    } catch (const Supabase::Cancelled &) {
    } catch (const std::exception &) {
        if (self)
            showErrorSnackBar(kUnexpectedError);
    }
}

void EditItemState::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}
