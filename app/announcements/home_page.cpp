/*
 * Feeds one list, made once as a child of the screen state, from the newest-first posts query;
 * open() drops the task it starts, so nothing there waits for rows.
 */
#include "home_page.h"

#include "parish_data.h"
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
    QCoro::Task<> subscribed =
        subscribeForScreen(this, m_posts, ParishData::postsNewestFirst(), u"Failed to fetch posts: "_s,
                           u"The feed could not be loaded yet: "_s);
    co_await std::move(subscribed);
}
