#include "window_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QPixmap>
#include <QWidget>

namespace pelko_tstr_m {

std::string save_window_image(QWidget& window, file_rules::OutputFile& file) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(window.grab().toImage()))
        return "cannot encode the window's image: " + writer.errorString().toStdString();
    if (!file.write_all(bytes.constData(), static_cast<std::size_t>(bytes.size())) || !file.commit() ||
        !file.close())
        return file.error();
    return {};
}

}  // namespace pelko_tstr_m
