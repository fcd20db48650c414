#include "picture_upload.h"

#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "logging.h"
#include "message_bar.h"
#include "picture_picker.h"
#include "storage/storage.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// What tells the three controls apart.
struct KindDescription {
    QString bucket;
    QString placeholderIcon;
    bool logsUrl;       // "Image URL Response: " and the URL on the console
    bool skipsEmptyUrl; // the owner is not called with an empty URL
};

const KindDescription &describe(PictureUpload::Kind kind)
{
    static const KindDescription avatar{u"avatars"_s, u"person"_s, false, false};
    static const KindDescription post{u"posts"_s, u"image"_s, true, false};
    static const KindDescription inventory{u"inventory"_s, u"image"_s, true, true};
    switch (kind) {
    case PictureUpload::Post:
        return post;
    case PictureUpload::Inventory:
        return inventory;
    case PictureUpload::Avatar:
        break;
    }
    return avatar;
}

// The dialog in the control's view; the control asks for it through pickRequested().
class DialogPicker : public PicturePicker
{
public:
    void pick(PictureUpload &control) override { Q_EMIT control.pickRequested(); }
};

PicturePicker *chosenPicker = nullptr;

// The settings key of the folder a picture was last chosen from.
const QString kLastFolderKey = u"pictures/lastFolder"_s;

// A refusal of the chosen file before anything is sent, shown as it stands.
class FileRefused : public std::runtime_error
{
public:
    explicit FileRefused(const QString &message) : std::runtime_error(message.toStdString()) {}
};

QByteArray readPicture(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && info.size() > PictureUpload::kMaxBytes)
        throw FileRefused(PictureUpload::kTooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    // Read one byte past the limit: a file that grew since it was looked at is caught too.
    QByteArray bytes = file.read(PictureUpload::kMaxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    if (bytes.size() > PictureUpload::kMaxBytes)
        throw FileRefused(PictureUpload::kTooLarge);
    // By the bytes, not the name: every screen shows the picture later, and the buckets take
    // pictures only. Only the header is read here, so a large picture costs no decoding.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead() || !reader.size().isValid())
        throw FileRefused(PictureUpload::kNotAPicture);
    return bytes;
}

} // namespace

PicturePicker &PicturePicker::current()
{
    static DialogPicker dialog;
    return chosenPicker ? *chosenPicker : dialog;
}

void PicturePicker::setCurrent(PicturePicker *picker)
{
    chosenPicker = picker;
}

PictureUpload::PictureUpload(QObject *parent) : QObject(parent), m_clock(&std::chrono::system_clock::now) {}

void PictureUpload::setKind(Kind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    Q_EMIT kindChanged();
}

QString PictureUpload::bucket() const
{
    return describe(m_kind).bucket;
}

QString PictureUpload::placeholderIcon() const
{
    return describe(m_kind).placeholderIcon;
}

void PictureUpload::upload()
{
    if (m_isLoading)
        return;
    PicturePicker::current().pick(*this);
}

void PictureUpload::picked(const QUrl &file)
{
    if (file.isEmpty() || m_isLoading)
        return;
    if (file.isLocalFile())
        QSettings().setValue(kLastFolderKey, QFileInfo(file.toLocalFile()).absolutePath());
    uploadFile(file.isLocalFile() ? file.toLocalFile() : file.toString());
}

QUrl PictureUpload::startFolder() const
{
    return QUrl::fromLocalFile(
        startFolderFor(QSettings().value(kLastFolderKey).toString(),
                       QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QDir::homePath()));
}

QString PictureUpload::startFolderFor(const QString &remembered, const QString &pictures, const QString &home)
{
    for (const QString &folder : {remembered, pictures}) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return home;
}

QCoro::Task<> PictureUpload::uploadFile(QString path)
{
    QPointer self(this);
    const KindDescription &kind = describe(m_kind);
    setIsLoading(true);
    try {
        const QByteArray bytes = readPicture(path);
        const QString name = objectNameNow(path);
        const Supabase::StorageBucket bucket = client().storage().from(kind.bucket);
        auto upload = bucket.upload(name, bytes);
        co_await std::move(upload);
        if (!self)
            co_return;
        auto signing = bucket.createSignedUrl(name, kSignedUrlSeconds);
        const QString url = co_await std::move(signing);
        if (!self)
            co_return;
        if (kind.logsUrl)
            qCInfo(lcPictures).noquote() << u"Image URL Response: "_s + url;
        if (!kind.skipsEmptyUrl || !url.isEmpty())
            Q_EMIT uploaded(url);
        if (!self)
            co_return;
    } catch (const Supabase::StorageError &e) {
        if (!self)
            co_return;
        showErrorSnackBar(e.message());
    } catch (const FileRefused &e) {
        if (!self)
            co_return;
        showErrorSnackBar(QString::fromStdString(e.what()));
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        qCWarning(lcPictures).noquote() << "Picture upload failed:" << e.what();
        showErrorSnackBar(kSomethingWentWrong);
    }
    setIsLoading(false);
}

QString PictureUpload::objectNameNow(const QString &filePath) const
{
    // QDateTime stops at milliseconds; the microseconds come from the same reading of the clock.
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::microseconds>(m_clock().time_since_epoch()).count();
    const qint64 milliseconds = sinceEpoch / 1000 - (sinceEpoch % 1000 < 0 ? 1 : 0);
    const int microseconds = int(sinceEpoch - milliseconds * 1000);
    return objectNameFor(QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime(), microseconds, filePath);
}

QString PictureUpload::objectNameFor(const QDateTime &localTime, int microseconds, const QString &filePath)
{
    // The C locale: the name is data, and other locales may write other digits.
    QString name = QLocale::c().toString(localTime, u"yyyy-MM-dd'T'HH:mm:ss.zzz"_s);
    if (microseconds != 0)
        name += u"%1"_s.arg(microseconds, 3, 10, QChar(u'0'));
    const QString extension = extensionOf(filePath);
    if (!extension.isEmpty())
        name += u'.' + extension;
    return name;
}

QString PictureUpload::extensionOf(const QString &filePath)
{
    // From the file's own name only: folder names ("/home/a.b/photo") and slashes never reach
    // the object's name. Anything but a short run of letters and digits is left out.
    static const QRegularExpression plain(u"^[A-Za-z0-9]{1,10}$"_s);
    const QString fileName = QFileInfo(filePath).fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    const QString extension = fileName.mid(dot + 1);
    return plain.match(extension).hasMatch() ? extension : QString();
}

void PictureUpload::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}
