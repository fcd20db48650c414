#pragma once
// One member on the members screen, made from a row of list_members().

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVariant>

struct Member {
    QString id;
    QString fullName; // null when the member never saved a name
    QString email;
    bool isStaff = false;
    bool isAdmin = false;
    qint64 stipends = 0;
    QDateTime joinedAt;
    QDateTime lastSignInAt; // null when the member never signed in

    // Throws ParseError after writing "Error parsing Member from JSON: " and the reason to the
    // console.
    static Member fromJson(const QJsonObject &row);

    // The name line: the full name, or "(no name)".
    QString shownName() const;
    // Who a question about the member names: the full name, else the e-mail address.
    QString calledBy() const;
    // What the search field matches: the name and the e-mail address.
    bool matches(const QString &search) const;

    enum Role {
        IdRole = Qt::UserRole + 1,
        FullNameRole,
        EmailRole,
        IsStaffRole,
        IsAdminRole,
        StipendRole,
        JoinedRole,
        LastSignInRole,
    };
    static QHash<int, QByteArray> roleNames();
    QVariant data(int role) const;
};
