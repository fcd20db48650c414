#pragma once
// A TCP proxy in front of the test backend that can lose the server's answers: the request reaches
// the server, which acts and answers, and the connection is cut before the answer reaches the app,
// as a dropped Wi-Fi link or a timeout does.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

class LosingProxy : public QObject
{
    Q_OBJECT
public:
    explicit LosingProxy(const QUrl &upstream, QObject *parent = nullptr);

    // The address to point the app at.
    QUrl url() const;
    // The answers to the next `count` requests whose first line holds `marker` are lost; a
    // negative count loses them all, zero none.
    void loseAnswers(const QByteArray &marker, int count);
    // How many requests whose first line holds the marker have passed, answered or not.
    int requestsSeen() const { return m_seen; }

private:
    void accept();

    QTcpServer m_server;
    QUrl m_upstream;
    QByteArray m_marker;
    int m_toLose = 0;
    int m_seen = 0;
};
