/*
 * Loads the editor's name and writes one new item. addItem() goes through form, name, session and
 * picture before it raises the loading flag, so a refused press leaves the flag and the entries
 * alone. It then hands awaitFormWrite() the request and a callback that empties the form and goes
 * to /inventory. The editor's name is not passed with the item; it only decides whether the press
 * goes on.
 */
#include "add_item.h"

#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "form_submit.h"
#include "logging.h"
#include "message_bar.h"
#include "money.h"
#include "navigator.h"
#include "parish_data.h"

#include <QDebug>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// Gives the message for the first test that fails, or a null string when the text is acceptable.
// addItem() relies on the last test when it dereferences the parsed number.
QString checkQuantity(const QString &text)
{
    if (text.isEmpty())
        return u"Enter the quantity"_s;
    if (isAboveLimit(text, Limit::quantity))
        return u"Quantity is too large"_s;
    // The list cannot show a row whose quantity is no whole number, so such text is never sent.
    if (!parseWholeNumber(text))
        return u"Enter a whole number"_s;
    return {};
}

} // namespace

AddItemState::AddItemState(QObject *parent)
    : QObject(parent), m_itemName(new TextHolder(TextHolder::required(u"Enter the item name"_s), this)),
      m_quantity(new TextHolder(checkQuantity, this))
{
}

void AddItemState::open()
{
    fetchLastEditorFullName();
}

QCoro::Task<> AddItemState::fetchLastEditorFullName()
{
    // An empty name stays unknown: "Add Item" then asks for a name, and does nothing until the
    // name has come.
    auto use = [this](const QJsonValue &value) {
        // Set for an empty answer as well, so that a missing name can be told from one still
        // loading.
        m_editorNameRead = true;
        // toString() gives a null string for JSON null and for other non-string values, so all of
        // these count as no name.
        const QString name = value.toString();
        if (!name.isEmpty()) {
            m_editorName = name;
            Q_EMIT editorNameChanged();
        }
    };
    QCoro::Task<> read = readOwnFullName(this, use, u"Could not load the editor's name: "_s);
    co_await std::move(read);
}

void AddItemState::onUpload(const QString &url)
{
    qCDebug(lcInventory).noquote() << u"Image URL Set in AddItemPage: "_s + url;
    setImageUrl(url);
    showErrorSnackBar(u"Item Image picked"_s);
}

void AddItemState::add()
{
    addItem();
}

QCoro::Task<> AddItemState::addItem()
{
    // The screen may go away while the write is awaited, so this is asked before the loading flag
    // is lowered.
    QPointer self(this);
    if (m_isLoading) // one item at a time
        co_return;
    const QString name = m_itemName->text().trimmed();
    const bool valid = validateForm({m_itemName, m_quantity});
    const bool named = knowsFullName(m_editorName, m_editorNameRead);
    if (!valid || !named || !client().auth().currentSession())
        co_return;
    // The picture is not a text field that validateForm() covers, so it is checked separately,
    // once the other checks have passed.
    if (m_imageUrl.isEmpty()) {
        qCDebug(lcInventory).noquote() << u"Image URL is null or empty"_s;
        showErrorSnackBar(u"Please pick an image"_s);
        co_return;
    }
    qCDebug(lcInventory).noquote() << u"Attempting to add item with Image URL: "_s + m_imageUrl;

    // Raised before the first co_await, so a second press returns at the top.
    setIsLoading(true);
    // The dereference needs a quantity that passed checkQuantity(): "12" gives 12, while "abc" has
    // already ended the press. Nothing suspends in between, so the text is still the one checked.
    QCoro::Task<QJsonValue> added =
        ParishData::addItem(name, *parseWholeNumber(m_quantity->text()), m_imageUrl);
    auto done = [this] {
        m_itemName->setText({});
        m_quantity->setText({});
        setImageUrl({});
        Navigator::instance()->replaceNamedFrom(this, u"/inventory"_s);
        showErrorSnackBar(u"Item Added!"_s);
    };
    QCoro::Task<> finished = awaitFormWrite(this, std::move(added), done);
    co_await std::move(finished);
    if (self)
        setIsLoading(false);
}

void AddItemState::setImageUrl(const QString &url)
{
    // Clearing a picture that is already empty emits nothing, as a null and an empty QString
    // compare equal.
    if (url == m_imageUrl)
        return;
    m_imageUrl = url;
    Q_EMIT imageUrlChanged();
}

void AddItemState::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}
