#include "home_page.h"

#include "backend_client.h"
#include "client.h"
#include "screen_live_list.h"

using namespace Qt::StringLiterals;

HomePageState::HomePageState(QObject *parent)
    : ScreenState(ProfileGate::DatabaseAuthOrUnexpected, parent), m_posts(new LiveList<Post>(this))
{
}

void HomePageState::open()
{
    profile()->load();
    getPosts();
}

QCoro::Task<> HomePageState::getPosts()
{
    Supabase::StreamQuery query = client().from(u"posts"_s).stream({u"id"_s});
    query.order(u"created_at"_s); // newest first
    QCoro::Task<> subscribed = subscribeForScreen(this, m_posts, query, u"Failed to fetch posts: "_s,
                                                  u"The feed could not be loaded yet: "_s);
    co_await std::move(subscribed);
}
