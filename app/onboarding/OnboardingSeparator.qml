import QtQuick
import Tidewick.Design
import Tidewick.App

// A hairline of the theme's separator colour and height, else the platform's divider.
DesignControl {
    id: separatorLine
    property QuillionOnboardingTheme theme: QuillionOnboardingTheme {}
    readonly property bool themed: theme.separator !== undefined

    implicitWidth: 100
    implicitHeight: themed ? theme.hairline : 1
    height: implicitHeight
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        color: separatorLine.themed ? separatorLine.theme.separator : separatorLine.env.separator
    }
}
