#pragma once
// The one picture control behind AvatarWidget, PostPicWidget and InventoryPicWidget: picks a
// picture file, uploads it to the kind's bucket and hands the signed URL to the owning screen.

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>

class PictureUpload : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString placeholderIcon READ placeholderIcon NOTIFY kindChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    enum Kind { Avatar, Post, Inventory };
    Q_ENUM(Kind)

    // The buckets refuse anything larger (their file_size_limit); refusing it here spares the
    // member a long upload that ends in a refusal.
    static constexpr qint64 kMaxBytes = 10 * 1024 * 1024;
    // About 10.4 years: the screens store the URL in their rows and never renew it.
    static constexpr qint64 kSignedUrlSeconds = 328'500'000;

    inline static const QString kTooLarge =
        QStringLiteral("This picture is too large: choose one of at most 10 MB.");
    inline static const QString kNotAPicture =
        QStringLiteral("This file is not a picture that can be shown.");
    inline static const QString kSomethingWentWrong = QStringLiteral("Something went wrong.");

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit PictureUpload(QObject *parent = nullptr);

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    QString bucket() const;
    QString placeholderIcon() const;
    bool isLoading() const { return m_isLoading; }
    // Where upload times come from; the system clock unless a test fixes the time.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The add button: asks the picker for a file; a chosen file is then uploaded.
    Q_INVOKABLE void upload();
    // The picker's answer; an empty URL (cancelled) changes nothing. A chosen file's folder is
    // where the dialog opens next time.
    Q_INVOKABLE void picked(const QUrl &file);
    // Where the file dialog opens: the folder a picture was last chosen from (kept across runs)
    // while it exists, else the user's Pictures folder while that exists, else home.
    Q_INVOKABLE QUrl startFolder() const;
    static QString startFolderFor(const QString &remembered, const QString &pictures, const QString &home);
    // The whole upload of one chosen file, for callers that wait for it.
    QCoro::Task<> uploadFile(QString path);

    // The stored object's name: the local time as ISO 8601 text with microseconds (left out when
    // zero), then the extension of the file's name when it is 1 to 10 letters or digits.
    static QString objectNameFor(const QDateTime &localTime, int microseconds, const QString &filePath);
    static QString extensionOf(const QString &filePath);

Q_SIGNALS:
    void kindChanged();
    void isLoadingChanged();
    // The owning screen's callback: one successful upload's signed URL.
    void uploaded(const QString &url);
    // The dialog picker's cue to the view: open the file dialog.
    void pickRequested();

private:
    QString objectNameNow(const QString &filePath) const;
    void setIsLoading(bool loading);

    Kind m_kind = Avatar;
    bool m_isLoading = false;
    Clock m_clock;
};
