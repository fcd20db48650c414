#include "members_page.h"

#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "logging.h"
#include "message_bar.h"
#include "navigator.h"
#include "parish_data.h"
#include "request_id.h"
#include "screen_live_list.h"

#include <QDebug>
#include <QJsonArray>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// The members whose name or e-mail address holds the search text.
class MemberSearch : public QSortFilterProxyModel
{
public:
    MemberSearch(LiveList<Member> *members, QObject *parent)
        : QSortFilterProxyModel(parent), m_members(members)
    {
        setSourceModel(members);
    }
    void setSearch(const QString &search)
    {
        m_search = search;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &) const override
    {
        return m_members->records().value(row).matches(m_search);
    }

private:
    LiveList<Member> *m_members;
    QString m_search;
};

const QString kFailedToLoad = u"Failed to load the members: "_s;
const QString kFailedToChange = u"Failed to change the roles: "_s;

} // namespace

MembersPageState::MembersPageState(QObject *parent)
    : ScreenState(ProfileGate::DatabaseAuthOrUnexpected, parent), m_members(new LiveList<Member>(this)),
      m_shown(new MemberSearch(m_members, this)), m_profileChanges(new LiveRow(this))
{
    m_members->setPrimaryKey({Column::id});
    connect(m_members, &LiveListModel::deliveredChanged, this, &MembersPageState::loadingChanged);
    connect(m_profileChanges, &LiveRow::changed, this, [this] { loadMembers(); });
}

void MembersPageState::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    static_cast<MemberSearch *>(m_shown)->setSearch(search);
    Q_EMIT searchChanged();
}

void MembersPageState::setErrorText(const QString &text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    Q_EMIT loadingChanged();
}

void MembersPageState::open()
{
    openMembers();
}

QCoro::Task<> MembersPageState::openMembers()
{
    QPointer self(this);
    // 1. Who is asking: the members' addresses and roles are for administrators alone.
    QCoro::Task<> loaded = profile()->getProfile();
    co_await std::move(loaded);
    if (!self)
        co_return;
    if (!profile()->isAdmin()) {
        showErrorSnackBar(u"Only administrators may manage members."_s);
        if (Navigator::instance()->isCurrent(this))
            Navigator::instance()->clearAndOpenNamed(u"/home"_s);
        co_return;
    }
    // 2. The list now, and again after every change of `profiles`, from this window or any other.
    //    The stream's first delivery lists them once more, which covers a change made in between.
    loadMembers();
    try {
        QCoro::Task<> watched = m_profileChanges->watch(ParishData::profiles());
        co_await std::move(watched);
    } catch (const Supabase::Cancelled &) {
        // The screen closed first.
    } catch (const std::exception &e) {
        // The list stays as loaded; the stream keeps trying and reloads it when it delivers.
        if (self)
            qCWarning(lcLists).noquote()
                << u"The members are not followed yet: "_s + QString::fromUtf8(e.what());
    }
}

QCoro::Task<> MembersPageState::loadMembers()
{
    QPointer self(this);
    const int load = ++m_loads;
    QString failure;
    try {
        QCoro::Task<QJsonArray> listed = ParishData::members();
        const QJsonArray rows = co_await std::move(listed);
        if (!self || load != m_loads)
            co_return;
        QList<QJsonObject> members;
        for (const QJsonValue &row : rows)
            members.append(row.toObject());
        logDelivery(members);
        m_members->deliver(members, {Supabase::RowChange::Reset, -1, -1});
        co_return;
    } catch (const Supabase::Error &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || load != m_loads)
        co_return;
    // Before the first list, the screen says why it has none; after it, the list stays and the
    // error bar tells.
    if (m_members->delivered())
        showErrorSnackBar(kFailedToLoad + failure);
    else
        setErrorText(failure);
}

void MembersPageState::toggleRole(const QString &userId, MembersPageState::Role role)
{
    if (isLoading())
        return;
    const Member *member = listed(userId);
    if (!member)
        return;
    RoleChange change{userId, member->isStaff, member->isAdmin};
    bool &changed = role == Staff ? change.staff : change.admin;
    changed = !changed;
    if (changed) {
        changeRoles(change);
        return;
    }
    m_pending = std::pair{userId, role};
    m_confirmationText = u"Remove the %1 role from %2?"_s.arg(role == Staff ? u"staff"_s : u"administrator"_s,
                                                              member->calledBy());
    const bool ownAdmin = role == Administrator && userId == client().auth().currentUserId();
    m_confirmationWarning = ownAdmin ? u"You will no longer see the admin panel."_s : QString();
    Q_EMIT confirmationRequested();
}

void MembersPageState::confirm()
{
    if (!m_pending)
        return;
    const auto [userId, role] = *m_pending;
    m_pending.reset();
    if (const std::optional<RoleChange> change = withoutRole(userId, role))
        changeRoles(*change);
}

std::optional<MembersPageState::RoleChange> MembersPageState::withoutRole(const QString &userId,
                                                                          Role role) const
{
    const Member *member = listed(userId);
    if (!member)
        return std::nullopt;
    RoleChange change{userId, member->isStaff, member->isAdmin};
    (role == Staff ? change.staff : change.admin) = false;
    change.removesOwnAdmin = role == Administrator && userId == client().auth().currentUserId();
    return change;
}

const Member *MembersPageState::listed(const QString &userId) const
{
    const QList<Member> &members = m_members->records();
    const auto member =
        std::find_if(members.cbegin(), members.cend(), [&](const Member &m) { return m.id == userId; });
    return member == members.cend() ? nullptr : &*member;
}

void MembersPageState::cancel()
{
    m_pending.reset();
}

QCoro::Task<> MembersPageState::changeRoles(RoleChange change)
{
    QPointer self(this);
    Work busy(this);
    // 1. Both roles as the switches are to show them, sent with a request id.
    try {
        QCoro::Task<QJsonValue> set = ParishData::setMemberRoles(change.userId, change.staff, change.admin);
        co_await std::move(set);
    } catch (const Supabase::Error &e) {
        // The database's refusals (the last administrator, a caller no longer one) in its words.
        using namespace ParishData::Refusal;
        const bool refused = QStringList{lastAdmin, notAllowed, invalidInput}.contains(e.hint());
        showErrorSnackBar(refused ? e.message() : kFailedToChange + e.message());
        co_return;
    } catch (const ServerUnreachable &) {
        showErrorSnackBar(kServerUnreachable);
        co_return;
    } catch (const std::exception &e) {
        showErrorSnackBar(kFailedToChange + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self)
        co_return;
    // 2. An administrator who gave up the role leaves the screen, and the admin panel under it.
    if (change.removesOwnAdmin) {
        if (Navigator::instance()->isCurrent(this))
            Navigator::instance()->clearAndOpenNamed(u"/home"_s);
        co_return;
    }
    // 3. The new roles shown now, whether or not the live stream is following.
    QCoro::Task<> reloaded = loadMembers();
    co_await std::move(reloaded);
}
