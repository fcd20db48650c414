#pragma once
// The announcements screen: the live feed of every post, newest first, and for staff the way to
// post. The profile gate decides whether staff controls are offered.

#include "live_list_model.h"
#include "post.h"
#include "screen_state.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class HomePageState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LiveListModel *posts READ posts CONSTANT)
public:
    explicit HomePageState(QObject *parent = nullptr);
    LiveList<Post> *posts() const { return m_posts; }

    // Starts the profile load and the feed; waits for neither.
    Q_INVOKABLE void open();
    // Opens the live list of `posts`; the subscription lasts as long as the screen.
    QCoro::Task<> getPosts();

private:
    LiveList<Post> *m_posts;
};
