#pragma once
// The allocation form: an event's name, amount and date, the inventory items and quantities given
// to it, the church's funds and the inventory shown live, and the allocation itself as one atomic
// call to the backend.

#include "allocation_items.h"
#include "funds_total.h"
#include "item.h"
#include "live_list_model.h"
#include "text_holder.h"

#include <QCoroTask>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AllocationFormState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TextHolder *eventName READ eventName CONSTANT)
    Q_PROPERTY(TextHolder *amount READ amount CONSTANT)
    Q_PROPERTY(AllocationItems *items READ items CONSTANT)
    Q_PROPERTY(QString currentFundsText READ currentFundsText NOTIFY currentFundsChanged)
    Q_PROPERTY(QString eventDateLabel READ eventDateLabel NOTIFY eventDateChanged)
    Q_PROPERTY(QString dateError READ dateError NOTIFY dateErrorChanged)
    Q_PROPERTY(bool showItems READ showItems NOTIFY showItemsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // The date picker's range: today to 1 January five years ahead (months 1 to 12).
    Q_PROPERTY(int firstYear READ firstYear CONSTANT)
    Q_PROPERTY(int firstMonth READ firstMonth CONSTANT)
    Q_PROPERTY(int firstDay READ firstDay CONSTANT)
    Q_PROPERTY(int lastYear READ lastYear CONSTANT)
    Q_PROPERTY(int lastMonth READ lastMonth CONSTANT)
    Q_PROPERTY(int lastDay READ lastDay CONSTANT)
public:
    explicit AllocationFormState(QObject *parent = nullptr);

    TextHolder *eventName() const { return m_eventName; }
    TextHolder *amount() const { return m_amount; }
    AllocationItems *items() const { return m_choice; }
    qint64 currentFunds() const { return m_funds->total(); }
    QString currentFundsText() const;
    qint64 amountNeeded() const;
    QDate eventDate() const { return m_eventDate; }
    QString eventDateLabel() const;
    QString dateError() const { return m_dateError; }
    bool showItems() const { return m_showItems; }
    bool isLoading() const { return m_isLoading; }
    QDate firstDate() const { return m_today; }
    QDate lastDate() const { return QDate(m_today.year() + 5, 1, 1); }
    int firstYear() const { return m_today.year(); }
    int firstMonth() const { return m_today.month(); }
    int firstDay() const { return m_today.day(); }
    int lastYear() const { return lastDate().year(); }
    int lastMonth() const { return lastDate().month(); }
    int lastDay() const { return lastDate().day(); }

    // Starts the inventory's live list and then the funds'; waits for neither.
    Q_INVOKABLE void open();
    Q_INVOKABLE void toggleItems();
    // The picker's days (month 1 to 12); a day outside the range is not taken.
    Q_INVOKABLE bool isSelectable(int year, int month, int day) const;
    Q_INVOKABLE void pickDate(int year, int month, int day);
    // "Allocate": validates, then allocates; returns at once.
    Q_INVOKABLE void allocate();

    // Shows each field's error and tells whether all three are valid.
    bool validate();
    QCoro::Task<> getItems();
    QCoro::Task<> getTotalFunds();
    QCoro::Task<> allocateFunds();

Q_SIGNALS:
    void currentFundsChanged();
    void eventDateChanged();
    void dateErrorChanged();
    void showItemsChanged();
    void isLoadingChanged();

private:
    void reset();
    void setIsLoading(bool loading);
    void setDateError(const QString &error);

    TextHolder *m_eventName;
    TextHolder *m_amount;
    LiveList<Item> *m_inventory;
    AllocationItems *m_choice;
    FundsTotal *m_funds;
    QDate m_today;
    QDate m_eventDate;
    QString m_dateError;
    bool m_showItems = false;
    bool m_isLoading = false;
};
