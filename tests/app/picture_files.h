#pragma once
// Picture files for the tests of the picture controls, and a picker that "chooses" one of them.

#include "picture_picker.h"

#include <QColor>
#include <QString>
#include <QUrl>

// Answers every pick with `file` (an empty URL: the user cancelled), for as long as it lives.
class ChosenFilePicker : public PicturePicker
{
public:
    explicit ChosenFilePicker(const QUrl &file = {});
    ~ChosenFilePicker() override;
    void choose(const QUrl &file) { m_file = file; }
    void pick(PictureUpload &control) override;
    int picks() const { return m_picks; }

private:
    QUrl m_file;
    int m_picks = 0;
};

// Writes a small picture of one colour at `path` in the format its extension names (PNG when
// there is none); returns the file's bytes.
QByteArray writePicture(const QString &path, const QColor &colour, const char *format = "PNG");
