#pragma once
// The new-announcement screen: a caption and an optional picture, written as one row of `posts`
// in the signed-in user's name.

#include "text_holder.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class PostPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TextHolder *caption READ caption CONSTANT)
    // The signed URL of the uploaded picture; empty while there is none.
    Q_PROPERTY(QString imageUrl READ imageUrl NOTIFY imageUrlChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // The author's full name once loaded; null before, and when the profile has none.
    Q_PROPERTY(QString authorName READ authorName NOTIFY authorNameChanged)
public:
    explicit PostPageState(QObject *parent = nullptr);

    TextHolder *caption() const { return m_caption; }
    QString imageUrl() const { return m_imageUrl; }
    bool isLoading() const { return m_isLoading; }
    QString authorName() const { return m_authorName; }

    // Starts the author name's load; returns at once.
    Q_INVOKABLE void open();
    // The picture control's upload is done: the post now carries this picture.
    Q_INVOKABLE void onUpload(const QString &url);
    // "Post" pressed: validates and writes the post; returns at once. Nothing while a post is
    // being written.
    Q_INVOKABLE void post();

    QCoro::Task<> fetchUserFullName();
    QCoro::Task<> writePost();

Q_SIGNALS:
    void imageUrlChanged();
    void isLoadingChanged();
    void authorNameChanged();

private:
    void setImageUrl(const QString &url);
    void setIsLoading(bool loading);

    TextHolder *m_caption;
    QString m_imageUrl;
    bool m_isLoading = false;
    QString m_authorName;
    bool m_authorNameRead = false; // the profile has answered, with a name or without
};
