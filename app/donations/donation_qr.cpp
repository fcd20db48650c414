// Makes the donation screen's "assets/sampleqr.jpg" at build time, so that a parish puts in its own
// code by a build setting rather than by editing pictures:
//   donation_qr --text-file FILE OUTPUT   the QR code of FILE's text (UTF-8, taken as written)
//   donation_qr --image PICTURE OUTPUT    the parish's own picture, e.g. the one its bank gave it

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <memory>
#include <qrencode.h>

namespace {

// Light margin around the code, in modules, as scanners expect.
constexpr int kQuietZone = 4;
// The screen shows the code 400 pixels high; drawn larger, it stays sharp when scaled down.
constexpr int kMinimumSide = 800;

int fail(const char *message, const QString &detail = {})
{
    std::fprintf(stderr, "donation_qr: %s%s\n", message, qPrintable(detail));
    return 1;
}

QImage encode(const QByteArray &text)
{
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char *>(text.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return {};
    const int modules = code->width + 2 * kQuietZone;
    const int scale = (kMinimumSide + modules - 1) / modules;
    QImage picture(modules * scale, modules * scale, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (code->data[y * code->width + x] & 1) // the low bit: a dark module
                painter.fillRect((x + kQuietZone) * scale, (y + kQuietZone) * scale, scale, scale, Qt::black);
        }
    }
    painter.end();
    return picture;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4 ||
        (arguments.at(1) != QLatin1String("--text-file") && arguments.at(1) != QLatin1String("--image")))
        return fail("usage: donation_qr --text-file FILE OUTPUT | --image PICTURE OUTPUT");

    QImage picture;
    if (arguments.at(1) == QLatin1String("--text-file")) {
        QFile file(arguments.at(2));
        if (!file.open(QIODevice::ReadOnly))
            return fail("cannot read ", arguments.at(2));
        const QByteArray text = file.readAll();
        if (text.isEmpty())
            return fail("the donation text is empty");
        picture = encode(text);
        if (picture.isNull())
            return fail("the donation text is too long for a QR code");
    } else {
        picture.load(arguments.at(2));
        if (picture.isNull())
            return fail("cannot read the picture ", arguments.at(2));
        // A JPEG has no transparency: what was see-through shows as white, as on the screen.
        QImage opaque(picture.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter(&opaque).drawImage(0, 0, picture);
        picture = opaque;
    }
    if (!picture.save(arguments.at(3), "JPG", 95))
        return fail("cannot write ", arguments.at(3));
    return 0;
}
