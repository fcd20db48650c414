#pragma once
// One announcement, made from a row of `posts`: what the feed's card shows.

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVariant>

struct Post {
    QString caption;
    QString imageUrl; // null when the post has no picture
    QString fname;    // the author's name as it stood when the post was made
    QDateTime createdAt;

    // Throws ParseError after writing "Error parsing Post from JSON: " and the reason to the console.
    // A null "image_url" is accepted: such a post is shown without its picture.
    static Post fromJson(const QJsonObject &row);
    QJsonObject toJson() const;

    bool hasPicture() const { return !imageUrl.isEmpty(); }
    // "May 1, 2024": the day the post was made, as the card shows it.
    QString shownDate() const;

    // What a list model offers a card, by role.
    enum Role { CaptionRole = Qt::UserRole + 1, ImageUrlRole, FnameRole, CreatedAtRole, ShownDateRole };
    static QHash<int, QByteArray> roleNames();
    QVariant data(int role) const;
};
