/*
 * Takes the place of the current picture picker, answering each pick() at once with a fixed file,
 * and writes small pictures to disk.
 */
#include "picture_files.h"

#include "picture_upload.h"

#include <QFile>
#include <QImage>
#include <stdexcept>

ChosenFilePicker::ChosenFilePicker(const QUrl &file) : m_file(file)
{
    PicturePicker::setCurrent(this);
}

ChosenFilePicker::~ChosenFilePicker()
{
    PicturePicker::setCurrent(nullptr);
}

void ChosenFilePicker::pick(PictureUpload &control)
{
    ++m_picks;
    control.picked(m_file);
}

QByteArray writePicture(const QString &path, const QColor &colour, const char *format)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    if (!image.save(path, format))
        throw std::runtime_error("could not write " + path.toStdString());
    // Read back from disk, so the bytes returned are the encoded file, not the pixels.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("could not read " + path.toStdString());
    return file.readAll();
}
