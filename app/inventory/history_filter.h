#pragma once
// What the inventory history shows of its entries: all, or one item's.

#include <QSortFilterProxyModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The entries the list area shows: all of them, or only those of the selected item name (letter
// case counts), in the delivered order, which is newest first.
class HistoryFilter : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the history screen makes its filter")
public:
    explicit HistoryFilter(QObject *parent = nullptr) : QSortFilterProxyModel(parent) {}
    void setSelection(bool filterOn, const QString &itemName);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool m_filterOn = false;
    QString m_itemName;
};
