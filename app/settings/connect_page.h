#pragma once
// "Connect to your parish": the connection code the parish office gave (or, under "Enter address
// and key", a hosted project's API address and anon key), checked against the server before it is
// saved. Nothing is saved when the check fails.

#include "server_settings.h"
#include "text_holder.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class ConnectPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TextHolder *code READ code CONSTANT)
    Q_PROPERTY(TextHolder *url READ url CONSTANT)
    Q_PROPERTY(TextHolder *anonKey READ anonKey CONSTANT)
    Q_PROPERTY(bool manualEntry READ manualEntry WRITE setManualEntry NOTIFY manualEntryChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    // A code from the command line, checked as the screen opens when no server is set up yet.
    Q_PROPERTY(bool checksAtOnce READ checksAtOnce CONSTANT)
public:
    explicit ConnectPageState(QObject *parent = nullptr);

    TextHolder *code() const { return m_code; }
    TextHolder *url() const { return m_url; }
    TextHolder *anonKey() const { return m_anonKey; }
    bool manualEntry() const { return m_manualEntry; }
    void setManualEntry(bool manual);
    bool isLoading() const { return m_loading; }
    QString errorText() const { return m_errorText; }
    bool checksAtOnce() const { return m_checksAtOnce; }

    // "Connect" pressed: checks the server and saves it; returns at once. The app then moves to
    // the saved server and opens its start screen.
    Q_INVOKABLE void connectToServer();
    QCoro::Task<> checkAndSave();

    // How long the server has to answer the check.
    static constexpr int kCheckTimeoutMs = 15000;

Q_SIGNALS:
    void manualEntryChanged();
    void isLoadingChanged();
    void errorTextChanged();

private:
    std::optional<ServerAddress> enteredServer();
    void setLoading(bool loading);
    void setErrorText(const QString &text);

    TextHolder *m_code;
    TextHolder *m_url;
    TextHolder *m_anonKey;
    bool m_manualEntry = false;
    bool m_loading = false;
    bool m_checksAtOnce = false;
    QString m_errorText;
};

// Whether `server` answers as a Supabase project that accepts its key, over its pinned
// certificate when it has a pin: empty when it does, else the refusal to show.
QCoro::Task<QString> checkServer(ServerAddress server);
