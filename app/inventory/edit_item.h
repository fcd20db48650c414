#pragma once
// The quantity editor of one item. A save states the quantity the screen shows as the old one, so a
// change made meanwhile elsewhere is never overwritten unseen.

#include "item.h"
#include "text_holder.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class EditItemState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The item as Item::toJson gives it; setting it fills the quantity field.
    Q_PROPERTY(QVariantMap item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(QString itemName READ itemName NOTIFY itemChanged)
    Q_PROPERTY(QString itemImage READ itemImage NOTIFY itemChanged)
    Q_PROPERTY(TextHolder *quantity READ quantity CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    explicit EditItemState(QObject *parent = nullptr);

    QVariantMap item() const { return m_item.toJson().toVariantMap(); }
    void setItem(const QVariantMap &item);
    QString itemName() const { return m_item.itemName; }
    QString itemImage() const { return m_item.itemImage; }
    // The quantity every save states as the old one: as opened, or as the backend last reported it.
    qint64 oldQuantity() const { return m_item.quantityAvailable; }
    TextHolder *quantity() const { return m_quantity; }
    bool isLoading() const { return m_isLoading; }

    // "Save Changes" pressed; returns at once. Nothing while a save runs.
    Q_INVOKABLE void save();
    QCoro::Task<> saveChanges();

Q_SIGNALS:
    void itemChanged();
    void isLoadingChanged();

private:
    QCoro::Task<> takeCurrentQuantity();
    void setIsLoading(bool loading);

    Item m_item;
    TextHolder *m_quantity;
    bool m_isLoading = false;
};
