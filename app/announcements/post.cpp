/*
 * Converts one post between its JSON row, its fields and the roles a list model asks for. A
 * picture that is null in the row stays null in the field and is written back as null.
 */
#include "post.h"

#include "logging.h"
#include "parish_data.h"
#include "record_json.h"

#include <QDebug>

using namespace Qt::StringLiterals;

Post Post::fromJson(const QJsonObject &row)
{
    try {
        Post post;
        post.caption = RecordJson::text(row, Column::caption);
        post.imageUrl = RecordJson::nullableText(row, Column::imageUrl);
        post.fname = RecordJson::text(row, Column::fname);
        post.createdAt = RecordJson::dateTime(row, Column::createdAt);
        return post;
    } catch (const ParseError &e) {
        qCWarning(lcRecords).noquote() << u"Error parsing Post from JSON: "_s + QString::fromUtf8(e.what());
        // Rethrown after logging, so the caller decides what becomes of the bad row and no
        // half-filled Post gets out.
        throw;
    }
}

QJsonObject Post::toJson() const
{
    // QJsonValue turns a null QString into an empty string, so a missing picture has to be written
    // as JSON null explicitly.
    return {
        {Column::caption, caption},
        {Column::imageUrl, imageUrl.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(imageUrl)},
        {Column::fname, fname},
        {Column::createdAt, RecordJson::isoText(createdAt)},
    };
}

QString Post::shownDate() const
{
    return RecordJson::longDate(RecordJson::shownDay(createdAt));
}

QHash<int, QByteArray> Post::roleNames()
{
    return {{CaptionRole, "caption"},
            {ImageUrlRole, "imageUrl"},
            {FnameRole, "fname"},
            {CreatedAtRole, "createdAt"},
            {ShownDateRole, "shownDate"}};
}

QVariant Post::data(int role) const
{
    switch (role) {
    case CaptionRole:
        return caption;
    case ImageUrlRole:
        return imageUrl;
    case FnameRole:
        return fname;
    case CreatedAtRole:
        return createdAt;
    case ShownDateRole:
        return shownDate();
    default:
        // A role outside the enum gives an invalid QVariant.
        return {};
    }
}
