#include "auth/file_session_store.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace Supabase {

FileSessionStore::FileSessionStore(const QString &directory) : m_directory(directory) {}

QString FileSessionStore::pathFor(const QString &key) const
{
    // Keys become file names: only a plain name may, so no key reaches outside the folder.
    static const QRegularExpression plain(u"^[A-Za-z0-9_-][A-Za-z0-9._-]*$"_s);
    if (!plain.match(key).hasMatch())
        throw std::invalid_argument("session store key is not a plain name");
    return m_directory + u'/' + key + u".json"_s;
}

QCoro::Task<std::optional<QString>> FileSessionStore::read(const QString &key)
{
    QFile file(pathFor(key));
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    co_return QString::fromUtf8(file.readAll());
}

QCoro::Task<> FileSessionStore::write(const QString &key, const QString &value)
{
    const QString path = pathFor(key);
    QDir().mkpath(m_directory);
    QFile::setPermissions(m_directory,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Created 0600 from the first byte (never widened then narrowed), then renamed over the old
    // file, so a crash leaves either the old session or the new one.
    const QString temporary = path + u".tmp"_s;
    QFile::remove(temporary);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw std::runtime_error("cannot write the session store");
    const QByteArray bytes = value.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written ||
        std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        throw std::runtime_error("cannot write the session store");
    }
    co_return;
}

QCoro::Task<> FileSessionStore::remove(const QString &key)
{
    QFile::remove(pathFor(key));
    co_return;
}

} // namespace Supabase
