#pragma once
// The signed-in user's profile as every content screen loads it: the name and avatar for the
// member drawer, and the access flags that decide what the screen offers.

#include "text_holder.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class ProfileGate : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TextHolder *fullNameController READ fullNameController CONSTANT)
    Q_PROPERTY(QString userAvatarUrl READ userAvatarUrl NOTIFY userAvatarUrlChanged)
    Q_PROPERTY(bool permissionGranted READ permissionGranted NOTIFY permissionGrantedChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY isAdminChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(FailureStyle failureStyle MEMBER m_failureStyle NOTIFY configChanged)
public:
    // How a screen reports a failed load.
    enum FailureStyle {
        DatabaseAuthOrUnexpected,         // the service's message, else "Unexpected error occurred!"
        FailedToFetchProfile,             // "Failed to fetch profile: " and the error's description
        ConsoleOnly,                      // a console line only
        DatabaseAuthOrUnexpectedFullStop, // the profile page's: as the first, "...occurred!."
    };
    Q_ENUM(FailureStyle)

    explicit ProfileGate(QObject *parent = nullptr);

    TextHolder *fullNameController() const { return m_fullName; }
    QString userAvatarUrl() const { return m_userAvatarUrl; }
    bool permissionGranted() const { return m_permissionGranted; }
    bool isAdmin() const { return m_isAdmin; }
    bool isLoading() const { return m_isLoading; }
    void setFailureStyle(FailureStyle style) { m_failureStyle = style; }
    // A further text column to read into `holder` (null reads as ""), after the full name.
    void readTextColumn(const QString &column, TextHolder *holder) { m_moreColumns.append({column, holder}); }
    // A further whole-number column, written into `holder` as `shown` gives it (null: nothing).
    using WholeNumberText = std::function<QString(std::optional<qint64>)>;
    void readWholeNumberColumn(const QString &column, TextHolder *holder, WholeNumberText shown)
    {
        m_moreColumns.append({column, holder, std::move(shown)});
    }
    // The columns selected; all of them unless a screen names fewer. The two access flags are
    // read either way: every screen's drawers decide by them (the admin drawer offers the members
    // screen to administrators only).
    void setColumns(const QStringList &columns);

    // Starts the load and returns at once; the screen draws now and again when it ends.
    Q_INVOKABLE void load();
    // The load itself, for callers that wait for it. A gate destroyed meanwhile changes nothing.
    QCoro::Task<> getProfile();

Q_SIGNALS:
    void userAvatarUrlChanged();
    void permissionGrantedChanged();
    void isAdminChanged();
    void isLoadingChanged();
    void configChanged();
    void loaded(); // the load has ended, whatever its outcome

private:
    void report(const QString &serviceMessage, const QString &description);
    void setUserAvatarUrl(const QString &url);
    void setPermissionGranted(bool granted);
    void setIsAdmin(bool isAdmin);
    void setIsLoading(bool loading);

    TextHolder *m_fullName;
    QString m_userAvatarUrl;
    bool m_permissionGranted = false;
    bool m_isAdmin = false;
    bool m_isLoading = false;
    FailureStyle m_failureStyle = DatabaseAuthOrUnexpected;
    struct ExtraColumn {
        QString column;
        TextHolder *holder = nullptr;
        WholeNumberText wholeNumberText; // empty for a text column
    };
    QList<ExtraColumn> m_moreColumns;
    QString m_columns = QStringLiteral("*");
};
