import QtQuick
import Tidewick.Design
import Tidewick.App

// One check of the troubleshooter: its state symbol (a spinner while it runs), title, detail
// and, where the result offers one, the fix button.
Item {
    id: row

    property QuillionEnvironment environment
    // Without an environment the design system's default one.
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    property var result: ({})
    signal fix(string fix)

    readonly property string state_: result.state || "running"

    implicitHeight: Math.max(52, content.implicitHeight + 18)
    Accessible.role: Accessible.StaticText
    Accessible.name: result.accessibleName || ""

    Item {
        id: symbolBox
        x: 10
        y: 9
        width: 18
        height: 18
        Accessible.ignored: true

        Item {
            objectName: "spinner"
            anchors.centerIn: parent
            width: 14
            height: 14
            visible: row.state_ === "running"
            Repeater {
                model: 8
                Rectangle {
                    required property int index
                    x: 6 + 5 * Math.cos(index * Math.PI / 4) - 1
                    y: 6 + 5 * Math.sin(index * Math.PI / 4) - 1
                    width: 2.5
                    height: 2.5
                    radius: 1.25
                    color: row.env.textSecondary
                    opacity: 0.25 + index * 0.1
                }
            }
            RotationAnimation on rotation {
                running: row.state_ === "running" && !row.env.reduceMotion
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }
        }
        QuillionSymbol {
            anchors.centerIn: parent
            visible: row.state_ !== "running"
            name: ({ pass: "checkmark.circle.fill", warning: "exclamationmark.triangle.fill",
                     fail: "xmark.circle.fill", unknown: "questionmark.circle" })[row.state_] || ""
            size: row.state_ === "warning" ? 14 : 15
            color: ({ pass: "#34C759", warning: "#FF9500", fail: "#FF3B30" })[row.state_]
                   || row.env.textTertiary
        }
    }

    Column {
        id: content
        x: symbolBox.x + symbolBox.width + 10
        y: 9
        width: (fixButton.visible ? fixButton.x - 8 : row.width - 10) - x
        spacing: 2

        QuillionText {
            width: parent.width
            text: row.result.title || ""
            textFormat: Text.PlainText
            textStyle: "body"
            font.weight: Font.Medium
            color: row.env.text
        }
        QuillionText {
            objectName: "detail"
            width: parent.width
            text: row.result.detail || ""
            textFormat: Text.PlainText
            textStyle: "subheadline"
            wrapMode: Text.Wrap
            color: row.env.textSecondary
        }
    }

    SoftCapsuleButton {
        id: fixButton
        objectName: "fix-" + (row.result.check || "")
        anchors.right: parent.right
        anchors.rightMargin: 10
        y: 12
        visible: (row.result.fix || "") !== ""
        environment: row.env
        prominence: "secondary"
        size: "small"
        text: row.result.fixTitle || ""
        onClicked: row.fix(row.result.fix)
    }
}
