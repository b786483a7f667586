import QtQuick
import Tidewick.App

// A QR code of `text`: the largest square that fits, centred, magnified without smoothing so
// the modules keep hard edges. No frame, background or margin of its own: callers set it on a
// white card. Without a code (a text too long) it is a clear area. One image element named
// `label` for assistive technology.
Item {
    id: view

    property string text
    property string label

    Accessible.role: Accessible.Graphic
    Accessible.name: label

    Image {
        objectName: "qrImage"
        anchors.fill: parent
        source: QRCodeSource.source(view.text)
        visible: source != ""
        fillMode: Image.PreserveAspectFit
        smooth: false
        mipmap: false
        // The codes have their own cache; Qt's pixmap cache would outlive the scene graph and
        // keep each code's texture to the end.
        cache: false
        Accessible.ignored: true
    }
}
