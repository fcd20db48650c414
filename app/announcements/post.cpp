#include "post.h"

#include "logging.h"
#include "record_json.h"

#include <QDebug>

using namespace Qt::StringLiterals;

Post Post::fromJson(const QJsonObject &row)
{
    try {
        Post post;
        post.caption = RecordJson::text(row, u"caption"_s);
        post.imageUrl = RecordJson::nullableText(row, u"image_url"_s);
        post.fname = RecordJson::text(row, u"fname"_s);
        post.createdAt = RecordJson::dateTime(row, u"created_at"_s);
        return post;
    } catch (const ParseError &e) {
        qCWarning(lcRecords).noquote() << u"Error parsing Post from JSON: "_s + QString::fromUtf8(e.what());
        throw;
    }
}

QJsonObject Post::toJson() const
{
    return {
        {u"caption"_s, caption},
        {u"image_url"_s, imageUrl.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(imageUrl)},
        {u"fname"_s, fname},
        {u"created_at"_s, RecordJson::isoText(createdAt)},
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
        return {};
    }
}
