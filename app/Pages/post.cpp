/*
 * Writes a new announcement to the posts table under the author's full name. open fetches that
 * name first, onUpload records the picture's address, and post starts writePost, which checks the
 * form, sends the row and moves to the home screen. Until the name has arrived, writePost sends
 * nothing. The coroutines guard themselves against the screen being destroyed while they wait.
 */
#include "post.h"

#include "auth/auth.h"
#include "client.h"
#include "constant.h"
#include "errors.h"
#include "navigator.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// The device's local time as the row keeps it: ISO 8601 without an offset, with milliseconds.
QString localTimestamp()
{
    // Fields are padded to a fixed width: 42 ms after nine minutes past two in the afternoon ends
    // in 14:09:00.042.
    return QDateTime::currentDateTime().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
}

} // namespace

PostPageState::PostPageState(QObject *parent)
    : QObject(parent),
      m_caption(new TextHolder(TextHolder::required(u"Enter a caption for your post"_s), this))
{
}

void PostPageState::open()
{
    fetchUserFullName();
}

QCoro::Task<> PostPageState::fetchUserFullName()
{
    QPointer self(this);
    try {
        const QString userId = client().auth().currentUserId();
        auto query = client().from(u"profiles"_s).select(u"full_name"_s).eq(u"id"_s, userId).cancelWith(this);
        const QJsonObject row = co_await query.single();
        if (!self)
            co_return;
        // Null stays null: "Post" then does nothing, as it does until the name has come.
        const QJsonValue name = row.value(u"full_name"_s);
        // A missing or non-string name leaves m_authorName null, which is the state writePost
        // tests for.
        if (name.isString()) {
            m_authorName = name.toString();
            Q_EMIT authorNameChanged();
        }
    } catch (const Supabase::Cancelled &) {
    } catch (const std::exception &e) {
        // Logged but not shown: the user sees no message when the name cannot be read.
        if (self)
            qWarning().noquote() << u"Could not load the author's name: "_s + QString::fromUtf8(e.what());
    }
}

void PostPageState::onUpload(const QString &url)
{
    setImageUrl(url);
    // The floating bar serves for confirmations as well as errors.
    showErrorSnackBar(u"Image picked"_s);
}

void PostPageState::post()
{
    writePost();
}

QCoro::Task<> PostPageState::writePost()
{
    QPointer self(this);
    // Copied before the wait, so typing during the upload does not alter the row being sent.
    const QString caption = m_caption->text().trimmed();
    // Run ahead of the other conditions so that the caption is checked even while the name is
    // still missing or a write is under way.
    const bool valid = validateForm({m_caption});
    if (!valid || m_authorName.isNull() || m_isLoading)
        co_return;

    // Set before the first suspension, so a second press meets m_isLoading and returns without
    // writing a second post.
    setIsLoading(true);
    try {
        const QJsonValue row = QJsonObject{
            {u"caption"_s, caption},
            {u"image_url"_s, m_imageUrl.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(m_imageUrl)},
            {u"user_id"_s, client().auth().currentUserId()},
            {u"created_at"_s, localTimestamp()},
            {u"fname"_s, m_authorName},
        };
        // Named query and task: the write must outlive the statement that starts it.
        const auto query = client().from(u"posts"_s);
        QCoro::Task<> written = query.upsert(row);
        co_await std::move(written);
        // The form is emptied only after the write succeeded; on a failure the caption and picture
        // stay for another try.
        if (self) {
            m_caption->setText({});
            setImageUrl({});
            Navigator::instance()->replaceNamed(u"/home"_s);
            showErrorSnackBar(u"Post Created!"_s);
        }
    } catch (const Supabase::DatabaseError &e) {
        if (self)
            showErrorSnackBar(e.message());
    } catch (const std::exception &) {
        if (self)
            showErrorSnackBar(kUnexpectedError);
    }
    // Reached after success and failure alike, so a refused post does not leave the screen busy.
    if (self)
        setIsLoading(false);
}

void PostPageState::setImageUrl(const QString &url)
{
    if (url == m_imageUrl)
        return;
    m_imageUrl = url;
    Q_EMIT imageUrlChanged();
}

void PostPageState::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}
