#pragma once
// The "Users Stipend" screen: every user with a permission value, live, and the administrator's
// two actions on a stipend, "Add" (paid out of the church's funds) and "Withdrawal".

#include "live_list_model.h"
#include "parish_data.h"
#include "screen_state.h"
#include "stipend_entry.h"

#include <QCoroTask>
#include <QObject>
#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>

class AdminStipendState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    // Every delivered row: its spinner and error text.
    Q_PROPERTY(LiveListModel *profiles READ profiles CONSTANT)
    // The listed rows only, in delivery order.
    Q_PROPERTY(QAbstractItemModel *entries READ entries CONSTANT)
    // One amount field's content, shown in every entry's field.
    Q_PROPERTY(QString amountInput READ amountInput WRITE setAmountInput NOTIFY amountInputChanged)
    // The member whose entry is open, or empty: the open entry follows its member wherever the
    // live list moves them.
    Q_PROPERTY(QString expandedUserId READ expandedUserId NOTIFY expandedUserIdChanged)
    // Why the list could not be set up; once it has delivered, the list's own error text.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
public:
    explicit AdminStipendState(QObject *parent = nullptr);

    LiveList<StipendEntry> *profiles() const { return m_profiles; }
    QAbstractItemModel *entries() const { return m_entries; }
    QString amountInput() const { return m_amountInput; }
    void setAmountInput(const QString &text);
    QString expandedUserId() const { return m_expandedUserId; }
    // The open entry's row in `entries`, or -1.
    int expandedIndex() const;
    QString errorText() const { return m_setUpError.isEmpty() ? m_profiles->errorText() : m_setUpError; }

    // Each starts its work and returns at once.
    Q_INVOKABLE void open();                             // the profile load and the live list
    Q_INVOKABLE void toggleEntry(const QString &userId); // opens it, or closes it when open
    Q_INVOKABLE void add(const QString &userId);
    Q_INVOKABLE void withdraw(const QString &userId);

    QCoro::Task<> getProfiles();
    // Both actions; on success the screen closes, back to the admin panel.
    QCoro::Task<> addStipend(QString userId);
    QCoro::Task<> withdrawStipend(QString userId);

Q_SIGNALS:
    void amountInputChanged();
    void expandedUserIdChanged();
    void errorTextChanged();

private:
    // Runs one stipend function; true when it changed the stipend.
    QCoro::Task<bool> changeStipend(ParishData::StipendChange change, QString userId);

    LiveList<StipendEntry> *m_profiles;
    QSortFilterProxyModel *m_entries;
    QString m_setUpError;
    QString m_amountInput;
    QString m_expandedUserId;
};
