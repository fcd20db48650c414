/*
 * Fills the inventory screen from a live list and loads it again after a visit to the quantity
 * editor. open starts the profile load and the list without awaiting either; editItemQuantity
 * notes whether the editor was opened, and shownAgain uses that note up for one reload.
 */
#include "inventory_page.h"

#include "navigator.h"
#include "parish_data.h"
#include "screen_live_list.h"

#include <QPointer>

using namespace Qt::StringLiterals;

InventoryPageState::InventoryPageState(QObject *parent)
    : ScreenState(ProfileGate::DatabaseAuthOrUnexpected, parent), m_items(new LoggedLiveList<Item>(this))
{
}

void InventoryPageState::open()
{
    profile()->load();
    getItems();
}

void InventoryPageState::editItemQuantity(const QVariantMap &item)
{
    m_editorOpen = Navigator::instance()->push(u"EditItemPage"_s, {{u"item"_s, item}});
}

void InventoryPageState::shownAgain()
{
    if (!m_editorOpen)
        return;
    // Cleared first, so a later return from some other screen does not reload.
    m_editorOpen = false;
    getItems();
}

QCoro::Task<> InventoryPageState::getItems()
{
    Work busy(this);
    QCoro::Task<> subscribed =
        subscribeForScreen(this, m_items, ParishData::inventoryNewestEditFirst(),
                           u"Failed to fetch items: "_s, u"The inventory could not be loaded yet: "_s);
    co_await std::move(subscribed);
}
