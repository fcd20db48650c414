#include "post_page.h"

#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "form_submit.h"
#include "message_bar.h"
#include "navigator.h"

#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// A coroutine, so that a session ended meanwhile fails where the write is awaited, as the database's
// failures do.
QCoro::Task<> upsertPost(QString caption, QString imageUrl, QString authorName)
{
    const QJsonValue row = QJsonObject{
        {u"caption"_s, caption},
        {u"image_url"_s, imageUrl.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(imageUrl)},
        {u"user_id"_s, client().auth().currentUserId()},
        {u"created_at"_s, localTimestamp()},
        {u"fname"_s, authorName},
    };
    // Named query and task: the write must outlive the statement that starts it.
    const auto query = client().from(u"posts"_s);
    QCoro::Task<> written = query.upsert(row);
    co_await std::move(written);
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
    // Null stays null: "Post" then does nothing, as it does until the name has come.
    auto use = [this](const QJsonValue &name) {
        if (name.isString()) {
            m_authorName = name.toString();
            Q_EMIT authorNameChanged();
        }
    };
    QCoro::Task<> read = readOwnFullName(this, use, u"Could not load the author's name: "_s);
    co_await std::move(read);
}

void PostPageState::onUpload(const QString &url)
{
    setImageUrl(url);
    showErrorSnackBar(u"Image picked"_s);
}

void PostPageState::post()
{
    writePost();
}

QCoro::Task<> PostPageState::writePost()
{
    QPointer self(this);
    const QString caption = m_caption->text().trimmed();
    const bool valid = validateForm({m_caption});
    if (!valid || m_authorName.isNull() || m_isLoading)
        co_return;

    setIsLoading(true);
    QCoro::Task<> written = upsertPost(caption, m_imageUrl, m_authorName);
    auto done = [this] {
        m_caption->setText({});
        setImageUrl({});
        Navigator::instance()->replaceNamed(u"/home"_s);
        showErrorSnackBar(u"Post Created!"_s);
    };
    QCoro::Task<> finished = awaitFormWrite(this, std::move(written), done);
    co_await std::move(finished);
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
