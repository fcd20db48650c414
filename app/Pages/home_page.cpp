#include "home_page.h"

#include "client.h"
#include "constant.h"
#include "errors.h"

#include <QDebug>
#include <QPointer>

using namespace Qt::StringLiterals;

HomePageState::HomePageState(QObject *parent)
    : QObject(parent), m_profile(new ProfileGate(this)), m_posts(new LiveList<Post>(this))
{
}

void HomePageState::open()
{
    m_profile->load();
    getPosts();
}

QCoro::Task<> HomePageState::getPosts()
{
    QPointer self(this);
    try {
        Supabase::StreamQuery query = client().from(u"posts"_s).stream({u"id"_s});
        query.order(u"created_at"_s); // newest first
        QCoro::Task<> subscribed = m_posts->subscribe(query);
        co_await std::move(subscribed);
    } catch (const Supabase::DatabaseError &e) {
        if (self)
            showErrorSnackBar(u"Failed to fetch posts: "_s + e.message());
    } catch (const Supabase::Cancelled &) {
        // The screen closed before the first list came.
    } catch (const std::exception &e) {
        // Not the database's refusal: the stream keeps trying and the spinner stays until it delivers.
        if (self)
            qWarning().noquote() << u"The feed could not be loaded yet: "_s + QString::fromUtf8(e.what());
    }
}
