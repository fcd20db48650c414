/*
 * Reads one profile row and spreads its columns over text holders, an avatar address and two
 * access flags, which signal only when their value changes. getProfile() carries the whole load:
 * it raises the loading flag, awaits the row, fills the fields, turns an exception into a call of
 * report(), then lowers the flag and emits loaded(). The column selection is taken when the load
 * starts and the list of extra columns when its row arrives, so both belong before load().
 */
#include "profile_gate.h"

#include "errors.h"
#include "logging.h"
#include "message_bar.h"
#include "parish_data.h"

#include <QDebug>
#include <QJsonObject>
#include <QPointer>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A text column of the profile row: null reads as "", anything else that is not text is a fault.
QString textColumn(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (value.isNull() || value.isUndefined())
        return {};
    if (!value.isString())
        throw std::runtime_error(u"profiles.%1 is not text"_s.arg(column).toStdString());
    return value.toString();
}

// A whole-number column, nothing when null; anything else is a fault.
std::optional<qint64> wholeNumberColumn(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    const double number = value.toDouble();
    if (!value.isDouble() || number != std::trunc(number) || std::abs(number) > 9007199254740992.0)
        throw std::runtime_error(u"profiles.%1 is not a whole number"_s.arg(column).toStdString());
    return qint64(number);
}

} // namespace

ProfileGate::ProfileGate(QObject *parent) : QObject(parent), m_fullName(new TextHolder(this)) {}

void ProfileGate::setColumns(const QStringList &columns)
{
    QStringList selected = columns;
    // A flag missing from the selection would be missing from the row too, and getProfile() would
    // then read it as false. An empty list therefore selects just these two columns.
    for (const QString &flag : {Column::permission, Column::admin}) {
        if (!selected.contains(flag))
            selected.append(flag);
    }
    m_columns = selected.join(u", ");
}

void ProfileGate::load()
{
    // The coroutine runs at once up to its first wait, and dropping the returned task does not
    // cancel it.
    getProfile();
}

QCoro::Task<> ProfileGate::getProfile()
{
    // The gate can be deleted while the coroutine waits, so no member may be touched after the
    // co_await until this pointer has been checked.
    QPointer self(this);
    setIsLoading(true);
    try {
        QCoro::Task<QJsonObject> read = ParishData::ownProfile(this, m_columns);
        const QJsonObject row = co_await std::move(read);
        if (!self)
            co_return;
        // One field after another: those set before a fault keep their new values.
        m_fullName->setText(textColumn(row, Column::fullName));
        // The holders are plain pointers that the gate does not own: each must outlive any load in
        // flight.
        for (const ExtraColumn &extra : m_moreColumns)
            extra.holder->setText(extra.wholeNumberText
                                      ? extra.wholeNumberText(wholeNumberColumn(row, extra.column))
                                      : textColumn(row, extra.column));
        setUserAvatarUrl(textColumn(row, Column::avatarUrl));
        // Anything but the exact word, null and non-text included, turns the flag off without a
        // fault, so a doubtful value grants nothing.
        setPermissionGranted(row.value(Column::permission).toString() == u"granted"_s);
        setIsAdmin(row.value(Column::admin).toString() == u"admin"_s);
    } catch (const Supabase::Error &e) {
        if (self)
            report(e.message(), e.message());
    } catch (const std::exception &e) {
        // The empty service message makes report() fall back to its general wording in the two
        // styles that show the service's own text.
        if (self)
            report({}, QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    setIsLoading(false);
    Q_EMIT loaded();
}

void ProfileGate::report(const QString &serviceMessage, const QString &description)
{
    switch (m_failureStyle) {
    case DatabaseAuthOrUnexpected:
        showErrorSnackBar(serviceMessage.isEmpty() ? kUnexpectedError : serviceMessage);
        break;
    case DatabaseAuthOrUnexpectedFullStop:
        showErrorSnackBar(serviceMessage.isEmpty() ? kUnexpectedError + u'.' : serviceMessage);
        break;
    case FailedToFetchProfile:
        showErrorSnackBar(u"Failed to fetch profile: "_s + description);
        break;
    case ConsoleOnly:
        qCWarning(lcProfile).noquote() << "Error fetching profile:" << description;
        break;
    }
}

void ProfileGate::setUserAvatarUrl(const QString &url)
{
    if (url == m_userAvatarUrl)
        return;
    m_userAvatarUrl = url;
    Q_EMIT userAvatarUrlChanged();
}

void ProfileGate::setPermissionGranted(bool granted)
{
    if (granted == m_permissionGranted)
        return;
    m_permissionGranted = granted;
    Q_EMIT permissionGrantedChanged();
}

void ProfileGate::setIsAdmin(bool isAdmin)
{
    if (isAdmin == m_isAdmin)
        return;
    m_isAdmin = isAdmin;
    Q_EMIT isAdminChanged();
}

void ProfileGate::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}
