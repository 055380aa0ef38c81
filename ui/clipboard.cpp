// The clipboard copy: one image entry, nothing else kept from before.
#include "ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "base/error.h"

namespace aerolyn::ui {

void putImageOnClipboard(const QImage& image) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr || image.isNull()) throw Error("Cannot open clipboard");
    auto* data = new QMimeData;  // the clipboard takes ownership
    data->setImageData(image);
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // On X11 taking the selection can fail (another client grabbed it back at once).
    if (!clipboard->ownsClipboard()) throw Error("Cannot open clipboard");
}

}  // namespace aerolyn::ui
