import QtQuick

// The fine edge lines of a rounded shape (ZovuVivarStyle.hairline): the inner line just inside
// the outline, the outer one just outside it. A transparent colour draws nothing.
Item {
    id: overlay

    property real radius: 0
    property var hairline: ({ width: 0, inner: "transparent", outer: "transparent" })

    enabled: false
    Accessible.ignored: true

    Rectangle {
        objectName: "innerHairline"
        anchors.fill: parent
        radius: overlay.radius
        color: "transparent"
        visible: overlay.hairline.inner.a > 0
        border.width: overlay.hairline.width
        border.color: overlay.hairline.inner
    }
    Rectangle {
        objectName: "outerHairline"
        anchors.fill: parent
        anchors.margins: -overlay.hairline.width
        radius: overlay.radius + overlay.hairline.width
        color: "transparent"
        visible: overlay.hairline.outer.a > 0
        border.width: overlay.hairline.width
        border.color: overlay.hairline.outer
    }
}
