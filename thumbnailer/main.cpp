// tidewick-thumbnailer: draws the picture of one file into PNG files for the desktop's shared
// thumbnail cache. The application starts it once per file, with limits on its time and memory,
// so that no decoder ever runs on a stranger's file inside the application.
//
//   tidewick-thumbnailer [--uri URI] [--mtime SECONDS] INPUT OUTPUT SIZE [OUTPUT SIZE]...
//
// Each OUTPUT gets the picture at most SIZE pixels on its longer side, with the cache's
// "Thumb::" text fields. Exit status: 0 drawn, 1 no picture for this file, 2 wrong arguments.
#include <QImage>
#include <QString>

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kit/common/checked.h"
#include "thumbnailer/render.h"

namespace {

int usage() {
    std::fputs("usage: tidewick-thumbnailer [--uri URI] [--mtime SECONDS] INPUT OUTPUT SIZE "
               "[OUTPUT SIZE]...\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    QString uri, mtime;
    std::size_t at = 0;
    while (at + 1 < arguments.size() && arguments[at].starts_with("--")) {
        if (arguments[at] == "--uri")
            uri = QString::fromStdString(arguments[at + 1]);
        else if (arguments[at] == "--mtime")
            mtime = QString::fromStdString(arguments[at + 1]);
        else
            return usage();
        at += 2;
    }
    if (arguments.size() < at + 3 || (arguments.size() - at - 1) % 2 != 0)
        return usage();
    const std::string input = arguments[at++];
    std::vector<std::pair<std::string, int>> outputs;
    int largest = 0;
    for (; at < arguments.size(); at += 2) {
        const auto size = tidewick::parseInt64InRange(arguments[at + 1], 1, 1024);
        if (!size)
            return usage();
        outputs.emplace_back(arguments[at], int(*size));
        largest = std::max(largest, int(*size));
    }
    struct stat info {};
    if (::stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 1;
    QString mimeType;
    tidewick::thumbnailer::kindOf(input, &mimeType);
    const QImage picture = tidewick::thumbnailer::render(input, largest);
    if (picture.isNull())
        return 1;
    for (const auto& [output, size] : outputs) {
        QImage image = picture;
        if (image.width() > size || image.height() > size)
            image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!uri.isEmpty())
            image.setText(QStringLiteral("Thumb::URI"), uri);
        if (!mtime.isEmpty())
            image.setText(QStringLiteral("Thumb::MTime"), mtime);
        image.setText(QStringLiteral("Thumb::Size"), QString::number(qint64(info.st_size)));
        image.setText(QStringLiteral("Thumb::Mimetype"), mimeType);
        image.setText(QStringLiteral("Software"), QStringLiteral("Tidewick"));
        if (!image.save(QString::fromStdString(output), "PNG"))
            return 1;
    }
    return 0;
}
