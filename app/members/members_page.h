#pragma once
// The members screen: every member with their e-mail address, roles, stipend and dates, for the
// parish's administrators, who give and take the staff and administrator roles here. Live: a
// role changed from another window shows at once.

#include "live_list_model.h"
#include "live_row.h"
#include "member.h"
#include "screen_state.h"

#include <QCoroTask>
#include <QObject>
#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>
#include <optional>

class MembersPageState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    // Every member, as list_members() last gave them.
    Q_PROPERTY(LiveListModel *members READ members CONSTANT)
    // The members the search matches, in the same order.
    Q_PROPERTY(QAbstractItemModel *shown READ shown CONSTANT)
    // What the search field holds: part of a name or of an e-mail address, in any letter case.
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    // True until the first list has come (or failed to).
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // Why the first list did not come.
    Q_PROPERTY(QString errorText READ errorText NOTIFY loadingChanged)
    // The question the confirmation asks before a role is removed, and what it warns of.
    Q_PROPERTY(QString confirmationText READ confirmationText NOTIFY confirmationRequested)
    Q_PROPERTY(QString confirmationWarning READ confirmationWarning NOTIFY confirmationRequested)
public:
    enum Role { Staff, Administrator };
    Q_ENUM(Role)

    explicit MembersPageState(QObject *parent = nullptr);

    LiveList<Member> *members() const { return m_members; }
    QAbstractItemModel *shown() const { return m_shown; }
    QString search() const { return m_search; }
    void setSearch(const QString &search);
    bool loading() const { return !m_members->delivered() && m_errorText.isEmpty(); }
    QString errorText() const { return m_errorText; }
    QString confirmationText() const { return m_confirmationText; }
    QString confirmationWarning() const { return m_confirmationWarning; }

    // Each starts its work and returns at once.
    Q_INVOKABLE void open();
    // A role's switch pressed: giving the role acts at once; taking it away asks first
    // (confirmationRequested), and acts on confirm(). While the screen is busy it does nothing.
    Q_INVOKABLE void toggleRole(const QString &userId, MembersPageState::Role role);
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();

    // The administrator check, then the list and its live updates; anyone else is sent home.
    QCoro::Task<> openMembers();
    // list_members() again; the latest load's answer is the one shown.
    QCoro::Task<> loadMembers();

Q_SIGNALS:
    void searchChanged();
    void loadingChanged();
    void confirmationRequested();

private:
    // Both of a member's roles as they are to be.
    struct RoleChange {
        QString userId;
        bool staff = false;
        bool admin = false;
        bool removesOwnAdmin = false; // the administrator's own role: the admin panel goes with it
    };
    // The member's roles as the list shows them now, with `role` taken away; none when the member
    // is no longer listed.
    std::optional<RoleChange> withoutRole(const QString &userId, Role role) const;
    const Member *listed(const QString &userId) const; // none when not in the list
    QCoro::Task<> changeRoles(RoleChange change);
    void setErrorText(const QString &text);

    LiveList<Member> *m_members;
    QSortFilterProxyModel *m_shown;
    LiveRow *m_profileChanges; // `profiles`, followed for its changes only
    QString m_search;
    QString m_errorText;
    int m_loads = 0;
    // The role awaiting the confirmation: the change is made from the list as it is when the
    // administrator confirms, so that another role given meanwhile is kept.
    std::optional<std::pair<QString, Role>> m_pending;
    QString m_confirmationText;
    QString m_confirmationWarning;
};
