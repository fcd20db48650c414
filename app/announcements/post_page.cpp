/*
 * Loads the author's name, then writes a post from the caption, the picture and that name.
 * writePost() checks form and name before it raises the loading flag, then hands awaitFormWrite()
 * the write and a callback that empties the form and goes to /home.
 */
#include "post_page.h"

#include "form_submit.h"
#include "message_bar.h"
#include "navigator.h"
#include "parish_data.h"

#include <QPointer>

using namespace Qt::StringLiterals;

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
    // Null stays null: "Post" then asks for a name, and does nothing until the name has come.
    auto use = [this](const QJsonValue &name) {
        // Set even when the name is null, so that writePost() can tell a missing name from one
        // still loading.
        m_authorNameRead = true;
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
    // The screen may be destroyed during the await below; the loading flag is touched afterwards
    // only if it still exists.
    QPointer self(this);
    if (m_isLoading) // one post at a time
        co_return;
    const QString caption = m_caption->text().trimmed();
    const bool valid = validateForm({m_caption});
    // Evaluated before the early return, so an invalid form does not skip the name check.
    const bool named = knowsFullName(m_authorName, m_authorNameRead);
    if (!valid || !named)
        co_return;

    // Raised before the first co_await, so a second press already finds it set.
    setIsLoading(true);
    QCoro::Task<> written = ParishData::publishPost(caption, m_imageUrl, m_authorName);
    auto done = [this] {
        m_caption->setText({});
        setImageUrl({});
        Navigator::instance()->replaceNamedFrom(this, u"/home"_s);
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
