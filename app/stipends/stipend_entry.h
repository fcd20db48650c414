#pragma once
// One user on the stipend administration screen, made from a row of `profiles`.

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <optional>

struct StipendEntry {
    QString id;
    QString fullName;  // null when the member never saved a name
    QString avatarUrl; // empty when the member has no picture
    std::optional<qint64> stipends;
    QString permission; // any value lists the member; null or empty does not

    // Throws ParseError after writing "Error parsing StipendEntry from JSON: " and the reason to the
    // console.
    static StipendEntry fromJson(const QJsonObject &row);

    bool listed() const { return !permission.isEmpty(); }
    // The name line: the full name, or "(no name)".
    QString shownName() const;
    // The stipend in plain digits; 0 when none was ever paid.
    QString shownStipend() const;

    enum Role { IdRole = Qt::UserRole + 1, FullNameRole, AvatarUrlRole, StipendRole, ListedRole };
    static QHash<int, QByteArray> roleNames();
    QVariant data(int role) const;
};

namespace StipendAmount {
// The amount typed on the screen: a base-10 whole number above 0, white space around it and one
// leading sign allowed; none for anything else.
std::optional<qint64> parse(const QString &text);
} // namespace StipendAmount
